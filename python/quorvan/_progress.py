"""The progress of a request: a bar on a terminal or in a notebook, a line every few seconds in a log."""

from __future__ import annotations

import sys
import time
import warnings
from typing import Any, Callable, Optional, TextIO

# How often a log hears of a request that runs without a terminal.
LOG_PERIOD_S = 5.0


def _in_notebook() -> bool:
    shell = sys.modules.get("IPython")
    ipython = getattr(shell, "get_ipython", lambda: None)() if shell is not None else None
    return ipython is not None and hasattr(ipython, "kernel")


class _LogLines:
    """One line on the stream when the runs done have moved and LOG_PERIOD_S has passed, and one at the end."""

    def __init__(self, stream: TextIO) -> None:
        self.stream = stream
        self.start = time.monotonic()
        self.shown = self.start - LOG_PERIOD_S
        self.last: Optional[tuple[int, int]] = None

    def show(self, done: int, total: int) -> None:
        self.last = (done, total)
        now = time.monotonic()
        if now - self.shown >= LOG_PERIOD_S or done == total:
            self.shown = now
            self.stream.write(f"quorvan: {done:,} of {total:,} runs ({100 * done / max(total, 1):.0f}%), "
                              f"{now - self.start:.1f} s\n")
            self.stream.flush()

    def close(self) -> None:
        pass


def callback(progress: Any) -> tuple[Optional[Callable[[int, int], Any]], Callable[[], None]]:
    """The callback for _core._sync and what closes it."""
    if progress is None or progress is False:
        return None, lambda: None
    if callable(progress):
        return progress, lambda: None
    if progress is True or progress == "tqdm":
        stream = sys.stderr
        if not (_in_notebook() or (hasattr(stream, "isatty") and stream.isatty())):
            lines = _LogLines(stream)
            return lines.show, lines.close
        try:
            from tqdm.auto import tqdm  # type: ignore[import]
        except ImportError:
            warnings.warn("progress=True shows a bar with tqdm, which is not installed", RuntimeWarning, stacklevel=3)
            return None, lambda: None
        bar = tqdm(unit="run", unit_scale=True)

        def show(done: int, total: int) -> None:
            bar.total = total
            bar.update(done - bar.n)

        return show, bar.close
    raise TypeError(f"progress: expected a callable, True or 'tqdm', got {type(progress).__name__}")
