"""What the package's tests share: the C tools of the build tree (the C
API's answers to compare with), kernel trees of described machines, and
running Python in a child process.

CTest sets PLIX_LIBRARY, PYTHONPATH, PLIX_TEST_BIN_DIR (the build tree's
programs) and PLIX_TEST_SOURCE_DIR (tests/ of the source tree)."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest

BIN_DIR = Path(os.environ.get("PLIX_TEST_BIN_DIR", Path(__file__).resolve().parents[2] / "build/default/bin"))
SOURCE_TESTS = Path(os.environ.get("PLIX_TEST_SOURCE_DIR", Path(__file__).resolve().parents[2] / "tests"))
README = SOURCE_TESTS.parent / "README.md"


def tool(name):
    path = BIN_DIR / name
    if not path.exists():
        pytest.skip("the build tree has no %s (%s)" % (name, BIN_DIR))
    return str(path)


def tool_environment(extra=None):
    """The environment for a C tool, with extra variables. A sanitizer
    build's tools link their runtime, which a second copy preloaded for
    Python would clash with."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    env.update(extra or {})
    return env


def run_tool(name, *args, check=True, extra_env=None):
    """A C tool's run, its output as bytes."""
    result = subprocess.run([tool(name), *args], capture_output=True, env=tool_environment(extra_env))
    if check and result.returncode != 0:
        raise AssertionError("%s %s failed: %s" % (name, " ".join(args), result.stderr.decode()))
    return result


def c_document(*args):
    """plixinfo --json's document, parsed."""
    return json.loads(run_tool("plixinfo", "--json", *args).stdout)


def run_python(code, *args, env=None, **kwargs):
    """Runs code in a new Python with this one's environment."""
    return subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True, env=env, **kwargs)


def make_fixture(directory, *args):
    """Writes the kernel tree of a described machine (make-sysfs-fixture's
    options) into directory and returns it."""
    run_tool("make-sysfs-fixture", str(directory), *args)
    return str(directory)


def expand_capture(capture, directory):
    """Writes a captured machine as a tree of files below directory and
    returns it: each file is a ">path" line, then its content up to the
    next line that starts with ">"."""
    text = Path(capture).read_bytes()
    pos = 0 if text.startswith(b">") else text.find(b"\n>") + 1 or len(text)
    while pos < len(text):
        header_end = text.find(b"\n", pos)
        header_end = len(text) if header_end < 0 else header_end
        path = text[pos + 1 : header_end].decode()
        content = min(header_end + 1, len(text))
        following = text.find(b"\n>", header_end)
        following = len(text) if following < 0 else following + 1
        following = max(following, content)
        if path.startswith(("cpu/", "node/")):
            path = "sys/devices/system/" + path
        target = Path(directory) / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(text[content:following])
        pos = following
    return str(directory)


@pytest.fixture
def captures():
    folder = SOURCE_TESTS / "captures"
    found = sorted(folder.iterdir()) if folder.is_dir() else []
    if not found:
        pytest.skip("no captured machine in %s" % folder)
    return found
