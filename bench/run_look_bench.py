#!/usr/bin/python3
"""Reading and drawing one event file (tavo_look svg's work), beside the export's own time
per event, in one interleaved run.

    /usr/bin/python3 bench/run_look_bench.py [--build-dir build] [--rounds 7]

The sample stream is exported once; the largest event file (about 110 KB, both helices) is
the input. Each round runs tavo_bench_look (floor, parser alone, read, render, thumbnail, and
all of them: what `tavo_look svg --thumbnails` does per event) and then tavo_bench_export's
BM_ExportEvent, so that both see the machine in the same state; each ratio is taken within
its round. Printed: min / median / max over the rounds.
  floor   the file's bytes read into memory and a picture's worth of bytes written
  peer    the XML parser alone over the same file (the least a DOM-based reader can do)
Goal: read + render <= 2 ms per event.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SAMPLE = os.path.join(REPO, "data", "sample_spills.jsonl")
RUNNER = os.path.join(REPO, "tools", "tavo_run_ev.py")
GEOMETRY_DIR = os.path.join(REPO, "data", "geometry")
DETECTOR_GEOMETRY = os.path.join(REPO, "data", "DetectorGeometry.heprep")
GOAL_S = 2e-3
SCALE = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def bench(command, env=None):
    out = subprocess.run(command + ["--benchmark_format=json"], capture_output=True, text=True,
                         env=env)
    if out.returncode != 0:
        sys.exit("run_look_bench: %s failed:\n%s" % (command[0], out.stderr))
    return {b["name"].split("/")[0]: b["real_time"] * SCALE[b["time_unit"]]
            for b in json.loads(out.stdout)["benchmarks"]}


def spread(values, fmt):
    return "  ".join(fmt(v) for v in (min(values), statistics.median(values), max(values)))


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    p.add_argument("--rounds", type=int, default=7)
    args = p.parse_args()
    build = os.path.abspath(args.build_dir)
    look = os.path.join(build, "bench", "tavo_bench_look")
    export = os.path.join(build, "bench", "tavo_bench_export")
    for binary in (look, export):
        if not os.path.exists(binary):
            sys.exit("run_look_bench: %s is not built (./setup)" % binary)

    out = tempfile.mkdtemp(prefix="tavo_look_bench.")
    try:
        done = subprocess.run(["/usr/bin/python3", RUNNER, "--quiet", "--no-progress",
                               "--python-dir", os.path.join(build, "python"),
                               "--output-dir", out, SAMPLE], capture_output=True, text=True)
        if done.returncode != 0:
            sys.exit("run_look_bench: exporting the sample failed:\n" + done.stderr)
        event = max((os.path.join(out, f) for f in os.listdir(out) if f.endswith(".heprep")),
                    key=os.path.getsize)
        event_name, event_kb = os.path.basename(event), os.path.getsize(event) / 1024
        env = dict(os.environ, EV_GEOM_HOME=GEOMETRY_DIR, EV_DETGEOM_FILE=DETECTOR_GEOMETRY)
        rounds = []
        for r in range(args.rounds):
            times = bench([look, event, "--benchmark_min_time=0.3"])
            times.update(bench([export, "--benchmark_filter=^BM_ExportEvent(/|$)"], env=env))
            rounds.append(times)
            sys.stderr.write("\rround %d of %d" % (r + 1, args.rounds))
        sys.stderr.write("\n")
    finally:
        shutil.rmtree(out, ignore_errors=True)

    def column(name):
        return [t[name] for t in rounds]

    def ratio(a, b):
        return [t[a] / t[b] for t in rounds]

    us = lambda v: "%8.0f us" % (v * 1e6)
    x = lambda v: "%7.2f" % v
    both = column("BM_ReadAndRender")
    print("One event file, %s (%.0f KB), %d rounds: min / median / max"
          % (event_name, event_kb, args.rounds))
    print("  read + render       %s   (goal <= %.0f ms: %s)" % (
        spread(both, us), GOAL_S * 1e3, "met" if statistics.median(both) <= GOAL_S else "NOT met"))
    print("    read              %s" % spread(column("BM_Read"), us))
    print("    render            %s" % spread(column("BM_Render"), us))
    print("    thumbnail         %s" % spread(column("BM_Thumbnail"), us))
    print("  floor               %s" % spread(column("BM_Floor"), us))
    print("  peer (parser alone) %s" % spread(column("BM_ParseOnly"), us))
    print("  export of one event %s   (tavo_bench_export BM_ExportEvent)"
          % spread(column("BM_ExportEvent"), us))
    print("Ratios within each round")
    print("  read+render / floor  %s" % spread(ratio("BM_ReadAndRender", "BM_Floor"), x))
    print("  read / peer          %s" % spread(ratio("BM_Read", "BM_ParseOnly"), x))
    print("  read+render / export %s" % spread(ratio("BM_ReadAndRender", "BM_ExportEvent"), x))


if __name__ == "__main__":
    main()
