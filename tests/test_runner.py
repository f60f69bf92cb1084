"""The job runner's own behaviour: the datacards it passes, how it stops, where it works, what it
counts, and its parallel modes. A stub module (tests/runner_stub) stands in for the export where a
test needs a spill that sleeps, fails or writes chosen files; the real module where the files
themselves matter."""

import json
import os
import re
import subprocess
from pathlib import Path

import pytest

from test_end_to_end import (PYTHON, PYTHON_DIR, RUNNER, SAMPLE, built, clean_env,  # noqa: F401
                             event_files, expected_files, sample_spills)

STUB_DIR = Path(__file__).resolve().parent / "runner_stub"


def runner(args, cwd, python_dir=PYTHON_DIR, env=None, **kwargs):
    """Starts the runner; returns the Popen."""
    full_env = clean_env()
    full_env.update(env or {})
    return subprocess.Popen([PYTHON, str(RUNNER), "--python-dir", str(python_dir), *args],
                            cwd=cwd, env=full_env, text=True, **kwargs)


def run(args, cwd, python_dir=PYTHON_DIR, env=None, stdin=None):
    p = runner(args, cwd, python_dir, env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
               stderr=subprocess.PIPE)
    out, err = p.communicate(stdin, timeout=600)
    return subprocess.CompletedProcess(p.args, p.returncode, out, err)


def tree(directory):
    """{file name: bytes} of a directory."""
    return {p.name: p.read_bytes() for p in sorted(Path(directory).iterdir())}


@pytest.fixture
def stub(tmp_path):
    """Runs the runner over the stub module; the stub logs birth's datacards to `log`."""
    log = tmp_path / "stub.log"

    def go(args, stdin=None, **kwargs):
        return run(args, tmp_path, python_dir=STUB_DIR, env={"STUB_LOG": str(log)},
                   stdin=stdin, **kwargs)
    go.log = log
    go.dir = tmp_path
    return go


def stub_line(number, **what):
    return json.dumps({"run_number": 1, "spill_number": number,
                       "daq_event_type": "physics_event", "recon_events": [{}], **what})


@pytest.mark.parametrize("args, buffered", [
    ([], True),
    (["--flush-lines"], False),
    (["--datacards-text", '{"EVBufferedOutput": false}'], False),
    (["--flush-lines", "--datacards-text", '{"EVBufferedOutput": true}'], False),
])
def test_buffered_output_is_the_default(stub, args, buffered):
    result = stub(["-q", "-o", "out", *args, "-"], stdin=stub_line(1) + "\n")
    assert result.returncode == 0, result.stderr
    births = [json.loads(line) for line in stub.log.read_text().splitlines()
              if line.startswith("{")]
    assert [b["EVBufferedOutput"] for b in births] == [buffered]


def test_both_output_modes_write_the_same_files(built, tmp_path):
    for mode, args in (("buffered", []), ("lines", ["--flush-lines"])):
        result = run(["-q", "-o", str(tmp_path / mode), *args, str(SAMPLE)], tmp_path)
        assert result.returncode == 0, result.stderr
    assert event_files(tmp_path / "buffered") == expected_files(sample_spills())
    assert tree(tmp_path / "buffered") == tree(tmp_path / "lines")
