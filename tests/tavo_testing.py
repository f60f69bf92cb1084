"""What the tests share: where the checkout's and the build's pieces are (for tests/python too),
the job runner run as a user runs it, and the local name of an XML element."""

import os
import re
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[1]
PYTHON_DIR = Path(os.environ.get("TAVO_PYTHON_DIR", REPO / "build" / "python")).resolve()
BUILD_DIR = PYTHON_DIR.parent
RUNNER = REPO / "tools" / "tavo_run_ev.py"
SAMPLE = REPO / "data" / "sample_spills.jsonl"
GEOMETRY_DIR = REPO / "data" / "geometry"
DETECTOR_GEOMETRY = REPO / "data" / "DetectorGeometry.heprep"
PYTHON = "/usr/bin/python3"
EVENT_FILE = re.compile(r"OSKEEvent_(-?\d+)_(-?\d+)_(-?\d+)\.heprep\Z")


def run_job(*args, python_dir=PYTHON_DIR):
    """The job runner, quiet, without the caller's export variables (EV_*)."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("EV_")}
    return subprocess.run([PYTHON, str(RUNNER), "--python-dir", str(python_dir), "--quiet",
                           *map(str, args)], env=env, capture_output=True, text=True, timeout=600)


def local(tag):
    return tag.rsplit("}", 1)[-1]
