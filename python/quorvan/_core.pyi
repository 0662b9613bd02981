"""The compiled part of quorvan: the engine's machines and the lab's requests."""

from typing import Any, Callable, Optional

import numpy as np
import numpy.typing as npt

__version__: str

class Machine:
    """A tree parity machine: K hidden units of N inputs each, integer weights in [-L, L].

    Machine(K, N, L) starts with every weight 0; Machine(K, N, L, seed=S)
    draws each weight uniformly from [-L, L] from a generator seeded with S,
    as the engine draws a run's machines.
    """

    def __init__(self, K: int, N: int, L: int, *, seed: Optional[int] = None) -> None: ...
    @property
    def K(self) -> int:
        """Hidden units."""
    @property
    def N(self) -> int:
        """Inputs per hidden unit."""
    @property
    def L(self) -> int:
        """Weight bound."""
    @property
    def weights(self) -> npt.NDArray[np.int32]:
        """The weights as a (K, N) int32 array, a copy; assign an integer array of shape (K, N) or (K*N,) in [-L, L]."""
    @weights.setter
    def weights(self, values: npt.ArrayLike) -> None: ...
    @property
    def sigma(self) -> npt.NDArray[np.int32]:
        """The output (+1 or -1) of each hidden unit for the last input, a (K,) array."""
    @property
    def tau(self) -> int:
        """The machine's output (+1 or -1) for the last input; 0 before any."""
    def output(self, x: npt.ArrayLike) -> int:
        """The output tau for the input x of K*N signs, shape (K, N) or (K*N,); sets sigma and tau."""
    def local_fields(self, x: npt.ArrayLike) -> npt.NDArray[np.int32]:
        """The integer local field sum_j w_ij x_ij of each hidden unit for the input x, a (K,) array."""
    def learn(self, x: npt.ArrayLike, rule: str = "hebbian", *, tau: Optional[int] = None) -> None:
        """One learning step on x by the rule ("hebbian", "anti-hebbian", "random-walk"), with tau in place of the output when given."""
    def distance(self, other: Machine) -> int:
        """The L1 distance between the weights of two machines of the same shape."""
    def overlap(self, other: Machine) -> float:
        """The mean over hidden units of w_i . w'_i / (|w_i| |w'_i|), from -1 to 1."""
    @property
    def key(self) -> str:
        """The key text the window derives from the weights; ValueError for L above 18."""
    def copy(self) -> Machine:
        """A copy of the machine."""
    def __copy__(self) -> Machine: ...
    def __deepcopy__(self, memo: dict[int, Any]) -> Machine: ...
    def __eq__(self, other: object) -> bool: ...
    def __getstate__(self) -> tuple[int, int, int, npt.NDArray[np.int32], npt.NDArray[np.int32], int]: ...
    def __setstate__(self, state: tuple[int, int, int, npt.NDArray[np.int32], npt.NDArray[np.int32], int]) -> None: ...

class _Run:
    """Run --first of a request of one shape, one step at a time."""

    K: int
    N: int
    L: int
    max_steps: int
    finished: bool
    def __init__(self, options: dict[str, Any]) -> None: ...
    def step(self) -> dict[str, Any]: ...
    def finish(self) -> None: ...
    def record(self) -> dict[str, Any]: ...

def _sync(
    options: dict[str, Any], call: str, records: bool, progress: Optional[Callable[[int, int], Any]]
) -> dict[str, Any]: ...
def _sync_run(options: dict[str, Any], trace: bool) -> dict[str, Any]: ...
def _options() -> list[dict[str, Any]]: ...
def _column_types() -> dict[str, dict[str, tuple[str, bool, list[str]]]]: ...
