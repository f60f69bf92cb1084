"""The job runner's own behaviour: the datacards it passes, how it stops, where it works, what it
counts, and its parallel modes. A stub module (tests/runner_stub) stands in for the export where a
test needs a spill that sleeps, fails or writes chosen files; the real module where the files
themselves matter."""

import json
import os
import re
import signal
import subprocess
import time
from pathlib import Path

import pytest

from test_end_to_end import (PYTHON, PYTHON_DIR, RUNNER, SAMPLE, built, clean_env,  # noqa: F401
                             event_files, expected_files, sample_spills)

STUB_DIR = Path(__file__).resolve().parent / "runner_stub"
GENERATOR = RUNNER.parent / "generate_spills.py"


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


@pytest.mark.parametrize("mode", [[], ["--jobs", "2"]])
def test_a_spill_that_says_more_than_a_pipe_holds_runs_through(built, tmp_path, mode):
    """The export's lines (one per event) go down a pipe that another thread of the process
    reads: 2,000 events say more than the pipe holds while the export runs."""
    spill = next(s for s in sample_spills() if s.get("recon_events") and s.get("spill_number")
                 and s.get("daq_event_type") == "physics_event")
    events = spill["recon_events"]
    spill = dict(spill, recon_events=[events[i % len(events)] for i in range(2000)])
    (tmp_path / "big.jsonl").write_text(json.dumps(spill) + "\n")
    p = runner(["-o", "out", *mode, "big.jsonl"], tmp_path, stdout=subprocess.PIPE,
               stderr=subprocess.PIPE)
    try:
        out, err = p.communicate(timeout=120)
    finally:
        p.kill()
    assert p.returncode == 0, err
    assert out.count("EVExporter: processing spill") == 2000
    assert len(list((tmp_path / "out").iterdir())) == 2000


# ---- stopping, working directories, bad lines, failed spills ----

def work_dirs(tmp):
    """The private working directories under the per-user base in the temporary dir `tmp`."""
    base = Path(tmp) / ("tavo_run_ev-%d" % os.getuid())
    return sorted(p.name for p in base.iterdir()) if base.exists() else []


def wait_for(predicate, what, timeout=60):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "timed out waiting for " + what
        time.sleep(0.02)


def log_lines(log):
    return log.read_text().splitlines() if log.exists() else []


@pytest.mark.parametrize("signum, status, said, during_spill", [
    (signal.SIGTERM, 143, "stopped by SIGTERM", False),
    (signal.SIGINT, 130, "interrupted", False),
    (signal.SIGTERM, 143, "stopped by SIGTERM", True),
    (signal.SIGINT, 130, "interrupted", True),
])
def test_a_signal_stops_the_run_cleanly(tmp_path, signum, status, said, during_spill):
    """Between spills (the runner waits for input) the run stops at once; during a spill it
    stops once the spill is done, its files complete and counted, its temporary file gone."""
    tmp, log = tmp_path / "tmp", tmp_path / "stub.log"
    tmp.mkdir()
    p = runner(["-q", "-o", "out", "-"], tmp_path, python_dir=STUB_DIR,
               env={"STUB_LOG": str(log), "TMPDIR": str(tmp)}, stdin=subprocess.PIPE,
               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    first = {"sleep": 1.0 if during_spill else 0, "temp": "data.heprep",
             "write": ["OSKEEvent_1_1_0.heprep"]}
    p.stdin.write(stub_line(1, stub=first) + "\n")
    p.stdin.flush()
    if during_spill:
        wait_for(lambda: any(l.startswith("process") for l in log_lines(log)), "the spill")
    else:
        wait_for(lambda: (tmp_path / "out" / "OSKEEvent_1_1_0.heprep").exists(), "the file")
        time.sleep(0.2)  # into the wait for the next line
    p.send_signal(signum)
    out, err = p.communicate(timeout=60)
    assert p.returncode == status, err
    assert "tavo_run_ev: %s\n" % said in err and "Traceback" not in err
    assert re.search(r"spills read\s+1\n", err) and re.search(r"events written\s+1\n", err)
    assert os.listdir(tmp_path / "out") == ["OSKEEvent_1_1_0.heprep"]
    assert work_dirs(tmp) == []


def run_until_signalled(args, cwd, env, out, files_before, signum=signal.SIGKILL):
    p = runner(args, cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    wait_for(lambda: p.poll() is not None or (out.exists() and len(event_files(out))
                                              >= files_before), "files")
    assert p.poll() is None, "the run ended before the signal"
    p.send_signal(signum)
    _, err = p.communicate(timeout=120)
    return p.returncode, err


def test_a_killed_run_tears_no_file_and_the_next_run_removes_its_leftovers(built, tmp_path):
    stream = tmp_path / "big.jsonl"
    subprocess.run([PYTHON, str(GENERATOR), "--seed", "3", "--spills", "1",
                    "--events-per-spill", "1500", "-o", str(stream)], check=True)
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    env = {"TMPDIR": str(tmp)}
    reference = run(["-q", "-o", str(tmp_path / "ref"), str(stream)], tmp_path, env=env)
    assert reference.returncode == 0, reference.stderr
    expected = tree(tmp_path / "ref")
    assert len(expected) == 1500

    for mode in ("buffered", "flush-lines"):
        out = tmp_path / mode
        args = ["-q", "-o", str(out), str(stream)] + (["--flush-lines"] if mode[0] == "f" else [])
        status, _ = run_until_signalled(args, tmp_path, env, out, 20)
        assert status == -signal.SIGKILL and len(event_files(out)) < 1500
        for name, data in tree(out).items():  # complete files only, under their real names
            assert name.startswith(".") or data == expected[name], name
    leftovers = work_dirs(tmp)
    assert leftovers and all(name.startswith("run.") for name in leftovers)

    # The next run removes the leftovers, and a SIGTERM in the middle of its spill lets the
    # spill finish: every file complete.
    out = tmp_path / "terminated"
    status, err = run_until_signalled(["-q", "-o", str(out), "--flush-lines", str(stream)],
                                      tmp_path, env, out, 20, signal.SIGTERM)
    assert status == 143, err
    assert tree(out) == expected
    assert re.search(r"events written\s+1500\n", err)

    # Temporary event files of killed exports go once an hour old; younger ones may be a live
    # export's and stay.
    (out / ".OSKEEvent_1_1_1.heprep.tmp.AbC12xyz").write_text("old")
    (out / ".OSKEEvent_1_1_2.heprep.tmp.AbC12xyw").write_text("young")
    os.utime(out / ".OSKEEvent_1_1_1.heprep.tmp.AbC12xyz", (1, time.time() - 3700))
    again = run(["-q", "-o", str(out), str(SAMPLE)], tmp_path, env=env)
    assert again.returncode == 0, again.stderr
    assert "removed 1 temporary file that killed writers left in %s" % out in again.stderr
    assert [n for n in os.listdir(out) if n.startswith(".")] == [
        ".OSKEEvent_1_1_2.heprep.tmp.AbC12xyw"]
    for name in leftovers:
        assert "removed the working directory of a run that was killed: %s" % (
            tmp / ("tavo_run_ev-%d" % os.getuid()) / name) in err
    assert work_dirs(tmp) == []


def test_a_working_directory_base_of_someone_else_is_refused(tmp_path):
    tmp = tmp_path / "tmp"
    tmp.mkdir()
    (tmp / ("tavo_run_ev-%d" % os.getuid())).symlink_to(tmp_path)
    result = run(["-q", "-o", "out", "-"], tmp_path, python_dir=STUB_DIR,
                 env={"TMPDIR": str(tmp)}, stdin=stub_line(1) + "\n")
    assert result.returncode == 2
    assert "is not a private directory of this user" in result.stderr


def test_over_long_lines_are_reported_and_skipped(stub):
    short = stub_line(1, stub={"write": ["OSKEEvent_1_1_0.heprep"]})
    long = stub_line(2, padding="x" * 3000)
    lines = [short, long, "", stub_line(3, stub={"write": ["OSKEEvent_1_3_0.heprep"]}), long]
    stream = stub.dir / "long.jsonl"
    stream.write_text("\n".join(lines))   # the last line has no newline
    result = stub(["-q", "-o", "out", "--max-line-bytes", "1000", str(stream)])
    assert result.returncode == 1
    for number in (2, 5):
        assert "long.jsonl:%d: line longer than 1000 bytes (--max-line-bytes), skipped" \
            % number in result.stderr
    assert re.search(r"failures\s+2 \(lines 2, 5\)", result.stderr)
    assert re.search(r"spills read\s+4\n", result.stderr)
    assert sorted(os.listdir(stub.dir / "out")) == ["OSKEEvent_1_1_0.heprep",
                                                    "OSKEEvent_1_3_0.heprep"]
    assert "Traceback" not in result.stderr


def test_a_failed_spill_is_reported_and_its_failed_files_not_counted(stub):
    out = stub.dir / "out"
    failure = "cannot write %s/OSKEEvent_1_2_1.heprep: No space left on device\n" \
              "cannot write %s/OSKEEvent_1_2_2.heprep: No space left on device" % (out, out)
    spill = {"write": ["OSKEEvent_1_2_0.heprep", "OSKEEvent_1_2_1.heprep"], "raise": failure}
    lines = [stub_line(1, stub={"write": ["OSKEEvent_1_1_0.heprep"]}),
             stub_line(2, stub=spill, recon_events=[{}, {}, {}]),
             stub_line(3, stub={"write": ["OSKEEvent_1_3_0.heprep"]})]
    result = stub(["-q", "-o", str(out), "-"], stdin="\n".join(lines) + "\n")
    assert result.returncode == 1
    assert ("<stdin>:2: spill 2 failed: RuntimeError: cannot write %s/OSKEEvent_1_2_1.heprep: "
            "No space left on device\n  cannot write %s/OSKEEvent_1_2_2.heprep: No space left "
            "on device\n" % (out, out)) in result.stderr
    assert re.search(r"events written\s+3\n", result.stderr)   # 1_1_0, 1_2_0, 1_3_0
    assert re.search(r"failures\s+1 \(lines 2\)", result.stderr)


# ---- in parallel: worker processes (--jobs) and a Dask cluster (--scheduler) ----

@pytest.fixture(scope="module")
def mixed_stream(tmp_path_factory):
    """The sample, a broken line after its second spill, and at the end its third spill again
    with the events in another order and one fewer (the same file names, other contents: the
    later line must win, as in a serial run, and its files are counted once)."""
    lines = [l for l in SAMPLE.read_text().splitlines() if l.strip()]
    third = json.loads(lines[2])
    assert len(third["recon_events"]) > 1
    third["recon_events"] = third["recon_events"][::-1][:-1]
    lines = lines[:2] + ['{"run_number": 4021, "spill_number": '] + lines[2:] + [json.dumps(third)]
    path = tmp_path_factory.mktemp("mixed") / "mixed.jsonl"
    path.write_text("\n".join(lines) + "\n")
    return path


@pytest.fixture(scope="module")
def serial_run(built, mixed_stream):
    out = mixed_stream.parent / "serial"
    result = run(["-o", str(out), str(mixed_stream)], mixed_stream.parent)
    assert result.returncode == 1, result.stderr
    return result, tree(out)


@pytest.mark.parametrize("mode", [["--jobs", "3"], ["--scheduler", "local:2"]])
def test_parallel_runs_equal_a_serial_run(serial_run, mixed_stream, tmp_path, mode):
    serial, files = serial_run
    result = run(["-o", str(tmp_path / "out"), *mode, str(mixed_stream)], tmp_path,
                 env={"TMPDIR": str(tmp_path)})
    assert result.returncode == 1, result.stderr
    assert tree(tmp_path / "out") == files
    assert result.stdout == serial.stdout                      # the export's lines, in order
    assert "mixed.jsonl:3: not valid JSON" in result.stderr
    assert re.search(r"failures\s+1 \(lines 3\)", result.stderr)
    summary = result.stderr[result.stderr.index("summary"):]
    assert summary.split("files")[0] == serial.stderr[serial.stderr.index("summary"):].split(
        "files")[0]
    counted = [re.search(r"files\s+(\d+) in", r.stderr).group(1) for r in (serial, result)]
    assert counted[0] == counted[1] == str(len(files))
    assert sorted(os.listdir(tmp_path)) == ["out"]            # no working directory left


def misleading_lines():
    """Lines whose own run and spill numbers (the last at the top level) are not the first
    ones near either end of the line, beside later lines with the same numbers: the later
    line's files must win, and two lines with the same numbers never run at once."""
    def line(spill, name, text, head="", tail="", sleep=0.2):
        stub = json.dumps({"sleep": sleep, "write": [name], "text": text})
        return '{%s"run_number": 1, "spill_number": %d, "stub": %s%s}' % (head, spill, stub,
                                                                          tail)
    pad = '"pad": "%s", ' % ("x" * 5000)
    return [
        line(5, "OSKEEvent_1_5_0.heprep", "line 1", head='"spill_number": 7, '),  # a repeat
        line(5, "OSKEEvent_1_5_0.heprep", "line 2", sleep=0),
        line(6, "OSKEEvent_1_6_0.heprep", "line 3", head='"daq": {"spill_number": 8}, '),
        line(6, "OSKEEvent_1_6_0.heprep", "line 4", head=pad, tail=", " + pad[:-2]),
        line(6, "OSKEEvent_1_6_1.heprep", "line 5", sleep=0),
        line(9, "OSKEEvent_1_9_0.heprep", "line 6", head='"spill_number": 6, '),
        line(6, "OSKEEvent_1_6_0.heprep", "line 7", sleep=0),
    ]


@pytest.mark.parametrize("mode, stdin", [
    (["--jobs", "4"], False),
    (["--jobs", "4"], True),
    (["--scheduler", "local:3"], False),
])
def test_lines_whose_numbers_mislead_still_run_in_stream_order(stub, mode, stdin):
    lines = misleading_lines()
    stream = stub.dir / "s.jsonl"
    stream.write_text("\n".join(lines) + "\n")
    serial = stub(["-o", "serial", str(stream)])
    stub.log.unlink()
    source = ["-"] if stdin else [str(stream)]
    result = stub(["-o", "out", *mode, *source], stdin="\n".join(lines) + "\n" if stdin else None)
    assert result.returncode == serial.returncode == 0, result.stderr
    assert tree(stub.dir / "out") == tree(stub.dir / "serial")
    assert tree(stub.dir / "out")["OSKEEvent_1_6_0.heprep"] == b"line 7"
    assert result.stdout == serial.stdout
    assert result.stderr.replace("<stdin>", str(stream)).split("summary")[0] == \
        serial.stderr.split("summary")[0]
    under_way = {}
    for entry in log_lines(stub.log):
        what, pid, spill = (entry.split() + ["", ""])[:3]
        if what == "process":
            assert spill not in under_way.values(), "spill %s twice at once" % spill
            under_way[pid] = spill
        elif what == "done":
            del under_way[pid]


def test_each_worker_lives_through_failures_and_a_crash(stub):
    """Birth and death once in each worker; a spill whose export fails does not end its worker;
    a worker that dies is reported with the line it had and replaced."""
    lines = [stub_line(n, stub={"sleep": 0.05, "write": ["OSKEEvent_1_%d_0.heprep" % n]})
             for n in range(1, 13)]
    lines[3] = stub_line(4, stub={"raise": "cannot write OSKEEvent_1_4_0.heprep: Disk quota"})
    lines[7] = stub_line(8, stub={"exit": 3})
    result = stub(["-q", "-o", "out", "--jobs", "2", "-"], stdin="\n".join(lines) + "\n")
    assert result.returncode == 1
    assert "<stdin>:4: spill 4 failed: RuntimeError: cannot write" in result.stderr
    assert "<stdin>:8: the worker process ended (exit status 3) while exporting this spill" \
        in result.stderr
    assert re.search(r"failures\s+2 \(lines 4, 8\)", result.stderr)
    assert sorted(os.listdir(stub.dir / "out")) == sorted(
        "OSKEEvent_1_%d_0.heprep" % n for n in range(1, 13) if n not in (4, 8))
    log = log_lines(stub.log)
    births = [l for l in log if l.startswith("{")]
    processed = {}
    for line in log:
        if line.startswith("process "):
            _, pid, number = line.split()
            processed.setdefault(pid, []).append(int(number))
    deaths = [l.split()[1] for l in log if l.startswith("death ")]
    crashed = next(pid for pid, numbers in processed.items() if 8 in numbers)
    # Two workers and the crashed one's replacement, which may find the queue already empty.
    assert len(births) == 3
    assert len(deaths) == 2 and crashed not in deaths
    assert set(processed) - {crashed} <= set(deaths)
    failed_in = next(pid for pid, numbers in processed.items() if 4 in numbers)
    assert max(processed[failed_in]) > 4                # it went on after the failure


def test_ctrl_c_stops_every_worker_and_leaves_nothing(tmp_path):
    tmp, log = tmp_path / "tmp", tmp_path / "stub.log"
    tmp.mkdir()
    lines = [stub_line(n, stub={"sleep": 0.3, "temp": "data.heprep",
                                "write": ["OSKEEvent_1_%d_0.heprep" % n]}) for n in range(1, 30)]
    (tmp_path / "s.jsonl").write_text("\n".join(lines) + "\n")
    p = runner(["-q", "-o", "out", "--jobs", "3", "s.jsonl"], tmp_path, python_dir=STUB_DIR,
               env={"STUB_LOG": str(log), "TMPDIR": str(tmp)}, stdout=subprocess.PIPE,
               stderr=subprocess.PIPE, start_new_session=True)
    wait_for(lambda: len([l for l in log_lines(log) if l.startswith("process")]) >= 4, "spills")
    os.killpg(p.pid, signal.SIGINT)        # as a terminal sends it: to every process of the job
    out, err = p.communicate(timeout=60)
    assert p.returncode == 130, err
    assert "tavo_run_ev: interrupted\n" in err and "Traceback" not in err
    written = sorted(os.listdir(tmp_path / "out"))
    assert 4 <= len(written) < 29
    assert re.search(r"events written\s+%d\n" % len(written), err)
    assert work_dirs(tmp) == [] and os.listdir(tmp) == []


@pytest.mark.parametrize("args, message", [
    (["--jobs", "2", "--scheduler", "local:2"], "give --jobs or --scheduler, not both"),
    (["--scheduler", "local:0"], "local:N needs a positive number of workers"),
    (["--jobs", "-1"], "--jobs: needs a number of 0 or more"),
    (["--scheduler", "local:2"], "--scheduler needs Dask distributed, which cannot be imported"),
])
def test_parallel_option_errors(stub, args, message):
    no_dask = stub.dir / "no_dask"
    (no_dask / "distributed").mkdir(parents=True)
    (no_dask / "distributed" / "__init__.py").write_text("raise ImportError('not here')\n")
    result = run(["-q", "-o", "out", *args, "-"], stub.dir, python_dir=STUB_DIR,
                 env={"PYTHONPATH": str(no_dask)}, stdin=stub_line(1) + "\n")
    assert result.returncode == 2, result.stderr
    assert message in result.stderr and "Traceback" not in result.stderr
