"""What runs and requests give back: plain data that pickles, with a rich display in a notebook."""

from __future__ import annotations

import html
from dataclasses import dataclass, field
from typing import Any, Generic, Optional, TypeVar

import numpy as np

from ._core import Machine

Table = TypeVar("Table")


def _html_table(pairs: list[tuple[str, Any]]) -> str:
    cells = "".join(f"<tr><th style='text-align:left'>{html.escape(k)}</th><td>{html.escape(str(v))}</td></tr>"
                    for k, v in pairs)
    return f"<table>{cells}</table>"


def _same(first: Any, second: Any) -> bool:
    """Whether two arrays (structured or not), or Nones, hold the same values, NaN equal to NaN."""
    if first is None or second is None:
        return first is second
    if first.dtype != second.dtype or first.shape != second.shape:
        return False
    fields = first.dtype.names or (None,)
    return all(np.array_equal(first if f is None else first[f], second if f is None else second[f],
                              equal_nan=(first if f is None else first[f]).dtype.kind == "f") for f in fields)


@dataclass
class RunResult:
    """One synchronisation run of machines A and B, run ``run`` of its batch.

    ``succeeded``: A and B ended with equal weights; ``steps``: the steps made,
    agreeing or not (the step on which they became equal, or the limit);
    ``agreeing``: the steps on which their outputs agreed and both learned;
    ``attack_succeeded``: an eavesdropper held A's weights (or came as near as
    ``success`` asks) on the step A and B became equal, None without an
    attack; ``a`` and ``b``: the machines as the run ended; ``key``: A's key
    text when the run succeeded and L is at most 18, else None; ``run`` and
    ``run_seed``: its index and seed; ``best_overlap``: the best
    eavesdropper's mean overlap with A when A and B became equal, NaN without.

    ``trace`` (with ``trace=True``): a structured array with a row for every
    agreeing step: ``step`` (its number, counting every step), ``agreeing``
    (agreeing steps so far, this one counted), ``distance`` (L1 distance of A
    and B after learning), ``overlap`` (of A and B, see ``Machine.overlap``)
    and ``eve_overlap`` (the largest overlap of an eavesdropper with A, NaN
    without an attack). ``pandas.DataFrame(result.trace)`` makes a frame of it.
    """

    succeeded: bool
    steps: int
    agreeing: int
    attack_succeeded: Optional[bool]
    a: Machine
    b: Machine
    key: Optional[str]
    trace: Optional[np.ndarray]
    run: int = 0
    run_seed: int = 0
    best_overlap: float = float("nan")

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, RunResult):
            return NotImplemented
        mine, theirs = self.__dict__, other.__dict__
        plain = [k for k in mine if k not in ("trace", "best_overlap")]
        return (all(mine[k] == theirs[k] for k in plain) and _same(self.trace, other.trace)
                and _same(np.float64(self.best_overlap), np.float64(other.best_overlap)))

    def _repr_html_(self) -> str:
        shape = f"K={self.a.K}, N={self.a.N}, L={self.a.L}"
        return f"<b>Run {self.run} ({shape})</b>" + _html_table([
            ("succeeded", self.succeeded), ("steps", self.steps), ("agreeing steps", self.agreeing),
            ("attack succeeded", "—" if self.attack_succeeded is None else self.attack_succeeded),
            ("key", self.key if self.key is not None else "—"), ("run seed", self.run_seed)])


@dataclass
class Step:
    """One step of a ``Run``.

    ``step``: its number (1 for the first); ``input``: the K x N signs both
    machines were shown; ``fields_a``, ``fields_b``: each hidden unit's
    integer local field for it, before learning; ``sigma_a``, ``sigma_b``:
    each unit's output; ``tau_a``, ``tau_b``: the machines' outputs;
    ``agreed``: whether they were equal, so that both learned;
    ``learned_a``, ``learned_b``: the units that learned (those whose output
    equals their machine's, on an agreeing step); ``agreeing_steps``: agreeing
    steps so far; ``distance`` and ``overlap``: of A and B after the step;
    ``eve_overlap``: the best eavesdropper's mean overlap with A after the
    last agreeing step, NaN without an attack.
    """

    step: int
    input: np.ndarray
    fields_a: np.ndarray
    fields_b: np.ndarray
    sigma_a: np.ndarray
    sigma_b: np.ndarray
    tau_a: int
    tau_b: int
    agreed: bool
    learned_a: np.ndarray
    learned_b: np.ndarray
    agreeing_steps: int
    distance: int
    overlap: float
    eve_overlap: float


@dataclass
class SyncResult(Generic[Table]):
    """What a request of the lab produced.

    ``rows``: one record per shape (and per choice a request sweeps), the
    command line's ``shape`` records with their keys as columns (``K``, ``N``,
    ``L``, the request, ``runs``, ``complete``, ``success_rate`` and its
    interval, ``steps_mean`` ..., ``wall_s``, ``runs_per_s``); ``fits``: the
    ``fit`` records, one per kind of fit and K and N when the grid ranges over
    L. Both are pandas DataFrames of pandas' own types when pandas is
    installed (and ``as_frame`` is not False), else lists of dicts as the
    command line writes them. ``records`` (with ``records=True``): a row per
    run, with the names and fields of ``--runs-out``: ``row`` (the index of
    its row in ``rows``, whose columns give its choices), ``K``, ``N``, ``L``,
    ``run``, ``run_seed``, ``steps``, ``success``, ``agreeing_steps``,
    ``attack_success`` (null without an attack) and ``best_overlap`` (NaN
    where the command line writes null). ``settings``: the command line's
    settings record. ``complete``, ``stopped_by`` and ``shapes_done``: how it
    ended, as its end record says.
    """

    rows: Table
    fits: Table
    records: Any = None
    settings: dict = field(default_factory=dict)
    complete: bool = True
    stopped_by: Optional[str] = None
    shapes_done: int = 0

    def __repr__(self) -> str:
        records = "" if self.records is None else f", records of {len(self.records['run'])} runs"
        state = "complete" if self.complete else f"stopped by {self.stopped_by}"
        return f"SyncResult({len(self.rows)} rows, {len(self.fits)} fits{records}, {state})"  # type: ignore[arg-type]

    def _repr_html_(self) -> str:
        request = self.settings.get("command_line", "")
        state = "complete" if self.complete else f"stopped by {self.stopped_by} after {self.shapes_done} shapes"
        parts = [f"<b>quorvan request</b>: <code>{html.escape(request)}</code> ({html.escape(state)})"]
        tables: list[tuple[str, Any]] = [("rows", self.rows), ("fits", self.fits)]
        for title, table in tables:
            if hasattr(table, "to_html"):
                if len(table):
                    parts.append(f"<p><b>{title}</b></p>" + table.to_html(max_rows=20, max_cols=40))
            elif table:
                parts.append(f"<p><b>{title}</b>: {len(table)} records</p>")
        if self.records is not None:
            parts.append(f"<p><b>records</b>: {len(self.records['run'])} runs</p>")
        return "\n".join(parts)
