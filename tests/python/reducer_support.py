"""Helpers shared by the Python tests of the _ReduceCppEVExport module; the paths are the ones
of every test (tests/tavo_testing.py)."""

import json
import subprocess
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1]))
from tavo_testing import DETECTOR_GEOMETRY, GEOMETRY_DIR, PYTHON_DIR, REPO  # noqa: E402,F401

TESTDATA = Path(__file__).resolve().parent / "testdata"


def cards(step):
    """Datacards with the given spill step."""
    return json.dumps({"EVOnlineSpillStep": step})


def event_files(directory):
    return sorted(p.name for p in Path(directory).iterdir())


def assert_well_formed(path):
    result = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, "%s is not well-formed XML:\n%s" % (path, result.stderr)
