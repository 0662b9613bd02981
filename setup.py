"""The compiled part of the package quorvan, made by the project's CMake build.

pyproject.toml holds the package's description; this file gives setuptools
the one thing it cannot say: that quorvan._core is the CMake target
quorvan_python, configured with QUORVAN_PYTHON_ONLY for the interpreter that
runs the build, and its version, the project's.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = Path(__file__).resolve().parent


def project_version() -> str:
    """The version of project() in the top CMakeLists.txt."""
    text = (ROOT / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*Quorvan\s+VERSION\s+([0-9.]+)", text).group(1)


class CMakeBuild(build_ext):
    """Builds quorvan._core with CMake and puts the module where setuptools wants it."""

    def build_extension(self, ext: Extension) -> None:
        build = Path(self.build_temp).resolve() / "cmake"
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(4, os.cpu_count() or 1))
        configure = [
            "cmake", "-S", str(ROOT), "-B", str(build),
            "-DQUORVAN_PYTHON_ONLY=ON",
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "quorvan_python", "quorvan_python_stub", "-j", jobs], check=True)
        package = build / "python" / "quorvan"
        (made,) = package.glob("_core.*.so")
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(made, target)
        # The stub the build made from the module's options.
        shutil.copyfile(package / "__init__.pyi", target.parent / "__init__.pyi")


setup(
    version=project_version(),
    ext_modules=[Extension("quorvan._core", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
