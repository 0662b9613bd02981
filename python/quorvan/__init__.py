"""Neural key exchange between tree parity machines: the engine and the lab.

``Machine`` is one tree parity machine; ``sync_run`` makes one seeded
synchronisation run of two machines, the same run as
``quorvan-lab sync --seed S --first i --runs 1``; ``Run`` makes the same run
one step at a time; ``sync`` makes a whole request of the lab, with the
command line's options as keyword arguments, and gives its figures as the
command line's JSON Lines records: shape rows and fits, as pandas DataFrames
of pandas' own types when pandas is installed and lists of dicts otherwise,
and the per-run records with the names of ``--runs-out`` on request.

Keyword arguments name the command line's options, from the lab's own
table of them: ``K``, ``N`` and ``L`` for ``-K``, ``-N`` and ``-L``, and the
rest with ``_`` for ``-`` (``max_steps=...`` for ``--max-steps``), with the
command line's defaults. A shape option takes an int, a range
(``range(1, 6)`` is ``1..5``), a list of ints or the command line's own text
(``"3,5..7"``); a count an int (a bool or a float is a TypeError); an option
of words a str or a list of them; an option of its own syntax, such as
``queries``, a str or a number. ``help()`` prints every option with its
help. The lab's rules check the request as they check the command line's,
so a refused one raises ``ValueError`` with the command line's one line.
"""

from __future__ import annotations

import inspect
import json
from typing import Any, Callable, Optional

from . import _core, _frames, _options, _progress
from ._core import Machine, __version__
from ._results import RunResult, Step, SyncResult

# help is left out, so that a star import keeps the built-in help.
__all__ = ["Machine", "Run", "RunResult", "Step", "SyncResult", "sync", "sync_run", "__version__"]


def help() -> None:  # noqa: A001 - the command line's word for it
    """Prints every option of ``sync`` (and, but those of a batch alone, of ``sync_run`` and ``Run``): its
    keyword, flag and default and the command line's help, with its values and its limits."""
    print("The keyword arguments of sync, each an option of quorvan-lab sync:\n\n" + _options.described(_options.OPTIONS))


def _call(function: Callable[..., Any], *args: Any) -> Any:
    """The module's call; the command line's refusal as one ValueError, without the C++ frames."""
    try:
        return function(*args)
    except ValueError as error:
        raise ValueError(str(error)) from None


def _with_signature(function: Callable[..., Any], table: dict, extra: list[inspect.Parameter], returns: str,
                    positional: tuple[str, ...] = ()) -> None:
    """Gives function the options' keyword arguments, with their defaults and types, and their help;
    those named in positional may be given by position too."""
    parameters = [p.replace(kind=inspect.Parameter.POSITIONAL_OR_KEYWORD) if p.name in positional else p
                  for p in _options.parameters(table)]
    function.__signature__ = inspect.Signature(  # type: ignore[attr-defined]
        parameters + extra, return_annotation=returns)
    function.__doc__ = (inspect.cleandoc(function.__doc__ or "") + "\n\nOptions, with the command line's help:\n\n"
                        + _options.described(table))


def _run_result(made: dict, trace: Any = None) -> RunResult:
    a = made["a"]
    return RunResult(
        succeeded=made["success"],
        steps=made["steps"],
        agreeing=made["agreeing_steps"],
        attack_succeeded=made["attack_success"],
        a=a,
        b=made["b"],
        key=a.key if made["success"] and a.L <= 18 else None,
        trace=trace,
        run=made["run"],
        run_seed=made["run_seed"],
        best_overlap=made["best_overlap"],
    )


def sync_run(*, trace: bool = False, **options: Any) -> RunResult:
    """Run ``first`` of a batch of one shape, alone: the same run as
    ``quorvan-lab sync --seed S --first i --runs 1`` with the same options.

    Takes the options of ``sync`` that one run has (below), with ``K``, ``N``
    and ``L`` one value each and ``first`` the run's index. With ``trace=True`` the
    result has the per-step arrays of the run (see ``RunResult``). Ctrl-C
    stops the run and raises KeyboardInterrupt.
    """
    if not isinstance(trace, bool):
        raise TypeError(f"trace: expected a bool, got {type(trace).__name__}")
    given = _options.taken(options, _options.RUN_OPTIONS, "sync_run", ("trace",))
    made = _call(_core._sync_run, given, trace)
    return _run_result(made, made["trace"])


class Run:
    """Run ``first`` of a batch of one shape, one step at a time: the run of
    ``sync_run`` with the same options, and with ``seed=S`` and the defaults
    the lecture window's run of seed S.

    ``step()`` makes the next step and returns it as a ``Step`` (its input,
    both machines' fields and outputs, who learned, the distance and overlap
    after it); iterating gives every step left; ``run_to_end()`` makes the
    rest and returns the ``RunResult``, equal to ``sync_run``'s. ``finished``
    says whether the run has ended (A and B equal, or the step limit);
    ``a`` and ``b`` are copies of the machines as they stand.
    """

    K: int
    N: int
    L: int
    max_steps: int

    def __init__(self, *shape: Any, **options: Any) -> None:
        if len(shape) > 3:
            raise TypeError(f"Run() takes K, N and L by position, and the rest by name; got {len(shape)} positions")
        for name, value in zip(("K", "N", "L"), shape):
            if name in options:
                raise TypeError(f"Run() got multiple values for argument {name!r}")
            options[name] = value
        given = _options.taken(options, _options.RUN_OPTIONS, "Run")
        self._run = _call(_core._Run, given)
        self.K, self.N, self.L = self._run.K, self._run.N, self._run.L
        self.max_steps: int = self._run.max_steps

    @property
    def finished(self) -> bool:
        return bool(self._run.finished)

    @property
    def a(self) -> Machine:
        return self._run.record()["a"]

    @property
    def b(self) -> Machine:
        return self._run.record()["b"]

    def step(self) -> Step:
        """The next step; StopIteration once the run has ended."""
        return Step(**self._run.step())

    def __iter__(self) -> "Run":
        return self

    def __next__(self) -> Step:
        return self.step()

    def run_to_end(self) -> RunResult:
        """Makes the steps left (Ctrl-C stops them, and a later call goes on) and returns the run's result."""
        self._run.finish()
        return _run_result(self._run.record())

    def __repr__(self) -> str:
        record = self._run.record()
        return (f"Run(K={self.K}, N={self.N}, L={self.L}, run={record['run']}, steps={record['steps']}, "
                f"finished={self.finished})")


def sync(*, records: bool = False, progress: Any = None, as_frame: Optional[bool] = None, **options: Any) -> SyncResult:
    """The lab's request of ``quorvan-lab sync`` with these options, each a keyword argument.

    The same seed and options give the same figures as the command line,
    field by field, apart from ``wall_s`` and ``runs_per_s``.

    ``records=True`` adds every run's record (see ``SyncResult``), refused up
    front with ValueError when they would not fit the memory. ``progress``: a
    callable called about every 100 ms with the runs done and the runs in all
    (each count once; returning False stops the request), or True for a bar on
    a terminal or in a notebook and a line every 5 s on standard error
    otherwise. ``as_frame``: False for lists of dicts even with pandas.

    The batches run on the lab's threads with the interpreter lock released.
    Ctrl-C stops the request at its next agreeing step and raises
    KeyboardInterrupt; the exception's ``result`` holds the SyncResult of the
    shapes finished (the last one partial, with its first finished runs), and
    ``rows`` and ``fits`` those of the result. An exception raised by the
    progress callback stops the request the same way. A refused request raises
    ValueError (TypeError for an unknown option, or a value of the wrong type)
    before anything runs; memory running out raises MemoryError with the
    result of the shapes finished.
    """
    for name, value in (("records", records), ("as_frame", as_frame)):
        if not isinstance(value, bool) and not (name == "as_frame" and value is None):
            raise TypeError(f"{name}: expected a bool, got {type(value).__name__}")
    given = _options.taken(options, _options.OPTIONS, "sync", ("records", "progress", "as_frame"))
    pandas = _frames.pandas_or_none(as_frame)
    callback, close = _progress.callback(progress)
    try:
        made = _call(_core._sync, given, _options.call_text("sync", options), records, callback)
    finally:
        close()
    lines = [json.loads(line) for line in made["jsonl"].splitlines()]
    settings = next((r for r in lines if r.get("record") == "settings"), {})
    end = next((r for r in lines if r.get("record") == "end"), {})

    def table(record: str) -> Any:
        chosen = [r for r in lines if r.get("record") == record]
        return chosen if pandas is None else _frames.frame(pandas, chosen, record)

    result = SyncResult(
        rows=table("shape"),
        fits=table("fit"),
        records=None if made["records"] is None else _frames.records(pandas, made["records"]),
        settings=settings,
        complete=bool(end.get("complete", True)),
        stopped_by=end.get("stopped_by"),
        shapes_done=int(end.get("shapes_done", 0)),
    )
    error = made["error"]
    if made["out_of_memory"] and error is None:
        error = MemoryError(
            f"out of memory after {result.shapes_done} of {settings.get('settings', {}).get('shape_count')} shapes; "
            "fewer runs a shape, threads or attackers need less"
        )
    if error is not None:
        try:
            error.result = result
            error.rows = result.rows
            error.fits = result.fits
        except AttributeError:
            pass
        raise error.with_traceback(made["traceback"])
    return result


_RECORDS = [
    inspect.Parameter("records", inspect.Parameter.KEYWORD_ONLY, default=False, annotation="bool"),
    inspect.Parameter("progress", inspect.Parameter.KEYWORD_ONLY, default=None,
                      annotation="Union[None, bool, Callable[[int, int], Any]]"),
    inspect.Parameter("as_frame", inspect.Parameter.KEYWORD_ONLY, default=None, annotation="Optional[bool]"),
]
_with_signature(sync, _options.OPTIONS, _RECORDS, "SyncResult")
_with_signature(sync_run, _options.RUN_OPTIONS,
                [inspect.Parameter("trace", inspect.Parameter.KEYWORD_ONLY, default=False, annotation="bool")],
                "RunResult")
_with_signature(Run, _options.RUN_OPTIONS, [], "None", positional=("K", "N", "L"))
