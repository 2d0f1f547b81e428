"""python3 -m plix writes what plixinfo writes, byte for byte: the text tree
and the JSON document, with their notes, on this machine, on synthetic
machines and on kernel trees (board names of any bytes included)."""

import os
import subprocess
import sys

import pytest

from conftest import expand_capture, make_fixture, run_tool

OPTIONS = [[], ["-v"], ["--json"], ["--json", "-v"], ["--whole-system"], ["--whole-system", "-v", "--json"]]


def compare(*args, extra_env=None):
    c = run_tool("plixinfo", *args, check=False, extra_env=extra_env)
    py = subprocess.run([sys.executable, "-m", "plix", *args], capture_output=True, env={**os.environ, **(extra_env or {})})
    assert py.returncode == c.returncode, py.stderr
    assert py.stdout == c.stdout
    assert py.stderr == c.stderr


@pytest.mark.parametrize("options", OPTIONS, ids=" ".join)
def test_this_machine(options):
    compare(*options)


@pytest.mark.parametrize("options", OPTIONS[:4], ids=" ".join)
@pytest.mark.parametrize(
    "description",
    ["sockets:2 cores:2 procs:2", "nodes:2 sockets:2 caches:2 cores:3 procs:2", "machines:2 misc:2 2 2", "1024"],
)
def test_synthetic_machines(description, options):
    compare("--synthetic", description, *options)


FIXTURES = [
    ("--sockets", "2", "--cores", "2", "--threads", "2", "--nodes", "2", "--node-memory", "123456789"),
    ("--cores", "4", "--cache", "1:data:48", "--cache", "2:unified:2048:2", "--cache", "3:unified:32768:0"),
    ("--cores", "3", "--offline", "1"),
    # Memory nodes without processors, shown inside the part they are near.
    ("--machine", "hbm-two-sockets"),
    ("--machine", "cxl-expander"),
    ("--machine", "gpu-superchip"),
    ("--machine", "pmem-dax"),
]


@pytest.mark.parametrize("options", OPTIONS, ids=" ".join)
@pytest.mark.parametrize("shape", FIXTURES, ids=" ".join)
def test_fixture_trees(tmp_path, shape, options):
    compare("--fsys-root", make_fixture(tmp_path / "m", *shape), *options)


def test_processor_kinds(tmp_path):
    root = make_fixture(tmp_path / "m", "--cores", "4")
    for cpu, capacity in enumerate([300, 1024, 300, 700]):
        (tmp_path / ("m/sys/devices/system/cpu/cpu%d/cpu_capacity" % cpu)).write_text("%d\n" % capacity)
    for options in OPTIONS:
        compare("--fsys-root", root, *options)


def test_isolated_and_offline_processors(tmp_path):
    root = make_fixture(tmp_path / "m", "--cores", "8", "--offline", "6-7")
    (tmp_path / "m/sys/devices/system/cpu/isolated").write_text("1-2,4\n")
    (tmp_path / "m/sys/devices/system/cpu/nohz_full").write_text("5\n")
    assert run_tool("plixinfo", "--fsys-root", root).stdout.endswith(
        b"isolated processors 1-2,4-5\noffline processors 6-7\n"
    )
    for options in OPTIONS:
        compare("--fsys-root", root, *options)


# Board names are the system's bytes: quotes, control characters, UTF-8
# and bytes that are not UTF-8 go through both writers alike.
@pytest.mark.parametrize(
    "vendor, name",
    [(b"Vendor \"Q\" \\ \t x\x7f", b"Board\x01 \xc3\xa9t\xc3\xa9"), (b"\xff\xfe\xc3", b"\xed\xa0\x80 \xf4\x90\x80\x80")],
)
def test_board_names_of_any_bytes(tmp_path, vendor, name):
    root = make_fixture(tmp_path / "m", "--cores", "2")
    dmi = tmp_path / "m/sys/class/dmi/id"
    dmi.mkdir(parents=True)
    (dmi / "board_vendor").write_bytes(vendor + b"\n")
    (dmi / "board_name").write_bytes(name + b"\n")
    for options in OPTIONS:
        compare("--fsys-root", root, *options)


@pytest.mark.parametrize("root", ["fixture", "empty", "/nonexistent/plix", ""])
def test_the_fsys_root_variable(tmp_path, root):
    if root == "fixture":
        root = make_fixture(tmp_path / "m", "--cores", "2", "--threads", "2")
    elif root == "empty":
        root = str(tmp_path)
    compare(extra_env={"PLIX_FSYS_ROOT": root})
    compare("--json", extra_env={"PLIX_FSYS_ROOT": root})


def test_captured_machines(tmp_path, captures):
    for capture in captures:
        root = expand_capture(capture, tmp_path / capture.name)
        for options in OPTIONS:
            compare("--fsys-root", root, *options)


@pytest.mark.parametrize(
    "args, status, stdout",
    [
        (["--help"], 0, b"Usage: python3 -m plix"),
        (["--bogus"], 1, b""),
        (["extra"], 1, b""),
        (["--synthetic"], 1, b""),
        (["--synthetic", "x y"], 1, b""),
        (["--fsys-root", "/nonexistent/plix"], 1, b""),
        (["--fsys-root", "/tmp/"], 1, b""),
    ],
)
def test_command_line(args, status, stdout):
    result = subprocess.run([sys.executable, "-m", "plix", *args], capture_output=True)
    assert result.returncode == status
    assert result.stdout.startswith(stdout) and (stdout or not result.stdout)
    assert status == 0 or result.stderr


def test_a_closed_output_ends_with_a_status():
    result = subprocess.run(
        [sys.executable, "-m", "plix", "--synthetic", "1024"], stdout=open("/dev/full", "wb"), stderr=subprocess.PIPE
    )
    assert result.returncode == 1
    assert b"cannot write the output" in result.stderr
