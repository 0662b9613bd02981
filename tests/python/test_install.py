"""pip installs the package from a copy of the source tree into a fresh virtual environment, offline."""

import json
import os
import shutil
import subprocess
import sys
import venv
from pathlib import Path

import pytest

SOURCE = Path(__file__).resolve().parents[2]

# A request whose figures the installed module and the command line must agree on.
CHECK = (
    "import json, pathlib, quorvan; r = quorvan.sync(K=3, N=10, L=range(1, 4), runs=50, seed=3, as_frame=False);"
    "assert pathlib.Path(quorvan.__file__).with_name('__init__.pyi').read_text().count('def sync(') == 2;"
    "print(json.dumps([quorvan.__file__, [row['steps_mean'] for row in r.rows]]))"
)


def tree_copy(destination):
    """The files of the tree as a fresh clone has them: tracked, and new ones not ignored."""
    listed = subprocess.run(
        ["git", "-C", str(SOURCE), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        capture_output=True, check=True,
    ).stdout.decode().split("\0")
    for name in filter(None, listed):
        source = SOURCE / name
        if source.is_file():
            (destination / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, destination / name)
    return destination


def run(args, cwd, **environment):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True, env=dict(os.environ, **environment),
                          timeout=900, check=False)
    assert done.returncode == 0, done.stdout[-3000:] + done.stderr[-3000:]
    return done.stdout


@pytest.fixture(scope="module")
def tree(tmp_path_factory):
    if shutil.which("git") is None or not (SOURCE / ".git").exists():
        pytest.skip("the tree is not a git checkout")
    return tree_copy(tmp_path_factory.mktemp("clone"))


def expected_means(lab_records):
    rows = lab_records("-K 3 -N 10 -L 1..3 --runs 50 --seed 3".split())
    return [r["steps_mean"] for r in rows if r["record"] == "shape"]


# What a virtual environment needs of the system: Debian's NumPy and build
# tools are the system interpreter's, seen with --system-site-packages.
ENVIRONMENT = dict(PIP_NO_INDEX="1", CMAKE_BUILD_PARALLEL_LEVEL="4", PYTHONPATH="", PYTHONDONTWRITEBYTECODE="1")


def test_pip_installs_the_tree_into_a_fresh_virtual_environment(tree, tmp_path, lab_records):
    environment = tmp_path / "venv"
    venv.create(environment, system_site_packages=True, with_pip=True)
    python = str(environment / "bin" / "python")
    run([python, "-m", "pip", "install", "--no-build-isolation", "."], tree, **ENVIRONMENT)
    file, means = json.loads(run([python, "-c", CHECK], tmp_path, **ENVIRONMENT))
    assert file.startswith(str(environment)) and means == expected_means(lab_records)


def test_build_makes_a_wheel_that_installs(tree, tmp_path, lab_records):
    out = tmp_path / "dist"
    run([sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(out), "."], tree, **ENVIRONMENT)
    (wheel,) = out.glob("quorvan-*.whl")
    environment = tmp_path / "venv"
    venv.create(environment, system_site_packages=True, with_pip=True)
    python = str(environment / "bin" / "python")
    run([python, "-m", "pip", "install", str(wheel)], tmp_path, **ENVIRONMENT)
    file, means = json.loads(run([python, "-c", CHECK], tmp_path, **ENVIRONMENT))
    assert file.startswith(str(environment)) and means == expected_means(lab_records)
