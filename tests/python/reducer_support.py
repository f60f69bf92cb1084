"""Paths and helpers shared by the Python tests of the _ReduceCppEVExport module."""

import json
import os
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
PYTHON_DIR = Path(os.environ.get("TAVO_PYTHON_DIR") or REPO / "build" / "python")
TESTDATA = Path(__file__).resolve().parent / "testdata"
GEOMETRY_DIR = REPO / "data" / "geometry"
DETECTOR_GEOMETRY = REPO / "data" / "DetectorGeometry.heprep"


def cards(step):
    """Datacards with the given spill step."""
    return json.dumps({"EVOnlineSpillStep": step})


def event_files(directory):
    return sorted(p.name for p in Path(directory).iterdir())


def assert_well_formed(path):
    result = subprocess.run(["xmllint", "--noout", str(path)], capture_output=True, text=True)
    assert result.returncode == 0, "%s is not well-formed XML:\n%s" % (path, result.stderr)
