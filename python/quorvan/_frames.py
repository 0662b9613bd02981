"""The records of a request as pandas frames of pandas' own types, or as plain Python and NumPy.

A column's type comes from what the lab can write in it (``_core._column_types``):
whole numbers are ``int64``, or ``Int64`` where they can be null; seeds are
``uint64``; flags ``boolean``; figures ``float64`` with NaN where one does not
apply; the names of a request's choices (rule, attack, success ...) are
``category`` with every name the lab has, so that frames of different
requests concatenate keeping their types; other words are ``string``.
"""

from __future__ import annotations

from functools import lru_cache
from typing import Any, Optional

import numpy as np

from . import _core


def pandas_or_none(as_frame: Optional[bool]) -> Any:
    """pandas, unless as_frame is False or (as_frame None) it is not installed."""
    if as_frame is False:
        return None
    try:
        import pandas  # type: ignore[import]
    except ImportError:
        if as_frame:
            raise
        return None
    return pandas


@lru_cache(maxsize=None)
def _types() -> dict:
    return _core._column_types()


def _dtype(pandas: Any, kind: str, nullable: bool, words: list, values: Any) -> Any:
    if kind == "int":
        return "Int64" if nullable or values.isna().any() else "int64"
    if kind == "uint":
        return "UInt64" if nullable or values.isna().any() else "uint64"
    if kind == "float":
        return "float64"
    if kind == "bool":
        return "boolean"
    if kind == "category":
        # A word the lab's survey did not see is kept, never dropped.
        seen = [w for w in values.dropna().unique() if w not in words]
        return pandas.CategoricalDtype(list(words) + sorted(seen))
    return "string"


def frame(pandas: Any, records: list[dict], record: str) -> Any:
    """The records of one kind ("shape" or "fit") as a frame, without the record column."""
    types = _types()[record]
    table = pandas.DataFrame.from_records(records, columns=list(records[0]) if records else list(types))
    table = table.drop(columns=["record"], errors="ignore")
    columns = {}
    for name in table.columns:
        values = table[name]
        if name in types:
            kind, nullable, words = types[name]
        else:
            kind, nullable, words = "text", True, []
        if kind in ("uint", "int") and values.dtype == object:
            # Python ints above 2^63 stay exact on their way to uint64.
            values = pandas.Series(pandas.array(values.tolist(), dtype="UInt64" if kind == "uint" else "Int64"))
        columns[name] = values.astype(_dtype(pandas, kind, nullable, words, values))
    return pandas.DataFrame(columns, index=pandas.RangeIndex(len(table)))


# The per-run records' columns, in the order and with the names of --runs-out.
RECORD_COLUMNS = ("row", "K", "N", "L", "run", "run_seed", "steps", "success", "agreeing_steps", "attack_success",
                  "best_overlap")


def records(pandas: Any, columns: dict) -> Any:
    """The per-run records: a frame whose columns are the arrays the lab filled, never copied,
    or without pandas a dict of those NumPy arrays with attack_success a masked array."""
    null = columns["attack_null"]
    if pandas is None:
        out = {name: columns[name] for name in RECORD_COLUMNS}
        out["attack_success"] = np.ma.MaskedArray(columns["attack_success"], mask=null)
        return out
    data = {name: columns[name] for name in RECORD_COLUMNS}
    # Flags are pandas' booleans; a run's success is never null.
    never = np.zeros(len(null), dtype=bool)
    data["success"] = pandas.arrays.BooleanArray(columns["success"], never, copy=False)
    data["attack_success"] = pandas.arrays.BooleanArray(columns["attack_success"], null, copy=False)
    return pandas.DataFrame(data, copy=False)
