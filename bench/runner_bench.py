#!/usr/bin/python3
"""The job runner against this machine's own limit, interleaved, min/median/max.

    /usr/bin/python3 bench/runner_bench.py [--build-dir build] [--rounds 3] [--spills 2000]
                                           [--events 10,200] [--svg] [--dask] [--json FILE]
                                           [--scratch DIR]

For each spill size (--events: events per spill; the stream has --spills spills of 10 events,
or a twentieth as many of 200), the modes take turns within each round:
- limit N: N independent serial runners, each on 1/N of the stream (split at line ends), into
  separate directories, all at once: what the machine allows for N processes; and "one dir",
  the same runners into one directory;
- --jobs 8 and --jobs 0 (one worker per core), each beside the limit of its N;
- with --svg: --jobs 8 --svg beside the limit of 8 runners with --svg;
- with --dask: a real cluster (dask-scheduler, dask-worker --nworkers 8 --nthreads 1 on
  127.0.0.1) beside --jobs 8;
- floor N dirs and floor N one dir: N processes writing only the run's event files (as many,
  of the mean size, made and linked in as the export does; bench/directory_floor.cpp), into
  a directory each or into one: the file system adds one name to a directory at a time, so
  the latter is what no run into one output directory goes below.
Reported: wall time per mode, each mode's ratio to its reference per round (goals: --jobs 8 and
--jobs 0 at least 0.9 and 0.85 of their limits, --svg 0.8, Dask 0.8 of --jobs 8), the
runner process's own CPU time per spill (goal: under 50 us; all its threads, not its workers,
from getrusage as it exits), beyond that of a run over a one-spill stream and, from a run over
the stream's first half in each round, what a spill of the second half adds (a one-spill run
keeps all workers but one idle, so the first figure also holds what engaging them costs), and
apart from it each mode's start-up: wall and CPU time of that one-spill run. The default streams (4,000
spills of 10 events, 200 of 200, about 190 MB each) keep a run at --jobs 8 to about a second,
long beside its start-up; each run writes 3.6 GB of event files (the detector geometry is in
each), removed after it, which the page cache holds without throttling the writers. Each run
into one directory is also given as a ratio to the same runners into one directory, the limit
of a run that must put its files in one place. Streams and event files go under --scratch
(default: the temporary directory), whose file system is printed: on ext4 the one directory
costs 0.15 s of 0.6 s for 200-event spills; on tmpfs (--scratch /dev/shm) names cost little,
and what is left is the runner's own cost.
"""

import argparse
import contextlib
import json
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNER = os.path.join(REPO, "tools", "tavo_run_ev.py")
GENERATOR = os.path.join(REPO, "tools", "generate_spills.py")
PYTHON = "/usr/bin/python3"
CORES = len(os.sched_getaffinity(0))
# The runner in this interpreter, its own CPU time (its threads', not its children's) written
# to a file as it exits: to the microsecond, where /proc's counts are in ticks of 10 ms.
OWN_CPU = """
import atexit, os, resource, runpy, sys
def report(pid=os.getpid(), path=sys.argv.pop(1)):
    if os.getpid() == pid:
        usage = resource.getrusage(resource.RUSAGE_SELF)
        with open(path, "w") as f:
            f.write(repr(usage.ru_utime + usage.ru_stime))
atexit.register(report)
del sys.argv[0]
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def load():
    return "load %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count())


def start(python_dir, stream, out, mode):
    env = {k: v for k, v in os.environ.items() if not k.startswith("EV_")}
    # Standard error into a file: a pipe read only at the end would fill and stop the run.
    err = tempfile.TemporaryFile("w+")
    cpu = tempfile.NamedTemporaryFile("r", prefix="tavo_runner_cpu.")
    p = subprocess.Popen([PYTHON, "-c", OWN_CPU, cpu.name, RUNNER, "--python-dir", python_dir,
                          "-q", "--no-progress", "-o", out, *mode, stream], env=env,
                         stdout=subprocess.DEVNULL, stderr=err, text=True)
    p.err, p.cpu = err, cpu
    return p


def timed(python_dir, runs):
    """runs: [(stream, out, mode)] started at once; (wall s, CPU s of the first runner)."""
    for _, out, _ in runs:
        shutil.rmtree(out, ignore_errors=True)
    t0 = time.monotonic()
    procs = [start(python_dir, *r) for r in runs]
    for p in procs:
        p.wait()
    wall = time.monotonic() - t0
    cpu = float(procs[0].cpu.read() or 0)
    for p in procs:
        p.cpu.close()
        p.err.seek(0)
        err = p.err.read()
        p.err.close()
        if p.returncode != 0:
            sys.exit("runner_bench: a run failed:\n" + err)
    for _, out, _ in runs:   # the next mode's files go where these were, not beside them
        shutil.rmtree(out, ignore_errors=True)
    return wall, cpu


def split(stream, n, work):
    with open(stream, "rb") as f:
        lines = f.readlines()
    parts = []
    for i in range(n):
        path = os.path.join(work, "part%d-of-%d.jsonl" % (i, n))
        with open(path, "wb") as f:
            f.writelines(lines[i::n])
        parts.append(path)
    return parts, len(lines)


def mean_event_file(python_dir, stream, work):
    """The mean size of the event files that a serial run writes for `stream`."""
    out = os.path.join(work, "sizes")
    p = start(python_dir, stream, out, [])
    p.wait()
    p.cpu.close()
    p.err.seek(0)
    err = p.err.read()
    p.err.close()
    if p.returncode != 0:
        sys.exit("runner_bench: the run for the event files' size failed:\n" + err)
    sizes = [e.stat().st_size for e in os.scandir(out) if e.name.startswith("OSKEEvent_")]
    shutil.rmtree(out, ignore_errors=True)
    return sum(sizes) // max(len(sizes), 1)


def floor_time(tool, processes, files, size, work, layout):
    """Seconds that `processes` writers take for the run's event files alone (no export),
    into one directory or a directory each."""
    scratch = os.path.join(work, "floor")
    os.makedirs(scratch, exist_ok=True)
    done = subprocess.run([tool, str(processes), str(files), str(size), scratch, layout],
                          capture_output=True, text=True, check=True)
    return float(done.stdout)


def spread(values, fmt="%.2f"):
    return "/".join(fmt % v for v in (min(values), statistics.median(values), max(values)))


class Cluster:
    def __init__(self, work, workers):
        info = os.path.join(work, "scheduler.json")
        self.procs = [subprocess.Popen(["dask-scheduler", "--host", "127.0.0.1", "--port", "0",
                                        "--no-dashboard", "--scheduler-file", info],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                       start_new_session=True)]
        try:
            while not os.path.exists(info):
                if self.procs[0].poll() is not None:
                    sys.exit("runner_bench: dask-scheduler ended at its start")
                time.sleep(0.1)
            time.sleep(0.5)
            self.procs.append(subprocess.Popen(
                ["dask-worker", "--scheduler-file", info, "--nworkers", str(workers),
                 "--nthreads", "1", "--no-dashboard", "--local-directory",
                 os.path.join(work, "dw")],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True))
            with open(info) as f:
                self.address = json.load(f)["address"]
            from distributed import Client
            with Client(self.address, timeout=30) as c:
                c.wait_for_workers(workers, timeout=120)
        except BaseException:
            self.close()   # started in sessions of their own: nothing else would end them
            raise

    def close(self):
        for p in reversed(self.procs):
            with contextlib.suppress(ProcessLookupError):
                os.killpg(p.pid, signal.SIGTERM)
            p.wait()


def bench(python_dir, events, spills, args, work):
    stream = os.path.join(work, "stream-%d.jsonl" % events)
    subprocess.run([PYTHON, GENERATOR, "--seed", "7", "--spills", str(spills),
                    "--events-per-spill", str(events), "-o", stream], check=True)
    out = os.path.join(work, "out")
    modes = {}   # name: (runs, reference name)
    for n in sorted({8, CORES}):
        parts, _ = split(stream, n, work)
        modes["limit %d" % n] = ([(p, out + str(i), []) for i, p in enumerate(parts)], None)
        # The same into one directory, as a single run writes: what creating many files in
        # one directory at once allows.
        modes["limit %d one dir" % n] = ([(p, out, []) for p in parts], None)
    modes["--jobs 8"] = ([(stream, out, ["--jobs", "8"])], "limit 8")
    modes["--jobs 0 (%d)" % CORES] = ([(stream, out, ["--jobs", "0"])], "limit %d" % CORES)
    if args.svg:
        parts, _ = split(stream, 8, work)
        modes["limit 8 --svg"] = ([(p, out + str(i), ["--svg"]) for i, p in enumerate(parts)],
                                  None)
        modes["--jobs 8 --svg"] = ([(stream, out, ["--jobs", "8", "--svg"])], "limit 8 --svg")
    cluster = Cluster(work, 8) if args.dask else None
    if cluster:
        modes["dask 8 workers"] = ([(stream, out, ["--scheduler", cluster.address])],
                                   "--jobs 8")
    # The runner's fixed cost (start, probe, workers, cluster client) from a one-spill stream,
    # so that the CPU per spill is the part that grows with the stream.
    first = os.path.join(work, "first-%d.jsonl" % events)
    with open(stream, "rb") as f, open(first, "wb") as g:
        g.write(f.readline())
    startup = {name: [timed(python_dir, [(first, out, runs[0][2])]) for _ in range(3)]
               for name, (runs, _) in modes.items() if not name.startswith("limit")}
    # The first half of the stream, run in each round beside the whole: the CPU that the
    # second half adds is what a spill costs, where a one-spill run keeps most workers idle.
    half = os.path.join(work, "half-%d.jsonl" % events)
    halved = spills // 2
    with open(stream, "rb") as f, open(half, "wb") as g:
        g.writelines(f.readline() for _ in range(halved))
    halves = {name: [] for name in startup}
    # The floor of writing the event files alone, beside the runs: what a run that writes
    # them into one output directory cannot go below.
    floor_tool = os.path.join(os.path.dirname(python_dir), "bench", "tavo_bench_directory_floor")
    floors = {}
    if os.path.exists(floor_tool):
        size = mean_event_file(python_dir, first, work)
        for n in sorted({8, CORES}):
            for layout, label in (("separate", "floor %d dirs"), ("one", "floor %d one dir")):
                floors[label % n] = (n, layout, [])
    else:
        print("  (no %s: build it for the floors of writing the files alone)" % floor_tool)
    fixed = {name: statistics.median(cpu for _, cpu in runs) for name, runs in startup.items()}
    times = {name: [] for name in modes}
    cpus = {name: [] for name in modes}
    print("\n%d spills of %d events (%s)" % (spills, events, load()), flush=True)
    try:
        for r in range(args.rounds):
            for name, (runs, _) in modes.items():
                wall, cpu = timed(python_dir, runs)
                times[name].append(wall)
                cpus[name].append(cpu)
                print("  round %d %-18s %7.2f s" % (r + 1, name, wall), flush=True)
                if name in halves:
                    halves[name].append(timed(python_dir, [(half, out, runs[0][2])])[1])
            for name, (n, layout, walls) in floors.items():
                walls.append(floor_time(floor_tool, n, spills * events, size, work, layout))
                print("  round %d %-18s %7.2f s" % (r + 1, name, walls[-1]), flush=True)
    finally:
        if cluster:
            cluster.close()
        for name, (runs, _) in modes.items():
            for _, o, _ in runs:
                shutil.rmtree(o, ignore_errors=True)
    figures = {}
    print("  %-18s %-20s %-28s %-16s %s" % (
        "mode", "wall s min/med/max", "ratio to reference", "runner CPU per", "spill us,"))
    print("  %-18s %-20s %-28s %-16s %s" % ("", "", "", "beyond 1 spill", "2nd half"))
    for name, (runs, ref) in modes.items():
        ratios = [t_ref / t for t_ref, t in zip(times[ref], times[name])] if ref else []
        per_spill = [max(c - fixed[name], 0) / (spills - 1) * 1e6 for c in cpus[name]] \
            if name in fixed else []
        marginal = [max(c - h, 0) / (spills - halved) * 1e6
                    for c, h in zip(cpus[name], halves[name])] if name in halves else []
        one_dir = ref + " one dir" if ref and ref + " one dir" in times else None
        to_one_dir = [t_ref / t for t_ref, t in zip(times[one_dir], times[name])] \
            if one_dir else []
        figures[name] = {"wall_s": times[name], "ratio": ratios, "cpu_us_per_spill": per_spill,
                         "cpu_us_per_spill_2nd_half": marginal, "ratio_one_dir": to_one_dir}
        print("  %-18s %-20s %-28s %-16s %s" % (
            name, spread(times[name]),
            "%s (%s)" % (spread(ratios), ref) if ref else "-",
            spread(per_spill, "%.0f") if per_spill else "-",
            spread(marginal, "%.0f") if marginal else "-"))
        if to_one_dir:
            print("  %-18s %-20s %s" % ("", "", "%s (%s)" % (spread(to_one_dir), one_dir)))
    if floors:
        print("  the event files alone (%d of %d bytes, written as the export does):"
              % (spills * events, size))
        for name, (_, _, walls) in floors.items():
            print("  %-18s %-20s" % (name, spread(walls)))
            figures[name] = {"wall_s": walls}
    print("  start-up (one spill)  wall s min/med/max  runner CPU s min/med/max")
    for name, runs in startup.items():
        print("  %-21s %-20s %s" % (name, spread([w for w, _ in runs]),
                                    spread([c for _, c in runs])))
        figures[name]["startup"] = runs
    return figures


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--spills", type=int, default=4000, help="spills of 10 events")
    p.add_argument("--events", default="10,200")
    p.add_argument("--svg", action="store_true")
    p.add_argument("--dask", action="store_true")
    p.add_argument("--json")
    p.add_argument("--scratch", default=tempfile.gettempdir(),
                   help="where streams and event files go (default: %(default)s)")
    args = p.parse_args()
    if args.dask:   # before anything is started or generated
        try:
            import distributed  # noqa: F401
        except ImportError as e:
            sys.exit("runner_bench: --dask needs Dask distributed, which %s cannot import (%s); "
                     "run the benchmark with /usr/bin/python3" % (sys.executable, e))
    python_dir = os.path.abspath(os.path.join(args.build_dir, "python"))
    figures = {}
    with tempfile.TemporaryDirectory(prefix="tavo_runner_bench.", dir=args.scratch) as work:
        kind = subprocess.run(["findmnt", "-n", "-o", "FSTYPE", "--target", work],
                              capture_output=True, text=True)
        fs = (kind.stdout.split() or ["file system unknown"])[0]   # a mount stacked twice: 2 lines
        print("scratch %s (%s)" % (work, fs))
        figures["scratch"] = {"dir": args.scratch, "fs": fs}
        for events in (int(e) for e in args.events.split(",")):
            spills = args.spills if events <= 10 else max(args.spills * 10 // events, 16)
            figures[events] = bench(python_dir, events, spills, args, work)
    print("\n" + load())
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
