"""Finding the library: beside the package first, then PLIX_LIBRARY, then
the system's search; and an ImportError that says where it looked."""

import os
import shutil
import sys
from pathlib import Path

import pytest

import plix
from conftest import run_python, run_tool

PACKAGE = Path(plix.__file__).resolve().parent
LIBRARY = os.environ.get("PLIX_LIBRARY")
CODE = "import plix; print(plix.cpuset_text(plix.Topology(synthetic='2 2').root.cpus))"


def environment(package_parent, library):
    env = {k: v for k, v in os.environ.items() if k not in ("PLIX_LIBRARY", "LD_LIBRARY_PATH")}
    env["PYTHONPATH"] = str(package_parent)
    if library is not None:
        env["PLIX_LIBRARY"] = library
    return env


@pytest.fixture
def package_copy(tmp_path):
    """A copy of the package without a library beside it."""
    shutil.copytree(PACKAGE, tmp_path / "plix", ignore=shutil.ignore_patterns("__pycache__", "lib*"))
    return tmp_path


@pytest.mark.parametrize(
    "library, said",
    [
        ("/nonexistent/libplix.so.0", ["/nonexistent/libplix.so.0 from PLIX_LIBRARY", "the system's search"]),
        (None, ["PLIX_LIBRARY (not set)", "the system's search"]),
    ],
)
def test_a_missing_library_is_an_import_error(package_copy, library, said):
    result = run_python(CODE, env=environment(package_copy, library), cwd=package_copy)
    assert result.returncode != 0
    assert "ImportError: plix cannot load" in result.stderr
    for words in said + [str(package_copy / "plix")]:
        assert words in result.stderr


@pytest.mark.skipif(not LIBRARY, reason="needs PLIX_LIBRARY, as CTest sets it")
def test_plix_library_names_the_library(package_copy):
    result = run_python(CODE, env=environment(package_copy, LIBRARY), cwd=package_copy)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "0000000f\n"


@pytest.mark.skipif(not LIBRARY or sys.platform == "win32", reason="needs PLIX_LIBRARY, as CTest sets it")
def test_the_library_beside_the_package_comes_first(package_copy):
    os.symlink(LIBRARY, package_copy / "plix" / "libplix.so.0")
    for library in (None, "/nonexistent/libplix.so.0"):
        result = run_python(CODE, env=environment(package_copy, library), cwd=package_copy)
        assert result.returncode == 0, result.stderr
        assert result.stdout == "0000000f\n"


def test_api_version_is_the_libraries():
    version = run_tool("plixinfo", "--version").stdout.decode()
    assert "(libplix API 0x%08x)" % plix.API_VERSION in version
