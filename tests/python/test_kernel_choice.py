"""A kernel set the environment names and cannot run refuses the import with its one line; the interpreter lives on."""

import os
import subprocess
import sys

import pytest

NONE = "' is none of plain, avx2, avx512"

# Names no processor has a set of, with the line that refuses each.
REFUSED = {
    "unknown": ("sse", "QUORVAN_KERNELS='sse" + NONE),
    "capitals": ("AVX512", "QUORVAN_KERNELS='AVX512" + NONE),
    "space": ("plain ", "QUORVAN_KERNELS='plain " + NONE),
    "newline": ("plain\nx", "QUORVAN_KERNELS='plain?x" + NONE),
    "long": ("y" * 100, "QUORVAN_KERNELS='" + "y" * 40 + NONE),
}

# Imports the module, prints what the import raised and then that the
# interpreter went on, and runs a small request when the import was taken.
SCRIPT = """
try:
    import quorvan
except ImportError as error:
    print(type(error).__name__, str(error), sep="|")
else:
    print("imported", quorvan.sync(K=3, N=10, L=3, runs=2, as_frame=False).rows[0]["runs"], sep="|")
print("alive")
"""


def import_with(value):
    """The lines a fresh interpreter prints importing the module with QUORVAN_KERNELS set to value."""
    environment = dict(os.environ, QUORVAN_KERNELS=value)
    done = subprocess.run(
        [sys.executable, "-c", SCRIPT], env=environment, capture_output=True, text=True, check=False, timeout=120
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.splitlines()


@pytest.mark.parametrize("value,line", REFUSED.values(), ids=REFUSED.keys())
def test_a_refused_name_refuses_the_import(value, line):
    assert import_with(value) == ["ImportError|" + line, "alive"]


def test_the_plain_set_is_taken():
    assert import_with("plain") == ["imported|2", "alive"]
