"""distribute and partition, written again in Python, against the C
helpers as plixdistrib prints them, and partition's rule on machines
where cores, processors and their numbers disagree."""

import errno

import pytest

import plix
from conftest import make_fixture, run_tool

MACHINES = ["2 2", "sockets:2 cores:2 procs:2", "sockets:3 cores:5 procs:2", "nodes:2 misc:3 4", "7", "1"]
COUNTS = [0, 1, 2, 3, 5, 7, 8, 16, 31, 100]


def c_sets(*args):
    lines = run_tool("plixdistrib", *args).stdout.decode().split()
    return [plix.parse_cpuset(line) for line in lines]


def cover_option():
    usage = run_tool("plixdistrib", "--help").stdout.decode()
    if "--cover" not in usage:
        pytest.skip("this plixdistrib has no --cover")


@pytest.mark.parametrize("description", MACHINES)
def test_distribute_is_the_c_helper(description):
    with plix.Topology(synthetic=description) as topology:
        for n in COUNTS:
            assert topology.distribute(n) == c_sets("--synthetic", description, str(n)), n


def test_distribute_on_a_kernel_tree(tmp_path):
    root = make_fixture(tmp_path / "m", "--sockets", "2", "--cores", "3", "--threads", "2", "--interleave")
    with plix.Topology(fsys_root=root) as topology:
        for n in COUNTS:
            assert topology.distribute(n) == c_sets("--fsys-root", root, str(n)), n


@pytest.mark.parametrize("description", MACHINES)
def test_partition_is_the_c_helper(description):
    cover_option()
    with plix.Topology(synthetic=description) as topology:
        for n in COUNTS:
            assert topology.partition(n) == c_sets("--cover", "--synthetic", description, str(n)), n


def sets(*groups):
    return [frozenset(group) for group in groups]


@pytest.mark.parametrize(
    "machine, n, expected",
    [
        ("sockets:2 cores:2 procs:2", 0, []),
        ("sockets:2 cores:2 procs:2", 1, sets(range(8))),
        # Runs of whole cores, the larger first.
        ("sockets:2 cores:2 procs:2", 3, sets({0, 1, 2, 3}, {4, 5}, {6, 7})),
        ("sockets:2 cores:2 procs:2", 4, sets({0, 1}, {2, 3}, {4, 5}, {6, 7})),
        # More sets than cores: runs of processors.
        ("sockets:2 cores:2 procs:2", 5, sets({0, 1}, {2, 3}, {4, 5}, {6}, {7})),
        # More sets than processors: round robin.
        ("sockets:2 cores:2 procs:2", 10, sets(*({r % 8} for r in range(10)))),
        # No cores: the processor is the unit.
        ("4", 3, sets({0, 1}, {2}, {3})),
        # Thread t of core k is processor k + 4t: cores and processors in
        # tree order, not by number.
        ("interleaved", 2, sets({0, 4, 1, 5}, {2, 6, 3, 7})),
        ("interleaved", 5, sets({0, 4}, {1, 5}, {2, 6}, {3}, {7})),
        ("interleaved", 9, sets({0}, {4}, {1}, {5}, {2}, {6}, {3}, {7}, {0})),
    ],
)
def test_partition_rule(tmp_path, machine, n, expected):
    if machine == "interleaved":
        root = make_fixture(tmp_path / "m", "--cores", "4", "--threads", "2", "--interleave")
        topology = plix.Topology(fsys_root=root)
    else:
        topology = plix.Topology(synthetic=machine)
    with topology:
        got = topology.partition(n)
        assert got == expected
        if n:
            assert frozenset().union(*got) == topology.root.cpus


def test_shares_of_a_subtree():
    with plix.Topology(synthetic="sockets:2 cores:2 procs:2") as topology:
        socket = topology.objects(plix.SOCKET)[1]
        assert topology.distribute(3, root=socket) == sets({4}, {5}, {6, 7})
        assert topology.partition(3, root=socket) == sets({4, 5}, {6}, {7})
        with plix.Topology(synthetic="2 2") as other:
            with pytest.raises(TypeError):
                topology.distribute(2, root=other.root)


def test_no_processors_no_topology(tmp_path):
    # A tree without processors loads nothing, so no share of an empty root
    # is ever asked for.
    (tmp_path / "empty").mkdir()
    with pytest.raises(OSError) as caught:
        plix.Topology(fsys_root=str(tmp_path / "empty"))
    assert caught.value.errno == errno.ENOENT


@pytest.mark.parametrize(
    "n, error", [(-1, ValueError), (2**31, ValueError), (2.0, TypeError), ("3", TypeError), (True, TypeError), (None, TypeError)]
)
def test_bad_counts(n, error):
    with plix.Topology(synthetic="2 2") as topology:
        for share in (topology.distribute, topology.partition):
            with pytest.raises(error):
                share(n)
