"""The text form of CPU sets, written and read as the library does: each set
is printed by plixmask (the C writer) and by cpuset_text, and read back."""

import pytest

import plix
from conftest import run_tool

SETS = [
    {0},
    {31},
    {32},
    {0, 1, 2, 3},
    {5, 40, 1023},
    {64},
    {31, 32, 95, 96},
    set(range(1024)),
    set(range(0, 1024, 3)),
    {1000},
]


@pytest.mark.parametrize("cpus", SETS, ids=lambda s: ",".join(map(str, sorted(s)))[:40])
def test_text_is_the_libraries(cpus):
    locations = ["proc:%d" % cpu for cpu in sorted(cpus)]
    c_text = run_tool("plixmask", "--synthetic", "1024", *locations).stdout.decode().strip()
    assert plix.cpuset_text(cpus) == c_text
    assert plix.cpuset_text(frozenset(cpus)) == c_text
    assert plix.parse_cpuset(c_text) == frozenset(cpus)


def test_empty_set():
    assert plix.cpuset_text(set()) == "0"
    assert plix.parse_cpuset("0") == frozenset()
    assert plix.parse_cpuset("") == frozenset()


@pytest.mark.parametrize(
    "text, cpus",
    [
        ("f", {0, 1, 2, 3}),
        ("0x1F", {0, 1, 2, 3, 4}),
        (" 00000003\n", {0, 1}),
        ("1,", {32}),
        ("1,,", {64}),
        (",1", {0}),
        ("FFFFFFFF", set(range(32))),
        ("00000000000000001", {0}),
        (",".join(["1"] * 32), set(range(0, 1024, 32))),
    ],
)
def test_parse(text, cpus):
    assert plix.parse_cpuset(text) == frozenset(cpus)


@pytest.mark.parametrize(
    "text",
    ["zz", "1g", "0x", "-1", "+1", "1 ,2", "100000000", ",".join(["1"] * 33), "1;2", "0x0x1", "1\n2"],
)
def test_parse_refuses_what_it_would_read_in_part(text):
    with pytest.raises(ValueError):
        plix.parse_cpuset(text)


@pytest.mark.parametrize(
    "cpus, error",
    [
        ({-1}, ValueError),
        ({1024}, ValueError),
        ([0, 2**64], ValueError),
        ({1.0}, TypeError),
        ({True}, TypeError),
        (["3"], TypeError),
        ("0-3", TypeError),
        (b"\x01", TypeError),
        (7, TypeError),
        (None, TypeError),
    ],
)
def test_bad_sets(cpus, error):
    with pytest.raises(error):
        plix.cpuset_text(cpus)


@pytest.mark.parametrize("value", [None, 3, b"f", ["f"]])
def test_parse_needs_text(value):
    with pytest.raises(TypeError):
        plix.parse_cpuset(value)


def test_sets_may_be_any_iterable_or_an_object():
    with plix.Topology(synthetic="sockets:2 cores:2 procs:2") as topology:
        assert plix.cpuset_text(topology.objects("Socket")[1]) == "000000f0"
    assert plix.cpuset_text(range(4, 8)) == "000000f0"
    assert plix.cpuset_text(iter([4, 4, 5])) == "00000030"
