"""The views against the C API's answers: for each machine, plixinfo's JSON
document (written from the C structures) gives every object's type,
indexes, processors, attributes and children, and the levels follow."""

import errno
import gc
import os

import pytest

import plix
from conftest import c_document, expand_capture, make_fixture

SYNTHETIC = [
    "2 2",
    "sockets:2 cores:2 procs:2",
    "nodes:2 sockets:2 caches:2 cores:3 procs:2",
    "machines:2 nodes:2 misc:2 cores:2 2",
    "misc:3 misc:2 2",
    "1024",
    "1",
]


def c_tree(node, parent=None, out=None):
    """[(object as the C document has it, its parent's key)] in tree order."""
    out = [] if out is None else out
    out.append((node, parent))
    for child in node["children"]:
        c_tree(child, key_of_c(node), out)
    return out


def key_of_c(node):
    return (node["type"], node["depth"], node["logical_index"])


def key_of(obj):
    return (obj.type, obj.depth, obj.logical_index)


def view_tree(obj, out=None):
    out = [] if out is None else out
    out.append(obj)
    for child in obj.children:
        view_tree(child, out)
    return out


def compare_with_c(topology, document):
    assert topology.depth == document["info"]["depth"]
    assert topology.is_synthetic == document["info"]["is_fake"]
    c_objects = c_tree(document["root"])
    views = view_tree(topology.root)
    assert [key_of(v) for v in views] == [key_of_c(c) for c, _ in c_objects]
    for view, (c, parent) in zip(views, c_objects):
        assert view.cpus == frozenset(c["cpus"]), key_of(view)
        assert plix.cpuset_text(view.cpus) == c["cpuset"]
        assert view.os_index == (None if c["os_index"] == -1 else c["os_index"])
        assert (None if view.parent is None else key_of(view.parent)) == parent
        assert [key_of(k) for k in view.children] == [key_of_c(k) for k in c["children"]]
        assert all(k.parent == view for k in view.children)
        assert view.attributes == c.get("attributes")
    # The levels hold the same objects, each level in logical order.
    by_depth = {}
    for c, _ in c_objects:
        by_depth.setdefault(c["depth"], []).append(key_of_c(c))
    levels = topology.levels
    assert [[key_of(v) for v in level] for level in levels] == [
        sorted(by_depth[d], key=lambda k: k[2]) for d in range(len(levels))
    ]
    for type_name in plix.TYPE_NAMES:
        assert [key_of(v) for v in topology.objects(type_name)] == [
            k for level in levels for k in map(key_of, level) if k[0] == type_name
        ]


@pytest.mark.parametrize("description", SYNTHETIC)
def test_synthetic_machines_match_the_c_api(description):
    with plix.Topology(synthetic=description) as topology:
        compare_with_c(topology, c_document("--synthetic", description))


FIXTURES = [
    ("--sockets", "2", "--cores", "4", "--threads", "2"),
    ("--sockets", "2", "--cores", "2", "--threads", "2", "--interleave", "--nodes", "2"),
    ("--cores", "4", "--cache", "1:data:32", "--cache", "2:unified:1024:2", "--cache", "3:unified:8192:0"),
    ("--cores", "6", "--offline", "2,4", "--numbering", "0,2,4,6,8,10"),
]


@pytest.mark.parametrize("shape", FIXTURES, ids=" ".join)
@pytest.mark.parametrize("whole_system", [False, True])
def test_fixture_trees_match_the_c_api(tmp_path, shape, whole_system):
    root = make_fixture(tmp_path / "m", *shape)
    with plix.Topology(fsys_root=root, whole_system=whole_system) as topology:
        args = ["--fsys-root", root] + (["--whole-system"] if whole_system else [])
        compare_with_c(topology, c_document(*args))
        # A fixture tree restricts nothing: what a process may use is the machine.
        assert topology.allowed_cpus == topology.root.cpus


def test_captured_machines_match_the_c_api(tmp_path, captures):
    for capture in captures:
        root = expand_capture(capture, tmp_path / capture.name)
        with plix.Topology(fsys_root=root) as topology:
            compare_with_c(topology, c_document("--fsys-root", root))
            assert topology.root.memory_kB == c_document("--fsys-root", root)["root"]["attributes"]["memory_kB"]


def test_this_machine_matches_the_c_api():
    with plix.Topology() as topology:
        compare_with_c(topology, c_document())
        document = c_document()
        assert topology.allowed_cpus == plix.parse_cpuset(document["allowed_cpuset"])
        assert topology.allowed_nodes == plix.parse_cpuset(document["allowed_nodeset"])
        assert topology.cpu_quota == document["cpu_quota"]
        assert [(plix.cpuset_text(s), e) for s, e in topology.kinds] == [
            (k["cpuset"], k["efficiency"]) for k in document["cpukinds"]
        ]


@pytest.mark.parametrize(
    "capacities, expected",
    [
        ({0: 512, 1: 512, 2: 1024, 3: 1024}, [({0, 1}, 512), ({2, 3}, 1024)]),
        ({0: 1024, 1: 300, 2: 700, 3: 300}, [({1, 3}, 300), ({2}, 700), ({0}, 1024)]),
        ({0: 1024, 1: 1024, 2: 1024, 3: 1024}, []),
    ],
)
def test_processor_kinds(tmp_path, capacities, expected):
    root = make_fixture(tmp_path / "m", "--cores", "4")
    for cpu, capacity in capacities.items():
        (tmp_path / ("m/sys/devices/system/cpu/cpu%d/cpu_capacity" % cpu)).write_text("%d\n" % capacity)
    with plix.Topology(fsys_root=root) as topology:
        assert topology.kinds == [(frozenset(cpus), efficiency) for cpus, efficiency in expected]
        assert [(plix.cpuset_text(s), e) for s, e in topology.kinds] == [
            (k["cpuset"], k["efficiency"]) for k in c_document("--fsys-root", root)["cpukinds"]
        ]


# The memory sizes: those of the nodes come from the fixture's node files,
# so the views read the record's memory fields where the library wrote them.
def test_memory_of_nodes_and_caches(tmp_path):
    root = make_fixture(
        tmp_path / "m", "--cores", "4", "--nodes", "2", "--node-memory", "5000000", "--cache", "2:unified:1024:2"
    )
    with plix.Topology(fsys_root=root) as topology:
        assert [n.memory_kB for n in topology.objects(plix.NODE)] == [5000000, 5000000]
        assert [c.memory_kB for c in topology.objects(plix.CACHE)] == [1024, 1024]
        assert [c.memory_kB for c in topology.objects(plix.CORE)] == [None] * 4
        assert topology.objects(plix.NODE)[0].text() == "Node#0(4882MB)"


def test_views():
    topology = plix.Topology(synthetic="sockets:2 cores:2 procs:2")
    core = topology.objects("Core")[3]
    assert (core.type, core.os_index, core.logical_index, core.depth) == ("Core", 3, 3, 2)
    assert str(core) == "Core#3" and core.text(verbose=True) == "Core#3"
    assert "Core" in repr(core) and "logical_index=3" in repr(core)
    assert core.parent == topology.objects(plix.SOCKET)[1] and core.parent != core
    assert {core, topology.objects("Core")[3]} == {core}
    assert topology.root.parent is None and topology.objects("Proc")[0].children == []
    assert topology.type_depth("Core") == 2 and topology.type_depth("Misc") == -1
    assert [len(topology.level(d)) for d in range(topology.depth)] == [1, 2, 4, 8]
    assert [sorted(c.cpus) for c in topology.objects("Core")] == [[0, 1], [2, 3], [4, 5], [6, 7]]
    with plix.Topology(synthetic="caches:2 caches:2 2") as caches:
        assert caches.type_depth(plix.CACHE) == -2
        assert len(caches.objects(plix.CACHE)) == 6


def test_views_keep_their_topology_alive():
    cores = plix.Topology(synthetic="2 2").objects("Core")
    gc.collect()
    assert [sorted(c.cpus) for c in cores] == [[0, 1], [2, 3]]
    assert cores[0].parent.type == "System"


def test_a_closed_topology_refuses_its_views():
    with plix.Topology(synthetic="2 2") as topology:
        core = topology.objects("Core")[0]
    for read in (lambda: core.cpus, lambda: core.type, lambda: core.children, lambda: topology.root,
                 lambda: topology.allowed_cpus, lambda: topology.distribute(2), lambda: str(core)):
        with pytest.raises(ValueError, match="closed"):
            read()
    assert "closed" in repr(core)
    topology.close()  # twice is harmless


@pytest.mark.parametrize(
    "arguments, error",
    [
        ({"synthetic": "3 x"}, ValueError),
        ({"synthetic": ""}, ValueError),
        ({"synthetic": "2\0 2"}, ValueError),
        ({"synthetic": "99999999999999999999"}, ValueError),
        ({"synthetic": "2048"}, ValueError),
        ({"synthetic": 4}, TypeError),
        ({"synthetic": b"2 2"}, TypeError),
        ({"fsys_root": "/nonexistent/plix"}, FileNotFoundError),
        ({"fsys_root": "/etc/hostname"}, NotADirectoryError),
        ({"fsys_root": "a\0b"}, ValueError),
        ({"fsys_root": 3}, TypeError),
        ({"whole_system": 1}, TypeError),
        ({"devices": "yes"}, TypeError),
    ],
)
def test_bad_loads(arguments, error):
    with pytest.raises(error):
        plix.Topology(**arguments)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda t: t.objects("Cores"), ValueError),
        (lambda t: t.objects(5), TypeError),
        (lambda t: t.objects(None), TypeError),
        (lambda t: t.type_depth("L2"), ValueError),
        (lambda t: t.level(4), ValueError),
        (lambda t: t.level(-1), ValueError),
        (lambda t: t.level(True), TypeError),
        (lambda t: t.root.text(verbose=1), TypeError),
        (lambda t: t.devices, RuntimeError),
    ],
)
def test_bad_queries(call, error):
    with plix.Topology(synthetic="sockets:2 cores:2 procs:2") as topology:
        with pytest.raises(error):
            call(topology)


def test_restrict_cuts_the_tree_and_refuses_without_change():
    with plix.Topology(synthetic="sockets:2 cores:4 procs:2") as topology:
        old_root = topology.root
        topology.restrict(range(8, 16))
        assert [len(topology.level(d)) for d in range(topology.depth)] == [1, 1, 4, 8]
        assert topology.objects("Socket")[0].os_index == 1
        assert [core.logical_index for core in topology.objects("Core")] == [0, 1, 2, 3]
        assert topology.allowed_cpus == frozenset(range(8, 16))
        assert topology.isolated_cpus == frozenset() and topology.offline_cpus == frozenset()
        with pytest.raises(ValueError):
            old_root.cpus
        for refused in ([], [0, 1], [2000]):
            with pytest.raises((OSError, ValueError)) as caught:
                topology.restrict(refused)
            if isinstance(caught.value, OSError):
                assert caught.value.errno == errno.EINVAL
            assert topology.root.cpus == frozenset(range(8, 16))


# The node's cache: written for the topology's root, and what a later load
# takes; a description has none.
def test_write_cache(tmp_path, monkeypatch):
    root = make_fixture(tmp_path / "m", "--cores", "4")
    monkeypatch.setenv("PLIX_CACHE", str(tmp_path / "cache"))
    with plix.Topology(fsys_root=root) as topology:
        path = topology.write_cache()
        document = topology.to_json()
    assert os.path.dirname(path) == str(tmp_path / "cache")
    assert os.listdir(tmp_path / "cache") == [os.path.basename(path)]
    assert open(path, "rb").read().startswith(b"plix-cache 1\n")
    with plix.Topology(fsys_root=root) as cached:
        assert cached.to_json() == document
    with plix.Topology(synthetic="2 2") as described:
        with pytest.raises(OSError) as refused:
            described.write_cache()
    assert refused.value.errno == errno.EINVAL
