"""Writes the stub of the package quorvan (its __init__.pyi) from the package itself.

The keyword arguments of sync, sync_run and Run come from the lab's table
of options at run time, so the stub that editors and type checkers
read is made from their signatures, and the classes from their fields and
annotated methods, once the module is built:

    PYTHONPATH=build/release/python python3 python/make_stub.py build/release/python/quorvan/__init__.pyi
"""

import dataclasses
import inspect
import os
import sys

# The package on the path, the built one, not the sources beside this script.
sys.path = [p for p in sys.path if os.path.abspath(p or ".") != os.path.dirname(os.path.abspath(__file__))]
import quorvan  # noqa: E402

HEADER = '''"""The types of the package quorvan, for editors and type checkers (made by python/make_stub.py)."""

import os
from dataclasses import dataclass
from typing import Any, Callable, Generic, Iterator, Literal, Optional, Sequence, TypeVar, Union, overload

import numpy as np
import pandas  # type: ignore[import]  # pandas has no types of its own: a frame is Any

from ._core import Machine as Machine
from ._core import __version__ as __version__

__all__ = {names!r}

Table = TypeVar("Table")

def help() -> None: ...
'''

# The methods of a class that its stub shows, besides its public ones.
SHOWN = ("__init__", "__iter__", "__next__", "__eq__", "_repr_html_")


def parameters(function, skip=()):
    """The parameters of function as stub lines, with their types and defaults: those that may be
    given by position first, then a * and the keyword-only ones."""
    lines = []
    for parameter in inspect.signature(function).parameters.values():
        if parameter.kind is inspect.Parameter.KEYWORD_ONLY and "    *," not in lines:
            lines.append("    *,")
        if parameter.name not in skip:
            lines.append(f"    {parameter.name}: {parameter.annotation} = {parameter.default!r},")
    return lines


def method(name, function):
    signature = inspect.signature(function)
    if name == "__init__" and function is quorvan.Run.__init__:
        keywords = "\n".join("    " + line for line in parameters(quorvan.Run))
        return f"    def __init__(\n        self,\n{keywords}\n    ) -> None: ..."
    arguments = ", ".join(str(p) for p in signature.parameters.values())
    return f"    def {name}({arguments}) -> {signature.return_annotation}: ..."


def class_stub(cls):
    generic = "(Generic[Table])" if cls is quorvan.SyncResult else ""
    lines = ["@dataclass"] if dataclasses.is_dataclass(cls) else []
    lines.append(f"class {cls.__name__}{generic}:")
    if dataclasses.is_dataclass(cls):
        for f in dataclasses.fields(cls):
            default = f.default is not dataclasses.MISSING or f.default_factory is not dataclasses.MISSING
            lines.append(f"    {f.name}: {f.type}" + (" = ..." if default else ""))
    for name, member in vars(cls).items():
        if isinstance(member, property):
            lines += ["    @property", f"    def {name}(self) -> {inspect.signature(member.fget).return_annotation}: ..."]
        elif inspect.isfunction(member) and (not name.startswith("_") or name in SHOWN):
            # Those a dataclass makes (its __init__, __eq__) come from its fields in the stub too.
            if member.__code__.co_filename != "<string>":
                lines.append(method(name, member))
    annotations = getattr(cls, "__annotations__", {})
    if not dataclasses.is_dataclass(cls):
        lines += [f"    {name}: {kind}" for name, kind in annotations.items()]
    return "\n".join(lines)


def sync_stub():
    options = "\n".join(parameters(quorvan.sync, ("records", "progress", "as_frame")))
    shared = f"""{options}
    records: bool = False,
    progress: Union[None, bool, Callable[[int, int], Any]] = None,"""
    return f"""@overload
def sync(
{shared}
    as_frame: Literal[False],
) -> SyncResult[list[dict[str, Any]]]: ...
@overload
def sync(
{shared}
    as_frame: Optional[Literal[True]] = None,
) -> SyncResult[pandas.DataFrame]: ...
def sync_run(
{chr(10).join(parameters(quorvan.sync_run))}
) -> RunResult: ..."""


def stub():
    classes = [quorvan.RunResult, quorvan.Step, quorvan.SyncResult, quorvan.Run]
    parts = [HEADER.format(names=quorvan.__all__)] + [class_stub(cls) for cls in classes] + [sync_stub()]
    return "\n\n".join(parts) + "\n"


if __name__ == "__main__":
    with open(sys.argv[1], "w", encoding="utf-8") as out:
        out.write(stub())
