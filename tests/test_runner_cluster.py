"""The runner on a real Dask cluster (dask-scheduler and dask-worker on 127.0.0.1), a Ctrl-C
during a Dask run, a worker that dies under it, and the live page started for a run."""

import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

from tavo_testing import RUNNER
from test_end_to_end import PYTHON_DIR, built, clean_env  # noqa: F401
from test_runner import (STUB_DIR, log_lines, mixed_stream, run, runner,  # noqa: F401
                         serial_run, stub_line, tree, wait_for, work_dirs)

DASK_BIN = Path("/usr/bin")


@pytest.fixture
def cluster(tmp_path):
    """A scheduler and two single-threaded workers on 127.0.0.1; yields the address. The
    stub module logs into stub.log, there as here."""
    pytest.importorskip("distributed")
    info = tmp_path / "scheduler.json"
    env = clean_env()
    env.update(TMPDIR=str(tmp_path), STUB_LOG=str(tmp_path / "stub.log"))
    procs = [subprocess.Popen([str(DASK_BIN / "dask-scheduler"), "--host", "127.0.0.1",
                               "--port", "0", "--no-dashboard", "--scheduler-file", str(info)],
                              env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              start_new_session=True)]
    try:
        wait_for(info.exists, "the scheduler")
        procs.append(subprocess.Popen(
            [str(DASK_BIN / "dask-worker"), "--scheduler-file", str(info), "--nworkers", "2",
             "--nthreads", "1", "--no-dashboard", "--local-directory", str(tmp_path / "dw")],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            start_new_session=True))
        address = json.loads(info.read_text())["address"]
        from distributed import Client
        with Client(address, timeout=30) as client:
            client.wait_for_workers(2, timeout=60)
        yield address
    finally:
        for p in reversed(procs):
            os.killpg(p.pid, signal.SIGTERM)
        for p in reversed(procs):
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait()


def test_a_real_cluster_equals_a_serial_run(serial_run, mixed_stream, tmp_path, cluster):
    serial, files = serial_run
    result = run(["-o", str(tmp_path / "out"), "--scheduler", cluster, str(mixed_stream)],
                 tmp_path, env={"TMPDIR": str(tmp_path)})
    assert result.returncode == 1, result.stderr
    assert tree(tmp_path / "out") == files
    assert result.stdout == serial.stdout
    # Word for word up to the summary's own lines: no note of Dask's (a version mismatch
    # it believed it saw, say) among the run's messages.
    before = result.stderr.split("files")[0]
    assert before == serial.stderr.split("files")[0]
    assert "summary" in before


def test_a_dead_dask_worker_is_reported_and_its_spills_run_elsewhere(tmp_path, cluster):
    log = tmp_path / "stub.log"
    lines = [stub_line(n, stub={"sleep": 0.4, "write": ["OSKEEvent_1_%d_0.heprep" % n]})
             for n in range(1, 13)]
    (tmp_path / "s.jsonl").write_text("\n".join(lines) + "\n")
    p = runner(["-q", "-o", "out", "--scheduler", cluster, "s.jsonl"], tmp_path,
               python_dir=STUB_DIR, env={"STUB_LOG": str(log)}, stdout=subprocess.PIPE,
               stderr=subprocess.PIPE)
    wait_for(lambda: any(l.startswith("process") for l in log_lines(log)), "a spill")
    victim = int(next(l for l in log_lines(log) if l.startswith("process")).split()[1])
    os.kill(victim, signal.SIGKILL)
    out, err = p.communicate(timeout=120)
    assert p.returncode == 0, err
    assert re.search(r"the Dask worker tcp://127\.0\.0\.1:\d+ left the cluster while lines "
                     r"from \d+ were under way; its spills run again on the others", err)
    assert sorted(os.listdir(tmp_path / "out")) == sorted(
        "OSKEEvent_1_%d_0.heprep" % n for n in range(1, 13))


def test_a_batch_that_kills_its_workers_fails_its_lines_and_the_run_ends(tmp_path, cluster):
    """The scheduler gives up on a task whose workers die under it: it sends no results, and
    its lines fail, saying so, instead of a run that waits for ever."""
    lines = [stub_line(1), stub_line(2, stub={"exit": 3}), stub_line(3)]
    (tmp_path / "s.jsonl").write_text("\n".join(lines) + "\n")
    result = run(["-q", "-o", "out", "--scheduler", cluster, "s.jsonl"], tmp_path,
                 python_dir=STUB_DIR, env={"STUB_LOG": str(tmp_path / "stub.log")})
    assert result.returncode == 1, result.stderr
    for n in (1, 2, 3):   # one batch
        assert "s.jsonl:%d: the task failed on the cluster: it ended without results (its " \
               "workers died under it, or their logs say why)\n" % n in result.stderr
    assert re.search(r"failures\s+3 \(lines 1, 2, 3\)\n", result.stderr)


def test_results_come_by_the_runner_s_pipe_or_else_by_the_topic(tmp_path, monkeypatch):
    """A worker on the runner's machine writes each batch's results down the runner's pipe
    (inline when one write holds them, else in a file beside it); one that cannot open the
    pipe sends them by the run's topic. The runner reads them back whole and in the order
    sent, and takes the files."""
    import types
    sys.path.insert(0, str(RUNNER.parent))
    from tavo_run import dask_cluster, dask_tasks
    published = []
    monkeypatch.setattr(dask_tasks, "publisher", lambda run_id: types.SimpleNamespace(
        put=published.append))
    dask_tasks.send("r", str(tmp_path), "k0", b"no pipe")
    assert published == [("k0", b"no pipe")]
    pipe = tmp_path / dask_tasks.RESULTS_PIPE
    os.mkfifo(pipe)
    reader = os.open(pipe, os.O_RDWR)
    sent = [("k%d" % n, bytes([n]) * size) for n, size in
            enumerate([0, 10, 4000, 4090, 5000, 70000] + [3000] * 12, 1)]
    for key, data in sent:
        dask_tasks.send("r", str(tmp_path), key, data)
    assert len(published) == 1
    os.write(reader, b"\n")   # as the runner wakes its reader at the end
    events = []
    here = types.SimpleNamespace(pipe=reader, space=types.SimpleNamespace(path=str(tmp_path)),
                                 events=types.SimpleNamespace(put=events.append))
    here.closed = False

    def put(event):
        events.append(event)
        here.closed = len(events) == len(sent)
    here.events.put = put
    here._file_results = lambda key: dask_cluster.DaskCluster._file_results(here, key)
    dask_cluster.DaskCluster._read_pipe(here)
    os.close(reader)
    assert events == sent
    assert sorted(os.listdir(tmp_path)) == [dask_tasks.RESULTS_PIPE]   # the files taken


def test_runs_leave_the_scheduler_one_copy_of_the_package(tmp_path, cluster):
    """The scheduler hands its worker plugins to every worker that joins: one per run would
    grow without end on a cluster that stays up."""
    (tmp_path / "s.jsonl").write_text(stub_line(1) + "\n")
    for out in ("out1", "out2"):
        result = run(["-q", "-o", out, "--scheduler", cluster, "s.jsonl"], tmp_path,
                     python_dir=STUB_DIR, env={"STUB_LOG": str(tmp_path / "stub.log")})
        assert result.returncode == 0, result.stderr
    from distributed import Client
    with Client(cluster, timeout=30) as client:
        plugins = client.run_on_scheduler(lambda dask_scheduler: list(
            dask_scheduler.worker_plugins))
    assert len([p for p in plugins if "tavo_run" in p]) == 1, plugins


def test_workers_that_stay_up_run_each_run_s_own_code(tmp_path, cluster):
    """Runs from two copies of the runner in turn, told apart by a mark in one of the
    package's modules, each with a module directory that holds its package too (as the
    build's does): after each run the workers hold that run's."""
    (tmp_path / "s.jsonl").write_text(stub_line(1) + "\n")
    repo = Path(__file__).resolve().parent.parent
    from distributed import Client
    for n, mark in enumerate(("first", "second", "first")):
        copy = tmp_path / mark
        if not copy.exists():
            shutil.copytree(repo / "tools" / "tavo_run", copy / "tools" / "tavo_run",
                            ignore=shutil.ignore_patterns("__pycache__"))
            shutil.copy(repo / "tools" / "tavo_run_ev.py", copy / "tools")
            (copy / "data").symlink_to(repo / "data")
            with open(copy / "tools" / "tavo_run" / "export.py", "a") as f:
                f.write("\nRUN_MARK = %r\n" % mark)
            (copy / "py").mkdir()
            for stub in STUB_DIR.iterdir():
                (copy / "py" / stub.name).symlink_to(stub)
            (copy / "py" / "tavo_run").symlink_to(copy / "tools" / "tavo_run")
        env = clean_env()
        env.update(STUB_LOG=str(tmp_path / "stub.log"))
        done = subprocess.run([sys.executable, str(copy / "tools" / "tavo_run_ev.py"),
                               "--python-dir", str(copy / "py"), "-q", "-o", "out-%d" % n,
                               "--scheduler", cluster, "s.jsonl"], cwd=tmp_path, env=env,
                              capture_output=True, text=True, timeout=300)
        assert done.returncode == 0, done.stderr
        # What each worker's next batch would run: a worker that ran none of this run's
        # has not imported the export yet.
        with Client(cluster, timeout=30) as client:
            marks = client.run(
                lambda: getattr(__import__("tavo_run.export").export, "RUN_MARK", None))
        assert set(marks.values()) == {mark}, (n, marks)


def test_workers_that_hold_another_build_of_the_module_refuse_the_run(tmp_path, cluster):
    """A native module cannot be loaded twice in one process: workers that hold one from
    another module directory stop the run with a usage error, not run the old build."""
    (tmp_path / "s.jsonl").write_text(stub_line(1) + "\n")
    for name in ("a", "b"):
        shutil.copytree(STUB_DIR, tmp_path / name)
    from distributed import Client

    def hold(directory):
        sys.path.insert(0, directory)
        import _ReduceCppEVExport
        return _ReduceCppEVExport.__file__
    with Client(cluster, timeout=30) as client:
        client.run(hold, str(tmp_path / "a"))
    env = {"STUB_LOG": str(tmp_path / "stub.log")}
    refused = run(["-q", "-o", "out-b", "--scheduler", cluster, "s.jsonl"], tmp_path,
                  python_dir=tmp_path / "b", env=env)
    assert refused.returncode == 2, refused.stderr
    assert "a worker holds _ReduceCppEVExport from %s (it stayed up from an earlier run), " \
           "not the one in %s" % (tmp_path / "a", tmp_path / "b") in refused.stderr
    assert "restart the workers" in refused.stderr
    same = run(["-q", "-o", "out-a", "--scheduler", cluster, "s.jsonl"], tmp_path,
               python_dir=tmp_path / "a", env=env)
    assert same.returncode == 0, same.stderr


def test_ctrl_c_during_a_dask_run_gives_the_summary(tmp_path):
    pytest.importorskip("distributed")
    log = tmp_path / "stub.log"
    lines = [stub_line(n, stub={"sleep": 0.3, "write": ["OSKEEvent_1_%d_0.heprep" % n]})
             for n in range(1, 61)]
    (tmp_path / "s.jsonl").write_text("\n".join(lines) + "\n")
    p = runner(["-q", "-o", "out", "--scheduler", "local:2", "s.jsonl"], tmp_path,
               python_dir=STUB_DIR, env={"STUB_LOG": str(log), "TMPDIR": str(tmp_path)},
               stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    wait_for(lambda: len([l for l in log_lines(log) if l.startswith("process")]) >= 3, "spills")
    os.killpg(p.pid, signal.SIGINT)        # as a terminal sends it: to every process of the job
    out, err = p.communicate(timeout=120)
    assert p.returncode == 130, err
    assert "tavo_run_ev: interrupted\n" in err and "Traceback" not in err
    written = len(os.listdir(tmp_path / "out"))
    assert 3 <= written < 60 and re.search(r"events written\s+%d\n" % written, err)
    assert work_dirs(tmp_path) == []


LIVE_STAND_IN = """#!%s
import signal, sys, time
args = sys.argv[1:]
if args[:1] == ["--help"] or args[1:2] == ["--help"]:
    print("usage: tavo_look live DIR"); sys.exit(0)
port = args[args.index("--port") + 1]
bind = args[args.index("--bind") + 1] if "--bind" in args else "127.0.0.1"
open(%r, "w").write(" ".join(args))
print("http://%%s:%%s/" %% (bind, port), flush=True)
signal.signal(signal.SIGTERM, lambda *a: sys.exit(0))
while True:
    time.sleep(0.1)
"""


def test_live_starts_the_page_for_the_run_and_says_its_address(tmp_path):
    python = tmp_path / "build" / "python"
    python.mkdir(parents=True)
    (python / "_ReduceCppEVExport.py").symlink_to(STUB_DIR / "_ReduceCppEVExport.py")
    tools = tmp_path / "build" / "tools"
    tools.mkdir()
    seen = tmp_path / "live-args"
    (tools / "tavo-look").write_text(LIVE_STAND_IN % (sys.executable, str(seen)))
    (tools / "tavo-look").chmod(0o755)
    result = run(["-q", "-o", "out", "--live", "0.0.0.0:8123", "-"], tmp_path,
                 python_dir=python, stdin=stub_line(1) + "\n")
    assert result.returncode == 0, result.stderr
    assert result.stderr.startswith("tavo_run_ev: live page: http://0.0.0.0:8123/\n")
    assert seen.read_text().startswith("live %s --port 8123" % (tmp_path / "out")) or \
        "--bind 0.0.0.0" in seen.read_text()
    # A tavo-look without the live command.
    (tools / "tavo-look").write_text("#!/bin/sh\necho 'usage: tavo-look svg|list|web'; exit 2\n")
    result = run(["-q", "-o", "out2", "--live", "8123", "-"], tmp_path, python_dir=python,
                 stdin=stub_line(1) + "\n")
    assert result.returncode == 2
    assert "--live needs %s live, which this tavo-look does not have" % (tools / "tavo-look") \
        in result.stderr
    assert not (tmp_path / "out2").exists()


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def test_live_page_of_the_real_tavo_look_follows_the_run(built, tmp_path):
    """The runner's --live with the built tavo_look: the page's feed tells each event file as
    the run writes it, and the page goes when the run ends."""
    import urllib.request
    from test_end_to_end import SAMPLE
    port = free_port()
    p = runner(["-q", "-o", "out", "--live", "127.0.0.1:%d" % port, "-"], tmp_path,
               stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        p.stdin.write(SAMPLE.read_text().splitlines()[1] + "\n")   # spill 2
        p.stdin.flush()
        first = p.stderr.readline()
        assert first == "tavo_run_ev: live page: http://127.0.0.1:%d/\n" % port
        # The event is in the feed's first state when it was written before the feed began.
        with urllib.request.urlopen(first.split(": ")[-1].strip() + "live/stream",
                                    timeout=20) as feed:
            while True:
                line = feed.readline().decode()
                assert line, "the feed ended before the event came"
                if line.startswith("data: ") and "OSKEEvent_4021_2_0.heprep" in line:
                    break
        p.stdin.close()
        err = p.stderr.read()
        assert p.wait(30) == 0, err
    finally:
        if p.poll() is None:
            p.kill()
            p.wait()
    assert (tmp_path / "out" / "OSKEEvent_4021_2_0.heprep").exists()
    with pytest.raises(OSError):   # the page ended with the run
        urllib.request.urlopen("http://127.0.0.1:%d/" % port, timeout=5)
