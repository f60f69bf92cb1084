#!/usr/bin/python3
"""The two output modes of the event export, each against its own bound, in one run.

    /usr/bin/python3 bench/export_modes.py [--build-dir build] [--rounds 5] [--json FILE]

Spills of 100 and 1,000 events (the sample stream's events, repeated) go through Python
process() with dict input, in rounds; every round runs, for each size in turn:

  default   the module's default mode ("EVBufferedOutput" false): data.heprep line by line,
            then the join into the event file;
  floor     writing the same two files of each event (the data file, then the event
            file) with one write(2) per line and nothing else (tavo_bench_write_floor);
  buffered  "EVBufferedOutput": true: each event file built in memory, written at once
            under a temporary name and renamed into place;
  str       the same buffered mode, the spill handed over as its JSON text;
  limit     writing only the final event files, each with one write(2) under a temporary
            name (O_EXCL) and renamed into place, as the buffered mode must;
  linked    the final event files, each with one write(2) into a file without a name
            (O_TMPFILE), linked into place: what the buffered mode does where it can;
  bare      the final event files alone, one write(2) each, no temporary name.

Reported per exported event, as min / median / max over the rounds: the default mode and
its ratio to the floor (goal <= 1.2), the buffered mode and its ratio to the limit (goal
<= 2), the same for a JSON text (goal <= 1.6), both also against the linked limit, and the
default mode over the buffered mode;
each ratio is taken within a round. Then the peak memory that process() adds per event for a 10,000-event spill, in a
fresh interpreter per mode (ru_maxrss; goal <= 20 KB).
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

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
from run_bench import DETECTOR_GEOMETRY, GEOMETRY_DIR, StdoutToNull, make_spill  # noqa: E402

SIZES = (100, 1000)
MEMORY_EVENTS = 10000
GOALS = {"default_over_floor": 1.2, "buffered_over_limit": 2.0, "str_over_limit": 1.6,
         "memory_kb_per_event": 20.0}


def reducer(module, buffered):
    r = module.ReduceCppEVExport()
    r.birth(json.dumps({"EVOnlineSpillStep": 1, "EVBufferedOutput": buffered}))
    return r


def timed_process(r, spill, dest, text=None):
    """Seconds per event of one process() into a fresh destination directory; with `text`,
    the spill goes as that JSON text."""
    shutil.rmtree(dest, ignore_errors=True)
    os.makedirs(dest)
    os.environ["EV_DEST_DIR"] = dest
    with StdoutToNull():
        t0 = time.perf_counter()
        r.process(spill if text is None else text)
        seconds = time.perf_counter() - t0
    n = len(spill["recon_events"])
    files = sorted(os.listdir(dest))
    if len(files) != n:
        sys.exit("export_modes: %d files for %d events in %s" % (len(files), n, dest))
    return seconds / n, [os.path.join(dest, f) for f in files]


def write_floor(binary, mode, files, scratch):
    shutil.rmtree(scratch, ignore_errors=True)
    os.makedirs(scratch)
    out = subprocess.run([binary, mode, DETECTOR_GEOMETRY, scratch, *files],
                         capture_output=True, text=True, check=True)
    return float(out.stdout)


def spread(values):
    return {"min": min(values), "median": statistics.median(values), "max": max(values)}


def timing(python_dir, build_dir, rounds):
    binary = os.path.join(build_dir, "bench", "tavo_bench_write_floor")
    if not os.path.exists(binary):
        sys.exit("export_modes: %s is not built (cmake -DTAVO_BUILD_BENCH=ON)" % binary)
    sys.path.insert(0, python_dir)
    import _ReduceCppEVExport
    work = tempfile.mkdtemp(prefix="tavo_modes.")
    try:
        os.environ.update(EV_GEOM_HOME=GEOMETRY_DIR, EV_DETGEOM_FILE=DETECTOR_GEOMETRY)
        os.chdir(work)
        reducers = {False: reducer(_ReduceCppEVExport, False),
                    True: reducer(_ReduceCppEVExport, True)}
        spills = {n: make_spill(n) for n in SIZES}
        texts = {n: json.dumps(spills[n]) for n in SIZES}
        for b in (False, True):  # warm: imports, caches, the first geometry build
            timed_process(reducers[b], spills[SIZES[0]], os.path.join(work, "warm"))
        rows = {n: {k: [] for k in ("default", "floor", "buffered", "str", "limit", "linked", "bare")}
                for n in SIZES}
        for _ in range(rounds):
            for n in SIZES:
                row = rows[n]
                t, files = timed_process(reducers[False], spills[n], os.path.join(work, "default"))
                row["default"].append(t)
                row["floor"].append(write_floor(binary, "floor", files, os.path.join(work, "floor")))
                t, buffered_files = timed_process(reducers[True], spills[n],
                                                  os.path.join(work, "buffered"))
                row["buffered"].append(t)
                row["limit"].append(write_floor(binary, "renamed", buffered_files,
                                                os.path.join(work, "limit")))
                t, _ = timed_process(reducers[True], spills[n], os.path.join(work, "str"), texts[n])
                row["str"].append(t)
                row["bare"].append(write_floor(binary, "limit", buffered_files,
                                               os.path.join(work, "bare")))
                row["linked"].append(write_floor(binary, "linked", buffered_files,
                                                 os.path.join(work, "linked")))
                for a, b in zip(files, buffered_files):
                    with open(a, "rb") as fa, open(b, "rb") as fb:
                        if fa.read() != fb.read():
                            sys.exit("export_modes: the modes wrote different bytes: %s" % b)
        results = {}
        for n in SIZES:
            row = rows[n]
            pairs = lambda a, b: [x / y for x, y in zip(row[a], row[b])]
            results[n] = {k: spread(v) for k, v in row.items()}
            results[n]["default_over_floor"] = spread(pairs("default", "floor"))
            results[n]["buffered_over_limit"] = spread(pairs("buffered", "limit"))
            results[n]["str_over_limit"] = spread(pairs("str", "limit"))
            results[n]["buffered_over_linked"] = spread(pairs("buffered", "linked"))
            results[n]["str_over_linked"] = spread(pairs("str", "linked"))
            results[n]["default_over_buffered"] = spread(pairs("default", "buffered"))
            results[n]["rounds"] = row
        return results
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)


def memory_child(python_dir, buffered, n):
    """In a fresh interpreter: what one process() of n events adds to the peak."""
    sys.path.insert(0, python_dir)
    import _ReduceCppEVExport
    work = tempfile.mkdtemp(prefix="tavo_modes_mem.")
    kb = lambda: resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    try:
        os.environ.update(EV_GEOM_HOME=GEOMETRY_DIR, EV_DETGEOM_FILE=DETECTOR_GEOMETRY,
                          EV_DEST_DIR=work)
        os.chdir(work)
        r = reducer(_ReduceCppEVExport, buffered)
        with StdoutToNull():
            r.process(make_spill(1))  # one-time costs: imports, first export
        spill = make_spill(n)
        before = kb()
        with StdoutToNull():
            r.process(spill)
        print(json.dumps({"events": n, "before_kb": before, "peak_kb": kb()}))
    finally:
        os.chdir("/")
        shutil.rmtree(work, ignore_errors=True)


def memory(python_dir, n):
    rows = {}
    for buffered in (False, True):
        out = subprocess.run([sys.executable, os.path.abspath(__file__), "--python-dir",
                              python_dir, "--memory-child", str(n)] +
                             (["--buffered"] if buffered else []),
                             capture_output=True, text=True, check=True)
        m = json.loads(out.stdout.strip().splitlines()[-1])
        m["added_kb_per_event"] = (m["peak_kb"] - m["before_kb"]) / n
        rows["buffered" if buffered else "default"] = m
    return rows


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    p.add_argument("--python-dir", help="default: BUILD_DIR/python")
    p.add_argument("--rounds", type=int, default=5)
    p.add_argument("--json", help="also write the figures to this file")
    p.add_argument("--memory-child", type=int, help=argparse.SUPPRESS)
    p.add_argument("--buffered", action="store_true", help=argparse.SUPPRESS)
    args = p.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    python_dir = os.path.abspath(args.python_dir or os.path.join(build_dir, "python"))
    if args.memory_child is not None:
        memory_child(python_dir, args.buffered, args.memory_child)
        return 0

    tm = timing(python_dir, build_dir, args.rounds)
    mem = memory(python_dir, MEMORY_EVENTS)

    us = lambda s: "%8.1f" % (s * 1e6)
    three = lambda d, f: "  ".join(f(d[k]) for k in ("min", "median", "max"))
    print("Per exported event through process(dict), %d interleaved rounds (min  median  max)"
          % args.rounds)
    for n in SIZES:
        r = tm[n]
        print("  %d-event spill" % n)
        print("    default mode      %s us" % three(r["default"], us))
        print("    floor             %s us   two files, a write per line" % three(r["floor"], us))
        print("    buffered mode     %s us" % three(r["buffered"], us))
        print("    str (buffered)    %s us   the spill as its JSON text" % three(r["str"], us))
        print("    limit             %s us   the event file, one write, renamed into place"
              % three(r["limit"], us))
        print("    linked            %s us   the event file, one write, unnamed and linked in"
              % three(r["linked"], us))
        print("    bare              %s us   the event file, one write" % three(r["bare"], us))
        print("    default / floor      %s   goal <= %.1f"
              % (three(r["default_over_floor"], lambda x: "%6.2f" % x), GOALS["default_over_floor"]))
        print("    buffered / limit     %s   goal <= %.1f"
              % (three(r["buffered_over_limit"], lambda x: "%6.2f" % x),
                 GOALS["buffered_over_limit"]))
        print("    str / limit          %s   goal <= %.1f"
              % (three(r["str_over_limit"], lambda x: "%6.2f" % x), GOALS["str_over_limit"]))
        for k, label in (("buffered_over_linked", "buffered / linked"),
                         ("str_over_linked", "str / linked")):
            print("    %-20s %s" % (label, three(r[k], lambda x: "%6.2f" % x)))
        print("    default / buffered   %s" % three(r["default_over_buffered"],
                                                   lambda x: "%6.2f" % x))
    print("Peak memory that process() adds, %d-event spill (ru_maxrss, fresh interpreter)"
          % MEMORY_EVENTS)
    for mode in ("default", "buffered"):
        m = mem[mode]
        print("  %-8s  %7.1f MB before, %7.1f MB peak: %5.1f KB per event   goal <= %.0f"
              % (mode, m["before_kb"] / 1024.0, m["peak_kb"] / 1024.0, m["added_kb_per_event"],
                 GOALS["memory_kb_per_event"]))
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"timing": {str(k): v for k, v in tm.items()}, "memory": mem}, f, indent=2)
    return 0


if __name__ == "__main__":
    sys.exit(main())
