"""The JSON document from Python: Topology.to_json is the library's
document, the one plixinfo --json writes; Topology(input=PATH) loads one
back whole; a malformed one is an OSError with EINVAL that says what is
wrong; binding on it needs this_system."""

import errno

import pytest

import plix
from plix._render import text_tree
from conftest import run_tool


def test_to_json_is_plixinfo_s_document():
    document = run_tool("plixinfo", "--synthetic", "node:2 core:2 pu:2", "--json").stdout.decode()
    with plix.Topology(synthetic="node:2 core:2 pu:2") as topology:
        assert topology.to_json() == document


def test_input_loads_the_document_back(tmp_path):
    path = tmp_path / "machine.json"
    with plix.Topology(devices=True) as machine:
        path.write_text(machine.to_json())
        text = text_tree(machine, verbose=True)
    with plix.Topology(input=path, devices=True) as copy:
        assert copy.to_json() == path.read_text()
        assert text_tree(copy, verbose=True) == text
        assert not copy.is_synthetic


@pytest.mark.parametrize(
    "text, said",
    [
        ("", "at byte 0: "),
        ('{"format": "plix-topology", "version": 99}', "version: unknown version 99"),
        ("[1, 2", "at byte 5: "),
    ],
)
def test_a_malformed_document_is_an_oserror(tmp_path, text, said):
    path = tmp_path / "bad.json"
    path.write_text(text)
    with pytest.raises(OSError) as raised:
        plix.Topology(input=path)
    assert raised.value.errno == errno.EINVAL
    assert raised.value.strerror.startswith(said)
    assert raised.value.filename == path


def test_refused_arguments(tmp_path):
    with pytest.raises(FileNotFoundError):
        plix.Topology(input=tmp_path / "missing.json")
    with pytest.raises(ValueError):
        plix.Topology(input="x.json", synthetic="2")
    with pytest.raises(TypeError):
        plix.Topology(input=3)


def test_placement_needs_this_system(tmp_path):
    path = tmp_path / "machine.json"
    with plix.Topology() as machine:
        path.write_text(machine.to_json())
    with plix.Topology(input=path) as described:
        with pytest.raises(OSError) as raised:
            described.get_membind()
        assert raised.value.errno == errno.ENOSYS
    with plix.Topology(input=path, this_system=True) as mine:
        nodes, policy = mine.get_membind()
        assert nodes


def test_binding_reads_the_environment_s_document_as_this_machine(tmp_path, monkeypatch):
    path = tmp_path / "machine.json"
    with plix.Topology() as machine:
        path.write_text(machine.to_json())
    monkeypatch.delenv("PLIX_FSYS_ROOT", raising=False)
    monkeypatch.setenv("PLIX_TOPOLOGY_FILE", str(path))
    assert plix.get_binding()
