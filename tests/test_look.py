"""tavo_look over the exported sample events: the reader's counts against an independent
count with xml.etree, and the tool's behaviour on bad input."""

import os
import shutil
import subprocess
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[1]
PYTHON_DIR = Path(os.environ.get("TAVO_PYTHON_DIR", REPO / "build" / "python")).resolve()
BUILD_DIR = PYTHON_DIR.parent
LOOK = BUILD_DIR / "tools" / "tavo_look"
RUNNER = REPO / "tools" / "tavo_run_ev.py"
SAMPLE = REPO / "data" / "sample_spills.jsonl"
PYTHON = "/usr/bin/python3"


@pytest.fixture(scope="session")
def sample_events():
    """Every event of the sample stream, exported once for the whole session."""
    out = Path(tempfile.mkdtemp(prefix="tavo_look_sample_"))
    env = {k: v for k, v in os.environ.items() if not k.startswith("EV_")}
    done = subprocess.run([PYTHON, str(RUNNER), "--python-dir", str(PYTHON_DIR), "--quiet",
                           "--output-dir", str(out), str(SAMPLE)],
                          env=env, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stderr
    files = sorted(out.glob("OSKEEvent_*.heprep"))
    assert len(files) > 10
    yield files
    shutil.rmtree(out)


def local(tag):
    return tag.rsplit("}", 1)[-1]


def etree_counts(path):
    """{type path: (primitives, points)} counted straight from the XML tree."""
    counts = {}

    def walk(node, prefix):
        for child in node:
            if local(child.tag) != "type":
                continue
            name = prefix + child.get("name")
            prims = [p for inst in child if local(inst.tag) == "instance"
                     for p in inst if local(p.tag) == "primitive"]
            points = sum(1 for p in prims for q in p if local(q.tag) == "point")
            old = counts.get(name, (0, 0))
            counts[name] = (old[0] + len(prims), old[1] + points)
            walk(child, name + "/")
            for inst in child:
                if local(inst.tag) == "instance":
                    walk(inst, name + "/")

    walk(ET.parse(path).getroot(), "")
    return counts


def look(*args, **kw):
    return subprocess.run([str(LOOK), *map(str, args)], capture_output=True, text=True,
                          timeout=120, **kw)


def listed_counts(path):
    done = look("list", path)
    assert done.returncode == 0, done.stderr
    counts = {}
    for line in done.stdout.splitlines():
        fields = line.split("\t")
        counts[fields[0]] = (int(fields[1]), int(fields[2]))
    return counts


def test_reader_counts_equal_an_independent_count(sample_events):
    for path in sample_events:
        expected = etree_counts(path)
        assert listed_counts(path) == expected, path.name
        assert expected["StraightTrack/TKUHelicalTrackTest"][0] == 1
