#!/usr/bin/python3
"""Throughput, stage times, floor and peak memory of the event export on the sample geometry.

    /usr/bin/python3 bench/run_bench.py [--build-dir build] [--sizes 10,100,1000] [--json FILE]

1. Throughput: a spill of 100 events (the sample stream's events, repeated) through Python
   `process` with dict input, exported into a temporary directory; events per second. Each
   round is followed by a run of the C++ floor, and the ratio is the median of the rounds'.
   The same spill marked as a non-physics spill is converted but not exported: the time of
   the conversion as Python sees it (dict to JSON text to Data and back).
2. Stages: the C++ benchmark tavo_bench_export (conversion, reading, data file, geometry
   build, helices, joining) and the floor: writing the two files of each event's export with
   one write() per line and nothing else.
3. The ratio of the time per exported event through `process` to the floor per event.
4. Peak memory (ru_maxrss) of a fresh interpreter per spill size, before and after `process`.
"""

import argparse
import copy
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
SAMPLE = os.path.join(REPO, "data", "sample_spills.jsonl")
GEOMETRY_DIR = os.path.join(REPO, "data", "geometry")
DETECTOR_GEOMETRY = os.path.join(REPO, "data", "DetectorGeometry.heprep")
THROUGHPUT_EVENTS = 100
GOAL = 1.5


def make_spill(n_events, stream=SAMPLE):
    """The first spill of the stream with n events drawn in turn from every spill's events
    (the C++ benchmark builds its spill the same way)."""
    docs = [json.loads(l) for l in open(stream, encoding="utf-8") if l.strip()]
    pool = [ev for d in docs for ev in (d.get("recon_events") or []) if ev is not None]
    if not pool:
        sys.exit("run_bench: %s holds no event" % stream)
    spill = dict(docs[0])
    spill["daq_event_type"] = "physics_event"
    spill["spill_number"] = spill.get("spill_number") or 1
    spill["recon_events"] = [copy.deepcopy(pool[i % len(pool)]) for i in range(n_events)]
    return spill


def setup_export(python_dir):
    """Imports the module and prepares a private working and output directory; returns
    (reducer class, working directory)."""
    sys.path.insert(0, python_dir)
    import _ReduceCppEVExport
    work = tempfile.mkdtemp(prefix="tavo_bench.")
    os.makedirs(os.path.join(work, "out"))
    os.environ.update(EV_DEST_DIR=os.path.join(work, "out"), EV_GEOM_HOME=GEOMETRY_DIR,
                      EV_DETGEOM_FILE=DETECTOR_GEOMETRY)
    os.chdir(work)
    return _ReduceCppEVExport.ReduceCppEVExport, work


class StdoutToNull:
    """The export's progress lines (standard output) and spill lines (standard error) would
    otherwise cost terminal time in the measurement."""

    def __enter__(self):
        sys.stdout.flush()
        sys.stderr.flush()
        self.saved = [os.dup(1), os.dup(2)]
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.dup2(null, 2)
        os.close(null)

    def __exit__(self, *exc):
        import ctypes
        ctypes.CDLL(None).fflush(None)
        for fd, saved in ((1, self.saved[0]), (2, self.saved[1])):
            os.dup2(saved, fd)
            os.close(saved)


def best_time(fn, repeat):
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t0)
    return min(times)


def throughput(python_dir, build_dir, rounds):
    """Rounds of: one 100-event spill through process(), then the C++ floor of the same
    spill's files. Pairing them keeps the ratio clear of the file system's drifting load."""
    reducer_class, work = setup_export(python_dir)
    try:
        reducer = reducer_class()
        reducer.birth(json.dumps({"EVOnlineSpillStep": 1}))
        spill = make_spill(THROUGHPUT_EVENTS)
        skipped = dict(spill, daq_event_type="calibration")
        spills, floors, converts = [], [], []
        with StdoutToNull():
            reducer.process(spill)  # warm: module imports, file system caches
        for _ in range(rounds):
            with StdoutToNull():
                spills.append(best_time(lambda: reducer.process(spill), 1))
                converts.append(best_time(lambda: reducer.process(skipped), 1))
            floors.append(cpp_stages(build_dir, 0, "BM_WriteFloor")["BM_WriteFloor"])
        t_dumps = best_time(lambda: json.dumps(spill), rounds)
        written = len(os.listdir(os.path.join(work, "out")))
        if written != THROUGHPUT_EVENTS:
            sys.exit("run_bench: the export wrote %d files for %d events" % (written, THROUGHPUT_EVENTS))
        reducer.death()
        ratios = [t / THROUGHPUT_EVENTS / f for t, f in zip(spills, floors)]
        return {"spill_s": statistics.median(spills), "spill_s_all": spills,
                "floor_s_all": floors, "ratio": statistics.median(ratios), "ratios": ratios,
                "convert_s": statistics.median(converts), "json_dumps_s": t_dumps,
                "events": THROUGHPUT_EVENTS}
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)


def memory_child(python_dir, n):
    """Runs in a fresh interpreter: peak resident memory around one process() of n events."""
    reducer_class, work = setup_export(python_dir)
    kb = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    try:
        reducer = reducer_class()
        reducer.birth(json.dumps({"EVOnlineSpillStep": 1}))
        with StdoutToNull():
            reducer.process(make_spill(1))  # one-time costs: imports, first export
        warm = kb()
        spill = make_spill(n)
        with_input = kb()
        with StdoutToNull():
            # Converted but not exported: what the conversion alone needs at its peak.
            reducer.process(dict(spill, daq_event_type="calibration"))
            converted = kb()
            reducer.process(spill)
        peak = kb()
        print(json.dumps({"events": n, "warm_kb": warm, "input_kb": with_input,
                          "convert_kb": converted, "peak_kb": peak}))
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)


def memory(python_dir, sizes):
    rows = []
    for n in sizes:
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--python-dir", python_dir,
                              "--memory-child", str(n)], capture_output=True, text=True, check=True)
        rows.append(json.loads(out.stdout.strip().splitlines()[-1]))
    return rows


def cpp_stages(build_dir, min_time, only=None):
    binary = os.path.join(build_dir, "bench", "tavo_bench_export")
    if not os.path.exists(binary):
        sys.exit("run_bench: %s is not built (cmake -DTAVO_BUILD_BENCH=ON)" % binary)
    env = dict(os.environ, EV_GEOM_HOME=GEOMETRY_DIR, EV_DETGEOM_FILE=DETECTOR_GEOMETRY)
    command = [binary, "--benchmark_format=json"]
    if min_time:
        command.append("--benchmark_min_time=%g" % min_time)
    if only:
        command.append("--benchmark_filter=%s" % only)
    out = subprocess.run(command, capture_output=True, text=True, check=True, env=env)
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    stages = {}
    for b in json.loads(out.stdout)["benchmarks"]:
        name = b["name"].split("/")[0]  # without "/iterations:N"
        stages[name] = b["real_time"] * scale[b["time_unit"]]
        for counter in ("lines_per_event", "export_us", "floor_us", "ratio"):
            if counter in b:
                stages["%s.%s" % (name, counter)] = b[counter]
    return stages


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    p.add_argument("--python-dir", help="default: BUILD_DIR/python")
    p.add_argument("--sizes", default="10,100,1000")
    p.add_argument("--rounds", type=int, default=5, help="spill and floor pairs")
    p.add_argument("--min-time", type=float, default=0.5, help="seconds per C++ benchmark")
    p.add_argument("--json", help="also write the figures to this file")
    p.add_argument("--memory-child", type=int, help=argparse.SUPPRESS)
    args = p.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    python_dir = os.path.abspath(args.python_dir or os.path.join(args.build_dir, "python"))
    if args.memory_child is not None:
        memory_child(python_dir, args.memory_child)
        return 0

    tp = throughput(python_dir, args.build_dir, args.rounds)
    st = cpp_stages(os.path.abspath(args.build_dir), args.min_time)
    mem = memory(python_dir, [int(s) for s in args.sizes.split(",")])

    n = tp["events"]
    per_event = tp["spill_s"] / n
    floor = statistics.median(tp["floor_s_all"])
    ratio = tp["ratio"]
    us = lambda s: "%9.1f us" % (s * 1e6)
    print("Throughput (%d-event spill through process(dict), median of %d)" % (n, args.rounds))
    print("  spill                  %s   %.0f events/s" % (us(tp["spill_s"]), n / tp["spill_s"]))
    print("  per exported event     %s" % us(per_event))
    print("  conversion via Python  %s   per spill (not exported), json.dumps alone %s"
          % (us(tp["convert_s"]), us(tp["json_dumps_s"]).strip()))
    print("Stages (C++, %s)" % "tavo_bench_export")
    print("  parse JSON text        %s   per spill of 100" % us(st["BM_ParseSpillText"]))
    print("  convert to Data        %s   per spill of 100" % us(st["BM_ConvertSpill"]))
    print("  read one event         %s" % us(st["BM_ReadEvents"]))
    print("  export one event       %s   (all of the below)" % us(st["BM_ExportEvent"]))
    print("    data file            %s   (no helix, no join, less geometry)"
          % us(st["BM_ExportEventNoHelixNoJoin"] - st["BM_GeometryBuild"]))
    print("    geometry build       %s" % us(st["BM_GeometryBuild"]))
    print("    helices              %s   (with less without)"
          % us(st["BM_ExportEvent"] - st["BM_ExportEventNoHelix"]))
    print("    joining              %s" % us(st["BM_Concatenate"]))
    print("Floor: the two files of one event, one write() per line (%.0f lines)"
          % st["BM_WriteFloor.lines_per_event"])
    print("  per event              %s   (median of the rounds; %s in the stage run)"
          % (us(floor), us(st["BM_WriteFloor"]).strip()))
    print("Ratio to the floor per exported event (goal <= %.1f)" % GOAL)
    print("  through process(dict)  %.2f   (rounds: %s)"
          % (ratio, " ".join("%.2f" % r for r in tp["ratios"])))
    print("  C++ export alone       %.2f   (export and floor of each event in turn: %.0f us / %.0f us)"
          % (st["BM_ExportVsFloor.ratio"], st["BM_ExportVsFloor.export_us"],
             st["BM_ExportVsFloor.floor_us"]))
    print("Peak memory (ru_maxrss in MB, a fresh interpreter per size): after one warm-up export,")
    print("with the spill dict built, after converting it (not exported), after exporting it")
    print("  events     warm   +input  convert   export   added by conversion / by export")
    for m in mem:
        mb = lambda k: m[k] / 1024.0
        print("  %6d  %7.1f  %7.1f  %7.1f  %7.1f   %7.1f / %.1f" % (
            m["events"], mb("warm_kb"), mb("input_kb"), mb("convert_kb"), mb("peak_kb"),
            mb("convert_kb") - mb("input_kb"), mb("peak_kb") - mb("convert_kb")))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"throughput": tp, "stages": st, "memory": mem, "ratio": ratio}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
