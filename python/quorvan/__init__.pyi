"""The types of the package quorvan, for editors and type checkers."""

from typing import Any, Callable, Generic, Iterator, Literal, Optional, Sequence, TypeVar, Union, overload

import numpy as np
import numpy.typing as npt
import pandas  # type: ignore[import]  # pandas has no types of its own; a frame is Any

from ._core import Machine as Machine
from ._core import __version__ as __version__

__all__ = ["Machine", "Run", "RunResult", "Step", "SyncResult", "sync", "sync_run", "__version__"]

# What an option takes: a shape or a sweep of numbers, words, numbers, input choices, a range of L.
Shape = Union[int, range, Sequence[int], str]
Words = Union[str, Sequence[str]]
Numbers = Union[int, Sequence[int]]
Choices = Union[float, str, Sequence[Union[float, str]]]
LRange = Union[str, range]
Progress = Union[None, bool, Callable[[int, int], Any]]

Table = TypeVar("Table")

def help() -> None: ...

class RunResult:
    succeeded: bool
    steps: int
    agreeing: int
    attack_succeeded: Optional[bool]
    a: Machine
    b: Machine
    key: Optional[str]
    trace: Optional[np.ndarray]
    run: int
    run_seed: int
    best_overlap: float
    def _repr_html_(self) -> str: ...

class Step:
    step: int
    input: npt.NDArray[np.int32]
    fields_a: npt.NDArray[np.int32]
    fields_b: npt.NDArray[np.int32]
    sigma_a: npt.NDArray[np.int32]
    sigma_b: npt.NDArray[np.int32]
    tau_a: int
    tau_b: int
    agreed: bool
    learned_a: npt.NDArray[np.bool_]
    learned_b: npt.NDArray[np.bool_]
    agreeing_steps: int
    distance: int
    overlap: float
    eve_overlap: float

class SyncResult(Generic[Table]):
    rows: Table
    fits: Table
    records: Any
    settings: dict[str, Any]
    complete: bool
    stopped_by: Optional[str]
    shapes_done: int
    def _repr_html_(self) -> str: ...

@overload
def sync(
    *,
    K: Shape = 8,
    N: Shape = 12,
    L: Shape = 4,
    runs: int = 1000,
    seed: int = 1,
    first: int = 0,
    threads: Optional[int] = None,
    rule: Optional[Words] = None,
    attack: Optional[Words] = None,
    attackers: Optional[Shape] = None,
    majority_start: Optional[int] = None,
    majority_period: Optional[int] = None,
    success: Optional[str] = None,
    max_steps: Optional[Numbers] = None,
    pilot_runs: Optional[int] = None,
    pilot_measure: Optional[str] = None,
    queries: Optional[Choices] = None,
    query_construction: Optional[str] = None,
    fit_l: Optional[LRange] = None,
    plateau: Optional[float] = None,
    records: bool = False,
    progress: Progress = None,
    as_frame: Literal[False],
) -> SyncResult[list[dict[str, Any]]]: ...
@overload
def sync(
    *,
    K: Shape = 8,
    N: Shape = 12,
    L: Shape = 4,
    runs: int = 1000,
    seed: int = 1,
    first: int = 0,
    threads: Optional[int] = None,
    rule: Optional[Words] = None,
    attack: Optional[Words] = None,
    attackers: Optional[Shape] = None,
    majority_start: Optional[int] = None,
    majority_period: Optional[int] = None,
    success: Optional[str] = None,
    max_steps: Optional[Numbers] = None,
    pilot_runs: Optional[int] = None,
    pilot_measure: Optional[str] = None,
    queries: Optional[Choices] = None,
    query_construction: Optional[str] = None,
    fit_l: Optional[LRange] = None,
    plateau: Optional[float] = None,
    records: bool = False,
    progress: Progress = None,
    as_frame: Optional[Literal[True]] = None,
) -> SyncResult[pandas.DataFrame]: ...
def sync_run(
    *,
    K: Shape = 8,
    N: Shape = 12,
    L: Shape = 4,
    seed: int = 1,
    first: int = 0,
    rule: Optional[Words] = None,
    attack: Optional[Words] = None,
    attackers: Optional[Shape] = None,
    majority_start: Optional[int] = None,
    majority_period: Optional[int] = None,
    success: Optional[str] = None,
    max_steps: Optional[Numbers] = None,
    pilot_runs: Optional[int] = None,
    pilot_measure: Optional[str] = None,
    queries: Optional[Choices] = None,
    query_construction: Optional[str] = None,
    trace: bool = False,
) -> RunResult: ...

class Run:
    K: int
    N: int
    L: int
    max_steps: int
    def __init__(
        self,
        *,
        K: Shape = 8,
        N: Shape = 12,
        L: Shape = 4,
        seed: int = 1,
        first: int = 0,
        rule: Optional[Words] = None,
        attack: Optional[Words] = None,
        attackers: Optional[Shape] = None,
        majority_start: Optional[int] = None,
        majority_period: Optional[int] = None,
        success: Optional[str] = None,
        max_steps: Optional[Numbers] = None,
        pilot_runs: Optional[int] = None,
        pilot_measure: Optional[str] = None,
        queries: Optional[Choices] = None,
        query_construction: Optional[str] = None,
    ) -> None: ...
    @property
    def finished(self) -> bool: ...
    @property
    def a(self) -> Machine: ...
    @property
    def b(self) -> Machine: ...
    def step(self) -> Step: ...
    def __iter__(self) -> Iterator[Step]: ...
    def __next__(self) -> Step: ...
    def run_to_end(self) -> RunResult: ...
