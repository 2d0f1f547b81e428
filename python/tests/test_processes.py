"""plix.processes and Topology.last_cpu_location: the records plixps shows,
compared with plixps --json for the same processes, on this machine's own
children and on a made-up process table below an fsys root."""

import json
import os
import subprocess
import sys
import time

import pytest

import plix
from conftest import make_fixture, run_tool

linux = pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads Linux's process table")


def start_pinned(cpu, seconds="60"):
    child = subprocess.Popen(["sleep", seconds], preexec_fn=lambda: os.sched_setaffinity(0, {cpu}))
    for _ in range(500):  # until it runs sleep
        with open("/proc/%d/cmdline" % child.pid, "rb") as cmdline:
            if cmdline.read().startswith(b"sleep"):
                break
        time.sleep(0.01)
    return child


@linux
def test_a_pinned_child_as_plixps_shows_it():
    cpu = sorted(os.sched_getaffinity(0))[-1]
    child = start_pinned(cpu)
    try:
        with plix.Topology() as topology:
            found = [p for p in plix.processes(topology, threads=True, memory=True) if p.pid == child.pid]
            assert len(found) == 1
            record = found[0]
            assert record.command == "sleep 60"
            assert record.binding == {cpu}
            assert record.last_cpu == cpu
            assert [t.pid for t in record.threads] == [child.pid]
            assert topology.last_cpu_location(child.pid) == {cpu}
            document = json.loads(
                run_tool("plixps", "--json", "--last-cpu", "--memory", "-t", "--pid", str(child.pid)).stdout
            )
            assert len(document) == 1
            shown = document[0]
            assert shown["pid"] == record.pid and shown["command"] == record.command
            assert shown["binding"] == plix.cpuset_text(record.binding)
            assert shown["objects"] == [str(o).split("(")[0] for o in record.objects]
            assert shown["last_cpu"] == record.last_cpu
            assert [t["pid"] for t in shown["threads"]] == [t.pid for t in record.threads]
            # By default only what is bound to less than this process may use.
            if len(topology.allowed_cpus) > 1:
                assert child.pid in {p.pid for p in plix.processes(topology)}
            assert os.getpid() in {p.pid for p in plix.processes(topology, all=True)}
    finally:
        child.kill()
        child.wait()


@linux
def test_the_calling_thread():
    with plix.Topology() as topology:
        where = topology.last_cpu_location()
        assert len(where) == 1 and where <= topology.allowed_cpus
        assert where <= topology.last_cpu_location(process=True)
        assert topology.last_cpu_location(os.getpid(), process=True) <= topology.allowed_cpus
        with pytest.raises(TypeError):
            topology.last_cpu_location("1")
        with pytest.raises(ValueError):
            topology.last_cpu_location(-1)


@linux
def test_a_made_up_table(tmp_path):
    root = make_fixture(tmp_path / "machine", "--cores", "4")
    proc = tmp_path / "machine" / "proc" / "42"
    (proc / "task" / "43").mkdir(parents=True)
    (proc / "cmdline").write_bytes(b"a\tb\nc\xff\0x\0")
    (proc / "status").write_text("Cpus_allowed_list:\t1-2\n")
    (proc / "stat").write_text("42 (x) S" + " 0" * 35 + " 2 0\n")
    (proc / "numa_maps").write_text("7f00 default N0=12\n")
    (proc / "task" / "43" / "comm").write_text("worker\n")
    (proc / "task" / "43" / "status").write_text("Cpus_allowed_list:\tgarbage\n")
    with plix.Topology(fsys_root=root) as topology:
        (record,) = plix.processes(topology, threads=True, memory=True)
        assert record.pid == 42
        assert record.command == b"a\tb\nc\xff x".decode("utf-8", "surrogateescape")
        assert record.binding == {1, 2}
        assert [str(o) for o in record.objects] == ["Core#1", "Core#2"]
        assert record.last_cpu == 2 and record.memory == {0: 12}
        (thread,) = record.threads
        assert (thread.pid, thread.command, thread.binding, thread.last_cpu) == (43, "worker", None, None)


def test_refusals():
    with plix.Topology(synthetic="2 2") as topology:
        with pytest.raises(OSError) as raised:
            list(plix.processes(topology))
        assert raised.value.errno == 38  # ENOSYS
        with pytest.raises(OSError):
            topology.last_cpu_location()
        with pytest.raises(TypeError):
            list(plix.processes(topology, all=1))
    with pytest.raises(TypeError):
        list(plix.processes("topology"))
