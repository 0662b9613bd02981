"""The keyword arguments of sync, sync_run and Run, from the lab's own table of options.

Each option of ``quorvan-lab sync`` (as ``_core._options()`` gives them from
the table the command line is bound from: its keyword, flag, annotation,
default, help and the words it takes or its texts begin with) is a keyword argument: ``-K`` is ``K``
and ``--max-steps`` is ``max_steps``. The module reads each value by its
option's form and checks the request with the lab's rules; here are only
what Python does not take of the command line, and why, and the signatures
and help made of the table.
"""

from __future__ import annotations

import difflib
import inspect
import textwrap
from dataclasses import dataclass
from typing import Any, Optional, Sequence

from . import _core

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
}


@dataclass(frozen=True)
class Option:
    """One keyword argument: the command line's flag, its annotation and default, its help and its words."""

    name: str
    flag: str
    annotation: str
    default: Any
    help: str
    names: tuple[str, ...]
    begins: tuple[str, ...]


def _why_not(name: str) -> Optional[str]:
    if name in _NOT_TAKEN:
        return _NOT_TAKEN[name]
    if name.startswith(_PLOT):
        return _NOT_TAKEN["plot"]
    return None


def _table() -> dict[str, Option]:
    return {
        entry["keyword"]: Option(entry["keyword"], entry["flag"], entry["annotation"], entry["default"],
                                 entry["help"], tuple(entry["names"]), tuple(entry["begins"]))
        for entry in _core._options()
        if _why_not(entry["keyword"]) is None
    }


OPTIONS = _table()
RUN_OPTIONS = {name: option for name, option in OPTIONS.items() if name not in _BATCH_ONLY}


def _nearest(name: str, table: dict[str, Option], extra: Sequence[str]) -> str:
    """"; did you mean 'x'?" for the keyword nearest to name, or nothing when none is near."""
    near = difflib.get_close_matches(name, list(table) + list(extra), n=1)
    return f"; did you mean {near[0]!r}?" if near else ""


def taken(options: dict[str, Any], table: dict[str, Option], caller: str, extra: Sequence[str] = ()) -> dict[str, Any]:
    """The keyword arguments of caller that are options of table, whose own keywords beside the options are
    extra; TypeError for another, with the reason Python does not take it or the nearest keyword."""
    for name in options:
        if name in table:
            continue
        why = _why_not(name) or (_BATCH_ONLY.get(name) if name in OPTIONS else None)
        if why is not None:
            raise TypeError(f"{name}: {caller}() does not take it: {why}")
        raise TypeError(f"{caller}() got an unexpected keyword argument {name!r}{_nearest(name, table, extra)}")
    return options


def call_text(caller: str, options: dict[str, Any]) -> str:
    """The call as Python writes it, such as quorvan.sync(K=3, runs=500), for the records' provenance."""
    return f"quorvan.{caller}(" + ", ".join(f"{name}={value!r}" for name, value in options.items()) + ")"


def parameters(table: dict[str, Option]) -> list[inspect.Parameter]:
    """The keyword-only parameters of the options, with their defaults and types."""
    return [
        inspect.Parameter(
            option.name,
            inspect.Parameter.KEYWORD_ONLY,
            default=option.default,
            annotation=option.annotation if option.default is not None else f"Optional[{option.annotation}]",
        )
        for option in table.values()
    ]


def described(table: dict[str, Option]) -> str:
    """Every option with its default, the command line's help and the words it takes or its texts begin with,
    for a docstring."""
    lines = []
    for option in table.values():
        default = "the command line's default" if option.default is None else repr(option.default)
        words = f" Words: {', '.join(option.names)}." if option.names else ""
        if option.begins:
            words = f" Begins with: {', '.join(option.begins)}."
        # One paragraph an option, as help() and the reference's reStructuredText both read it.
        lines.append(textwrap.fill(f"``{option.name}`` ({option.flag}, default {default}): {option.help}.{words}",
                                   100))
    return "\n\n".join(lines)
