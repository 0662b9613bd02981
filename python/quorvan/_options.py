"""The keyword arguments of sync, sync_run and Run, made from the command line's own options.

Each option of ``quorvan-lab sync`` (as ``_core._options()`` gives them: its
name, the help's word for its value, its default and its help) is a keyword
argument: ``-K`` is ``K`` and ``--max-steps`` is ``max_steps``. The help's word
for the value says which Python values it takes; each value is checked here,
before it becomes the command line's text, so that a bool, a float for an
int or a value of another type is a TypeError naming the argument.
"""

from __future__ import annotations

import difflib
import inspect
import numbers
import textwrap
from dataclasses import dataclass
from typing import Any, Callable, Optional, Sequence

from . import _core


def _is_whole(value: Any) -> bool:
    return isinstance(value, numbers.Integral) and not isinstance(value, bool) and not _is_numpy_bool(value)


def _is_numpy_bool(value: Any) -> bool:
    return type(value).__name__ == "bool_"


def _is_real(value: Any) -> bool:
    return isinstance(value, numbers.Real) and not isinstance(value, bool) and not _is_numpy_bool(value)


def _items(value: Any) -> Optional[list]:
    """The items of a list, tuple or 1-D array (NumPy's or a pandas Series); None for anything else."""
    if isinstance(value, (list, tuple)):
        return list(value)
    if getattr(value, "ndim", None) == 1 and hasattr(value, "tolist"):
        return value.tolist()
    return None


def _kind(value: Any) -> str:
    return "None" if value is None else type(value).__name__


def _whole_text(name: str, value: Any) -> str:
    if not _is_whole(value):
        raise TypeError(f"{name}: expected an int, got {_kind(value)}")
    return str(int(value))


def _real_text(name: str, value: Any) -> str:
    if not _is_real(value):
        raise TypeError(f"{name}: expected a number, got {_kind(value)}")
    return repr(float(value))


def _word_text(name: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{name}: expected a str, got {_kind(value)}")
    return value


def _range_text(value: range) -> str:
    if value.step == 1 and len(value) > 0:
        return f"{value.start}..{value.stop - 1}"
    return ",".join(str(v) for v in value)


def _each(name: str, value: Any, text: Callable[[str, Any], str]) -> Optional[str]:
    """The command line's comma list of the items of a list, tuple or 1-D array; None for another value."""
    items = _items(value)
    return None if items is None else ",".join(text(f"{name}[{i}]", item) for i, item in enumerate(items))


def _numbers_text(name: str, value: Any, expected: str = "an int or a list of ints") -> str:
    """One number or a list of them."""
    listed = _each(name, value, _whole_text)
    if listed is not None:
        return listed
    if _is_whole(value):
        return str(int(value))
    raise TypeError(f"{name}: expected {expected}, got {_kind(value)}")


def _values_text(name: str, value: Any) -> str:
    """A shape or a sweep of numbers: an int, a range, a list of ints or the command line's text."""
    if isinstance(value, str):
        return value
    if isinstance(value, range):
        return _range_text(value)
    return _numbers_text(name, value, "an int, a range, a list of ints or a str")


def _words_text(name: str, value: Any) -> str:
    """One word or a list of them, each a row of its own."""
    listed = _each(name, value, _word_text)
    return _word_text(name, value) if listed is None else listed


def _choice_text(name: str, value: Any) -> str:
    if isinstance(value, str):
        return value
    if _is_real(value):
        return repr(float(value))
    raise TypeError(f"{name}: expected a number or a str, got {_kind(value)}")


def _choices_text(name: str, value: Any) -> str:
    """Input choices: H (a number), "none", "auto", "L:H", or a list of them."""
    listed = _each(name, value, _choice_text)
    return _choice_text(name, value) if listed is None else listed


def _fit_range_text(name: str, value: Any) -> str:
    if isinstance(value, range):
        return f"{value.start}..{value.stop - 1}" if value.step == 1 and len(value) > 1 else _range_text(value)
    return _word_text(name, value)


@dataclass(frozen=True)
class _Kind:
    """What a value word of the help takes in Python."""

    annotation: str
    text: Callable[[str, Any], str]
    default: Callable[[str], Any] = int


# By the help's word for an option's value.
_KINDS = {
    "VALUES": _Kind("Union[int, range, Sequence[int], str]", _values_text),
    "NUMBER": _Kind("int", _whole_text),
    "NUMBERS": _Kind("Union[int, Sequence[int]]", _numbers_text),
    "S": _Kind("int", _whole_text),
    "P": _Kind("int", _whole_text),
    "RULES": _Kind("Union[str, Sequence[str]]", _words_text, str),
    "KINDS": _Kind("Union[str, Sequence[str]]", _words_text, str),
    "CHOICES": _Kind("Union[float, str, Sequence[Union[float, str]]]", _choices_text, str),
    "CRITERION": _Kind("str", _word_text, str),
    "MEASURE": _Kind("str", _word_text, str),
    "KIND": _Kind("str", _word_text, str),
    "SHARE": _Kind("float", _real_text, float),
    "RANGE": _Kind("Union[str, range]", _fit_range_text, str),
}

# Options of the command line that Python does not take, and why: the
# figures come back as objects, and files are written from them.
_NOT_TAKEN = {
    "format": "the figures come back as Python objects; format, plot and columns are the command line's report",
    "columns": "the figures come back as Python objects; format, plot and columns are the command line's report",
    "plot": "the figures come back as Python objects; format, plot and columns are the command line's report "
    "(draw result.rows with matplotlib)",
    "runs_out": "the runs come back with records=True, as result.records with the names of --runs-out "
    "(result.records.to_json(path, orient='records', lines=True) writes them)",
    "fits_out": "the fits come back as result.fits (result.fits.to_csv(path) writes them)",
    "stop_if_longer": "a progress callback that returns False stops a request",
}
_PLOT = "plot_"

# Options of a batch that one run does not have.
_BATCH_ONLY = {
    "runs": "sync_run makes one run; sync makes batches",
    "threads": "one run runs on the calling thread",
    "fit_l": "one run has no fits; sync fits over L",
    "plateau": "one run has no fits; sync fits over L",
    "pilot_runs": None,  # taken: an automatic H is found by its pilot
}


@dataclass(frozen=True)
class Option:
    """One keyword argument: the command line's flag, its Python kind and default, and its help."""

    name: str
    flag: str
    kind: _Kind
    default: Any
    help: str

    def text(self, value: Any) -> str:
        return self.kind.text(self.name, value)


def _keyword(flag: str) -> str:
    return flag.lstrip("-").replace("-", "_")


def _why_not(name: str) -> Optional[str]:
    if name in _NOT_TAKEN:
        return _NOT_TAKEN[name]
    if name.startswith(_PLOT):
        return _NOT_TAKEN["plot"]
    return None


def _table() -> dict[str, Option]:
    options = {}
    for flag, word, default, description in _core._options():
        name = _keyword(flag)
        if name == "help" or _why_not(name) is not None:
            continue
        kind = _KINDS.get(word)
        if kind is None:
            raise RuntimeError(f"the option {flag} takes a {word}, which the package does not know")
        options[name] = Option(name, flag, kind, kind.default(default) if default else None, description)
    return options


OPTIONS = _table()
RUN_OPTIONS = {name: option for name, option in OPTIONS.items() if _BATCH_ONLY.get(name, None) is None}


def _nearest(name: str, table: dict[str, Option], extra: Sequence[str]) -> str:
    """"; did you mean 'x'?" for the keyword nearest to name, or nothing when none is near."""
    near = difflib.get_close_matches(name, list(table) + list(extra), n=1)
    return f"; did you mean {near[0]!r}?" if near else ""


def arguments(options: dict[str, Any], table: dict[str, Option], caller: str, extra: Sequence[str] = ()) -> list[str]:
    """The command line of ``quorvan-lab`` after its name for the keyword arguments of caller, whose own
    keywords beside the options are extra."""
    args = ["sync"]
    for name, value in options.items():
        option = table.get(name)
        if option is None:
            why = _why_not(name) or (_BATCH_ONLY.get(name) if name in OPTIONS else None)
            if why is not None:
                raise TypeError(f"{name}: {caller}() does not take it: {why}")
            raise TypeError(f"{caller}() got an unexpected keyword argument {name!r}{_nearest(name, table, extra)}")
        if value is None and option.default is None:
            continue
        args += [option.flag, option.text(value)]
    return args


def parameters(table: dict[str, Option]) -> list[inspect.Parameter]:
    """The keyword-only parameters of the options, with their defaults and types."""
    return [
        inspect.Parameter(
            option.name,
            inspect.Parameter.KEYWORD_ONLY,
            default=option.default,
            annotation=option.kind.annotation if option.default is not None else f"Optional[{option.kind.annotation}]",
        )
        for option in table.values()
    ]


def described(table: dict[str, Option]) -> str:
    """Every option with its default and the command line's help, for a docstring."""
    lines = []
    for option in table.values():
        default = "the command line's default" if option.default is None else repr(option.default)
        # One paragraph an option, as help() and the reference's reStructuredText both read it.
        lines.append(textwrap.fill(f"``{option.name}`` ({option.flag}, default {default}): {option.help}", 100))
    return "\n\n".join(lines)
