"""The README's Python pool example, run as it stands: each worker that
reports runs on its own share of the allowed processors."""

import json
import re
import subprocess
import sys

import pytest

import plix
from conftest import README


def pool_example():
    text = README.read_text()
    section = text[text.index("### From Python") :]
    match = re.search(r"```python\n(.*?)```", section, re.S)
    assert match, "no Python example in the README's Python section"
    return match.group(1)


@pytest.mark.skipif(not sys.platform.startswith("linux"), reason="reads its affinity through Linux")
def test_the_pool_example_runs_as_given(tmp_path):
    (tmp_path / "pool.py").write_text(pool_example())
    result = subprocess.run([sys.executable, "pool.py"], cwd=tmp_path, capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    with plix.Topology() as topology:
        workers = min(4, len(topology.allowed_cpus))
        shares = [sorted(share) for share in topology.partition(workers)]
    lines = result.stdout.splitlines()
    assert 1 <= len(lines) <= workers, result.stdout
    seen = []
    for line in lines:
        found = re.fullmatch(r"worker \d+ runs on (\[[\d, ]+\])", line)
        assert found, line
        seen.append(json.loads(found.group(1)))
    assert all(cpus in shares for cpus in seen), (seen, shares)
    assert len({tuple(cpus) for cpus in seen}) == len(seen), "two workers share a share"
