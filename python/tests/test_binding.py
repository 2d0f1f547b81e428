"""Binding through the system: a child process bound from here and read
back both through plix and through the kernel's own account of it; the
calling process and one thread bound inside children, so that this test
process keeps its processors."""

import errno
import os
import subprocess
import sys
import textwrap

import pytest

import plix
from conftest import run_python

pytestmark = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="binds through Linux affinity")


def allowed():
    return sorted(os.sched_getaffinity(0))


def kernel_cpus(pid):
    """The processors of pid, as the kernel's /proc list gives them."""
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("Cpus_allowed_list:"):
                cpus = set()
                for piece in line.split(":", 1)[1].strip().split(","):
                    low, _, high = piece.partition("-")
                    cpus.update(range(int(low), int(high or low) + 1))
                return cpus
    raise AssertionError("no Cpus_allowed_list")


@pytest.fixture
def child():
    process = subprocess.Popen([sys.executable, "-c", "import time; time.sleep(60)"])
    yield process
    process.kill()
    process.wait()


def test_bind_a_child_and_read_it_back(child):
    cpus = allowed()
    target = {cpus[-1]}
    plix.bind(target, pid=child.pid)
    assert plix.get_binding(pid=child.pid) == frozenset(target)
    assert kernel_cpus(child.pid) == target
    plix.bind(cpus[:2], pid=child.pid, strict=True)
    assert plix.get_binding(child.pid) == frozenset(cpus[:2])
    assert kernel_cpus(child.pid) == set(cpus[:2])


def test_bind_this_process_every_thread():
    first = allowed()[0]
    code = textwrap.dedent(
        """
        import os, threading, plix
        started = threading.Event(); done = threading.Event(); seen = []
        def work():
            started.set(); done.wait(); seen.append(sorted(os.sched_getaffinity(0)))
        thread = threading.Thread(target=work); thread.start(); started.wait()
        plix.bind({%d})
        done.set(); thread.join()
        print(sorted(plix.get_binding()), sorted(os.sched_getaffinity(0)), seen[0])
        """
        % first
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["[%d]" % first] * 3


def test_bind_one_thread():
    cpus = allowed()
    code = textwrap.dedent(
        """
        import os, threading, plix
        seen = []
        def work():
            plix.bind({%d}, thread=True)
            seen.append((sorted(plix.get_binding(thread=True)), sorted(os.sched_getaffinity(0))))
        thread = threading.Thread(target=work); thread.start(); thread.join()
        print(seen[0], sorted(os.sched_getaffinity(0)))
        """
        % cpus[0]
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "([%d], [%d]) %s" % (cpus[0], cpus[0], cpus)


def test_bind_an_object():
    with plix.Topology() as topology:
        core = topology.objects(plix.CORE)[0]
        code = "import plix; t = plix.Topology(); plix.bind(t.objects(plix.CORE)[0]); print(sorted(plix.get_binding()))"
        result = run_python(code)
        assert result.returncode == 0, result.stderr
        assert result.stdout.strip() == str(sorted(core.cpus))


@pytest.mark.parametrize(
    "call, code",
    [
        # A processor the machine lacks, refused by the library.
        (lambda: plix.bind({1023}), errno.EINVAL),
        # Nothing, refused by the system.
        (lambda: plix.bind(set()), errno.EINVAL),
        (lambda: plix.bind({0}, pid=2**31 - 1), errno.ESRCH),
        (lambda: plix.get_binding(pid=2**31 - 1), errno.ESRCH),
    ],
)
def test_refusals_are_oserrors(call, code):
    with pytest.raises(OSError) as caught:
        call()
    assert caught.value.errno == code


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: plix.bind({-1}), ValueError),
        (lambda: plix.bind({1024}), ValueError),
        (lambda: plix.bind("0"), TypeError),
        (lambda: plix.bind(0), TypeError),
        (lambda: plix.bind({0}, pid=-1), ValueError),
        (lambda: plix.bind({0}, pid=2**31), ValueError),
        (lambda: plix.bind({0}, pid="1"), TypeError),
        (lambda: plix.bind({0}, pid=1.0), TypeError),
        (lambda: plix.bind({0}, pid=True), TypeError),
        (lambda: plix.bind({0}, thread=1), TypeError),
        (lambda: plix.bind({0}, strict="yes"), TypeError),
        (lambda: plix.bind({0}, pid=os.getpid(), thread=True), ValueError),
        (lambda: plix.get_binding(pid=-5), ValueError),
        (lambda: plix.get_binding(pid=[1]), TypeError),
        (lambda: plix.get_binding(thread=None), TypeError),
    ],
)
def test_bad_arguments_never_reach_the_library(call, error):
    before = allowed()
    with pytest.raises(error):
        call()
    assert allowed() == before
