"""What the tests share: where the checkout's and the build's pieces are (for tests/python too),
the job runner run as a user runs it, a command held to the mode bits, the local name of an XML
element."""

import os
import re
import subprocess
from pathlib import Path

import pytest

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


def held_to_mode_bits():
    """A command prefix under which the command is held to the directories' mode bits: root
    writes anywhere, unless it gives up the capabilities that let it."""
    if os.geteuid() != 0:
        return []
    prefix = ["setpriv", "--inh-caps=-dac_override,-dac_read_search",
              "--bounding-set=-dac_override,-dac_read_search"]
    if subprocess.run([*prefix, "true"], capture_output=True).returncode != 0:
        pytest.skip("root cannot give up its capabilities here (setpriv failed)")
    return prefix


def local(tag):
    return tag.rsplit("}", 1)[-1]
