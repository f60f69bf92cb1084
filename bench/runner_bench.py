#!/usr/bin/python3
"""The job runner over a 10,000-event stream, serial and in parallel, and its own cost per spill
as the output directory fills.

    /usr/bin/python3 bench/runner_bench.py [--build-dir build] [--rounds 3] [--spills 1000]
                                           [--events-per-spill 10] [--json FILE]

1. Scale-out: the stream (generated: --spills spills of --events-per-spill events) through the
   runner in its default buffered mode, serially, with --jobs 2, 4, 8 and 0 (one per core),
   and with --scheduler local:4. The modes take turns within each round, so a change of the
   machine's load hits them alike; each run writes into a fresh directory. Reported per mode:
   wall time and CPU time (user + system of the runner and every process it waited for, min /
   median / max over the rounds), CPU use (CPU time / wall time) and the speed-up, the median
   of each round's serial time over the mode's time.
2. The runner's own cost per spill, in this process: one module instance exports the stream
   into one directory, which ends with spills x events files; for every spill the time of
   the runner's work around process() (parsing, looking at the event file names, redirection,
   clean-up) is taken as the spill's time less that of process(). Reported: the median of the
   first and of the last 100 spills and their ratio (goal: at most 1), beside the cost of one
   scan of the full directory, which the runner made twice per spill before.
The machine's load (os.getloadavg) is printed before and after each part.
"""

import argparse
import json
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNER = os.path.join(REPO, "tools", "tavo_run_ev.py")
GENERATOR = os.path.join(REPO, "tools", "generate_spills.py")
PYTHON = "/usr/bin/python3"


def load():
    return "load average %.1f %.1f %.1f on %d cores" % (*os.getloadavg(), os.cpu_count())


def children_cpu():
    r = resource.getrusage(resource.RUSAGE_CHILDREN)
    return r.ru_utime + r.ru_stime


def run_runner(python_dir, stream, out, mode):
    env = {k: v for k, v in os.environ.items() if not k.startswith("EV_")}
    cpu0, t0 = children_cpu(), time.monotonic()
    done = subprocess.run([PYTHON, RUNNER, "--python-dir", python_dir, "-q", "--no-progress",
                           "-o", out, *mode, stream], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.PIPE, text=True)
    wall, cpu = time.monotonic() - t0, children_cpu() - cpu0
    if done.returncode != 0:
        sys.exit("runner_bench: %s failed:\n%s" % (" ".join(mode) or "serial", done.stderr))
    return wall, cpu


def spread(values, fmt="%.2f"):
    return "/".join(fmt % v for v in (min(values), statistics.median(values), max(values)))


def scale_out(python_dir, stream, rounds, work):
    modes = [("serial", []), ("--jobs 2", ["--jobs", "2"]), ("--jobs 4", ["--jobs", "4"]),
             ("--jobs 8", ["--jobs", "8"]), ("--jobs 0 (%d)" % len(os.sched_getaffinity(0)),
                                              ["--jobs", "0"]),
             ("--scheduler local:4", ["--scheduler", "local:4"])]
    times = {name: [] for name, _ in modes}
    print("scale-out over %s (%s)" % (os.path.basename(stream), load()), flush=True)
    for r in range(rounds):
        for name, mode in modes:
            out = os.path.join(work, "out")
            shutil.rmtree(out, ignore_errors=True)
            wall, cpu = run_runner(python_dir, stream, out, mode)
            times[name].append((wall, cpu))
            print("  round %d %-22s wall %7.2f s  cpu %7.2f s  (%s)" % (r + 1, name, wall, cpu,
                                                                      load()), flush=True)
    shutil.rmtree(os.path.join(work, "out"), ignore_errors=True)
    serial = [w for w, _ in times["serial"]]
    figures = {}
    print("\n  %-22s %-22s %-22s %-9s %s" % ("mode", "wall s min/med/max", "cpu s min/med/max",
                                            "cpu use", "speed-up min/med/max"))
    for name, _ in modes:
        walls = [w for w, _ in times[name]]
        cpus = [c for _, c in times[name]]
        speedups = [s / w for s, w in zip(serial, walls)]
        figures[name] = {"wall_s": walls, "cpu_s": cpus, "speedup": speedups}
        print("  %-22s %-22s %-22s %-9.2f %s" % (name, spread(walls), spread(cpus),
                                               statistics.median(cpus) / statistics.median(walls),
                                               spread(speedups)))
    return figures


def own_cost(python_dir, stream, work):
    """Per spill, the runner's time less process()'s, as one directory fills."""
    sys.path.insert(0, os.path.join(REPO, "tools"))
    import tavo_run_ev as runner

    out = os.path.join(work, "own")
    os.makedirs(out)
    os.environ.update(EV_DEST_DIR=out, EV_GEOM_HOME=os.path.join(REPO, "data", "geometry"),
                      EV_DETGEOM_FILE=os.path.join(REPO, "data", "DetectorGeometry.heprep"))
    cards = {"EVOnlineSpillStep": 1, "EVBufferedOutput": True}
    settings = runner.ExportSettings(cards, out, python_dir, hide_stdout=True,
                                     hold_stdout=False, hold_stderr=True)
    costs = []
    print("\nthe runner's own cost per spill (%s)" % load(), flush=True)
    with runner.SpillExporter(settings) as exporter:
        reducer = exporter.reducer
        inside = []

        class Timed:
            def process(self, spill):
                t = time.perf_counter()
                try:
                    return reducer.process(spill)
                finally:
                    inside.append(time.perf_counter() - t)

        exporter.reducer = Timed()
        with open(stream, encoding="utf-8") as f:
            for number, line in enumerate(f, 1):
                t = time.perf_counter()
                result = exporter.export(number, line, "bench:%d" % number)
                spent = time.perf_counter() - t
                if result.error:
                    sys.exit("runner_bench: " + result.error)
                costs.append(spent - inside[-1])
        exporter.reducer = reducer
    files = len(os.listdir(out))
    t = time.perf_counter()
    with os.scandir(out) as entries:
        for entry in entries:
            entry.stat()
    scan = time.perf_counter() - t
    shutil.rmtree(out)
    first, last = costs[:100], costs[-100:]
    ratio = statistics.median(last) / statistics.median(first)
    print("  %d spills, %d files at the end" % (len(costs), files))
    print("  first 100 spills: %s ms per spill (min/median/max)" % spread(
        [c * 1e3 for c in first], "%.3f"))
    print("  last 100 spills:  %s ms per spill" % spread([c * 1e3 for c in last], "%.3f"))
    print("  last / first (medians): %.2f (goal: at most 1)" % ratio)
    print("  one scan of the full directory, for comparison: %.2f ms" % (scan * 1e3))
    return {"first_ms": [c * 1e3 for c in first], "last_ms": [c * 1e3 for c in last],
            "ratio": ratio, "files": files, "scan_ms": scan * 1e3}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    p.add_argument("--rounds", type=int, default=3)
    p.add_argument("--spills", type=int, default=1000)
    p.add_argument("--events-per-spill", type=int, default=10)
    p.add_argument("--json", help="also write the figures to this file")
    args = p.parse_args()
    python_dir = os.path.abspath(os.path.join(args.build_dir, "python"))
    with tempfile.TemporaryDirectory(prefix="tavo_runner_bench.") as work:
        stream = os.path.join(work, "stream.jsonl")
        subprocess.run([PYTHON, GENERATOR, "--seed", "7", "--spills", str(args.spills),
                        "--events-per-spill", str(args.events_per_spill), "-o", stream],
                       check=True)
        figures = {"scale_out": scale_out(python_dir, stream, args.rounds, work),
                   "own_cost": own_cost(python_dir, stream, work), "load_after": load()}
    print("\n" + load())
    if args.json:
        with open(args.json, "w") as f:
            json.dump(figures, f, indent=1)


if __name__ == "__main__":
    main()
