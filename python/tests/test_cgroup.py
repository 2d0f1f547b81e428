"""The allowed part inside a real cpuset cgroup: a child Python joins a
cgroup made for the test, on part of this machine's processors, and sees
that part as its topology's allowed set and tree, the whole machine with
whole_system, and its binding there."""

import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

import plix
from conftest import tool, tool_environment

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="cgroups are Linux's")


def hierarchy(controller):
    """(version, directory to make a cgroup in) where this process may make
    a cgroup of the controller, or None: the v1 hierarchy at this process's
    cgroup, else cgroup2 with the controller enabled below its top."""
    v1_path, v2 = None, False
    for line in Path("/proc/self/cgroup").read_text().splitlines():
        number, controllers, path = line.split(":", 2)
        if number == "0" and not controllers:
            v2 = True
        elif controller in controllers.split(","):
            v1_path = path
    for line in Path("/proc/self/mountinfo").read_text().splitlines():
        fields = line.split()
        dash = fields.index("-")
        root, mount_point, kind, options = fields[3], fields[4], fields[dash + 1], fields[dash + 3]
        if v1_path is not None:
            if kind == "cgroup" and controller in options.split(",") and root == "/":
                return 1, mount_point + v1_path.rstrip("/")
        elif v2 and kind == "cgroup2" and root == "/":
            if controller not in Path(mount_point, "cgroup.controllers").read_text().split():
                return None
            try:
                Path(mount_point, "cgroup.subtree_control").write_text("+" + controller)
            except OSError:
                return None
            return 2, mount_point
    return None


def make_cgroup(controller):
    if os.geteuid() != 0:
        pytest.skip("making a cgroup needs root")
    found = hierarchy(controller)
    if not found:
        pytest.skip("no %s cgroup hierarchy this process may write" % controller)
    version, parent = found
    directory = Path(parent, "plix-python-%s-%d" % (controller, os.getpid()))
    try:
        directory.mkdir()
    except OSError as error:
        pytest.skip("cannot make a cgroup in %s: %s" % (parent, error))
    yield version, directory
    # The kernel may take a moment to let go of a cgroup whose last process ended.
    for _ in range(50):
        try:
            directory.rmdir()
            break
        except OSError:
            time.sleep(0.02)


@pytest.fixture
def cgroup():
    yield from make_cgroup("cpuset")


@pytest.fixture
def cpu_cgroup():
    yield from make_cgroup("cpu")


JOIN = 'echo $$ > "$1/cgroup.procs" || exit 97; shift; exec "$@"'


def run_in(directory, code):
    return subprocess.run(
        ["sh", "-c", JOIN, "sh", str(directory), sys.executable, "-c", code], capture_output=True, text=True
    )


def run_in_tool(directory, command):
    command = [tool(command[0])] + command[1:]
    return subprocess.run(
        ["sh", "-c", JOIN, "sh", str(directory), *command], capture_output=True, text=True, env=tool_environment()
    )


def test_the_allowed_part_of_a_cpuset_cgroup(cgroup):
    version, directory = cgroup
    mine = sorted(os.sched_getaffinity(0))
    if len(mine) < 2:
        pytest.skip("one processor: no part of the machine to make a cgroup of")
    # The last two processors, or the last one only where a processor
    # outside the cgroup would not be left for the refusal below.
    chosen = mine[-2:] if len(mine) > 2 else mine[-1:]
    (directory / "cpuset.cpus").write_text(",".join(str(cpu) for cpu in chosen))
    if version == 1:
        (directory / "cpuset.mems").write_text((directory.parent / "cpuset.mems").read_text().strip())
    code = (
        "import plix\n"
        "t = plix.Topology(); w = plix.Topology(whole_system=True)\n"
        "print(sorted(t.allowed_cpus), sorted(t.root.cpus), sorted(w.allowed_cpus), sorted(w.root.cpus),"
        " sorted(plix.get_binding()))\n"
        "print(sorted(t.allowed_nodes) == sorted(w.allowed_nodes), len(t.allowed_nodes) > 0)\n"
    )
    result = run_in(directory, code)
    if result.returncode == 97:
        pytest.skip("cannot join the cgroup: %s" % result.stderr.strip())
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    with plix.Topology(whole_system=True) as machine:
        whole = sorted(machine.root.cpus)
    assert lines[0] == "%s %s %s %s %s" % (chosen, chosen, chosen, whole, chosen)
    assert lines[1] == "True True"
    # Outside the cgroup, binding there is refused by the system, not the library.
    code = "import plix\ntry:\n    plix.bind({%d})\nexcept OSError as e:\n    print(e.errno)\n" % mine[0]
    result = run_in(directory, code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "22"


def test_the_cpu_quota_of_a_cgroup(cpu_cgroup):
    version, directory = cpu_cgroup
    if version == 1:
        (directory / "cpu.cfs_period_us").write_text("100000")
        (directory / "cpu.cfs_quota_us").write_text("150000")
    else:
        (directory / "cpu.max").write_text("150000 100000")
    code = "import plix\nprint(plix.Topology().cpu_quota, plix.Topology(synthetic='2').cpu_quota)\n"
    result = run_in(directory, code)
    if result.returncode == 97:
        pytest.skip("cannot join the cgroup: %s" % result.stderr.strip())
    assert result.returncode == 0, result.stderr
    assert result.stdout == "1.5 None\n"
    # Its lines and document as plixinfo writes them.
    for options in ([], ["--json"], ["--whole-system"]):
        py = run_in(directory, "import sys, plix.__main__; sys.exit(plix.__main__.main(%r))" % options)
        c = run_in_tool(directory, ["plixinfo"] + options)
        assert (py.returncode, py.stdout, py.stderr) == (c.returncode, c.stdout, c.stderr)
    assert "cpu quota 1.5\n" in c.stdout
