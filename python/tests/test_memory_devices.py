"""Memory placement and devices, as far as the library offers them: a
library that does not place memory answers ENOSYS, which the package
passes on as OSError (the tests skip then); one that does must give back
the policy it was given. Bad arguments never reach the library."""

import errno
import json

import pytest

import plix
from conftest import make_fixture, run_python


def placement_or_skip(call):
    try:
        return call()
    except OSError as error:
        if error.errno == errno.ENOSYS:
            pytest.skip("this library places no memory (ENOSYS)")
        raise


def test_membind_in_a_child():
    # A child, so that this process keeps its memory policy.
    code = (
        "import json, plix\n"
        "t = plix.Topology()\n"
        "nodes = {min(t.allowed_nodes)}\n"
        "try:\n"
        "    t.set_membind(nodes, plix.MEMBIND_BIND)\n"
        "except OSError as e:\n"
        "    print(json.dumps({'errno': e.errno})); raise SystemExit\n"
        "got, policy = t.get_membind()\n"
        "print(json.dumps({'nodes': sorted(got), 'policy': policy, 'wanted': sorted(nodes)}))\n"
    )
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    answer = json.loads(result.stdout)
    if answer.get("errno") == errno.ENOSYS:
        pytest.skip("this library places no memory (ENOSYS)")
    assert answer == {"nodes": answer["wanted"], "policy": "bind", "wanted": answer["wanted"]}


def test_get_membind():
    with plix.Topology() as topology:
        nodes, policy = placement_or_skip(topology.get_membind)
        assert policy in ("default", "bind", "interleave", "preferred")
        assert nodes <= frozenset(range(1024))


def test_node_distance():
    with plix.Topology(synthetic="nodes:2 2") as topology:
        distance = topology.node_distance(0, 0)
        assert distance is None or distance > 0


def test_node_distances_of_a_kernel_tree(tmp_path):
    root = make_fixture(tmp_path / "m", "--cores", "4", "--nodes", "2")
    with plix.Topology(fsys_root=root) as topology:
        for a in (0, 1):
            for b in (0, 1):
                distance = topology.node_distance(a, b)
                assert distance is None or distance > 0


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda t: t.set_membind({0}, "everywhere"), ValueError),
        (lambda t: t.set_membind({0}, 1), TypeError),
        (lambda t: t.set_membind({-1}, "bind"), ValueError),
        (lambda t: t.set_membind({1024}, "bind"), ValueError),
        (lambda t: t.set_membind("0", "bind"), TypeError),
        (lambda t: t.set_membind({0}, "bind", thread="no"), TypeError),
        (lambda t: t.set_membind({0}, "bind", migrate=None), TypeError),
        (lambda t: t.get_membind(thread=1), TypeError),
        (lambda t: t.node_distance(-1, 0), ValueError),
        (lambda t: t.node_distance(0, 1024), ValueError),
        (lambda t: t.node_distance(0, "1"), TypeError),
        (lambda t: t.node_distance(0.0, 1), TypeError),
    ],
)
def test_bad_memory_arguments(call, error):
    with plix.Topology(synthetic="nodes:2 2") as topology:
        with pytest.raises(error):
            call(topology)


def test_devices():
    with plix.Topology(devices=True) as topology:
        devices = topology.devices
        for device in devices:
            assert device.kind in ("gpu", "network", "storage", "fabric", "accelerator")
            assert len(device.pci_address) == 12
            assert device.cpus <= topology.root.cpus | topology.allowed_cpus or not device.cpus
            assert device.near is None or device.cpus <= device.near.cpus
            assert all(isinstance(name, str) for name in device.names)
            assert device.numa_node is None or device.numa_node >= 0
    with plix.Topology(synthetic="2 2", devices=True) as topology:
        assert topology.devices == []


def test_memory_nodes_of_flat_mode_hbm(tmp_path):
    root = make_fixture(tmp_path / "m", "--machine", "hbm-two-sockets")
    with plix.Topology(fsys_root=root) as topology:
        nodes = topology.memory_nodes
        assert [(n.os_index, n.kind, n.tier, n.has_processors) for n in nodes] == [
            (0, "dram", 4, True), (1, "dram", 4, True), (2, "hbm", 4, False), (3, "hbm", 4, False),
        ]
        assert nodes[3].cpus == frozenset(range(4, 8))
        assert nodes[3].near.type == "Socket" and nodes[3].near.os_index == 1
        assert nodes[2].memory_kB == 16 * 1048576
        assert nodes[2].initiators == frozenset({0}) and nodes[0].initiators == frozenset({0})
        # A core of socket 1: its HBM for bandwidth, its DRAM for latency.
        assert topology.best_memory_node("bandwidth", {4}) == (3, 200000)
        assert topology.best_memory_node("latency", {4}) == (1, 90)
        assert topology.memattr(3, "bandwidth", {5}) == 200000
        assert topology.memattr(3, "bandwidth", {0}) is None
        assert topology.memattr(3, "write_latency") == 130
        assert topology.memattr(3, "locality") == 4
        assert topology.local_memory_nodes({4}) == frozenset({1, 3})
        assert topology.local_memory_nodes({4}, all=True) == frozenset(range(4))
        assert topology.best_memory_node("bandwidth", range(8)) is None


@pytest.mark.parametrize(
    "machine, kind, tier", [("cxl-expander", "cxl", 22), ("gpu-superchip", "gpu", 4), ("pmem-dax", "nvm", 22)]
)
def test_memory_node_kinds(tmp_path, machine, kind, tier):
    root = make_fixture(tmp_path / "m", "--machine", machine)
    with plix.Topology(fsys_root=root) as topology:
        node = topology.memory_nodes[1]
        assert (node.os_index, node.kind, node.tier, node.has_processors) == (1, kind, tier, False)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda t: t.memattr(0, "speed"), ValueError),
        (lambda t: t.memattr(0, 2), TypeError),
        (lambda t: t.memattr(-1, "capacity"), ValueError),
        (lambda t: t.memattr(5, "capacity"), OSError),
        (lambda t: t.memattr(0, "bandwidth", set()), ValueError),
        (lambda t: t.best_memory_node("bandwidth", {1024}), ValueError),
        (lambda t: t.local_memory_nodes(None), TypeError),
        (lambda t: t.local_memory_nodes({0}, all=1), TypeError),
    ],
)
def test_bad_memory_node_arguments(call, error):
    with plix.Topology(synthetic="nodes:2 2") as topology:
        with pytest.raises(error):
            call(topology)


def test_memory_nodes_of_a_synthetic_topology():
    with plix.Topology(synthetic="nodes:2 2") as topology:
        nodes = topology.memory_nodes
        assert [(n.os_index, n.kind, n.tier, n.has_processors) for n in nodes] == [
            (0, "dram", None, True), (1, "dram", None, True),
        ]
        assert topology.memattr(1, "bandwidth") is None
        assert topology.best_memory_node("locality", {0})[0] == 0


def test_memory_nodes_of_this_machine():
    with plix.Topology() as topology:
        nodes = topology.memory_nodes
        assert nodes and all(n.kind in ("dram", "hbm", "cxl", "nvm", "gpu", "unknown") for n in nodes)
        assert [n.os_index for n in nodes] == sorted(n.os_index for n in nodes)
