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
