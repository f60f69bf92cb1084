#!/usr/bin/python3
"""What --gzip and --zip-spill cost and give, and what reading a compressed stream costs.

    /usr/bin/python3 bench/pack_bench.py [--build-dir build] [--spills 20] [--events 50]
                                         [--rounds 5]

A stream of SPILLS spills of EVENTS events each (tools/generate_spills.py) goes through the
runner in every mode of a round, in turn (plain, --gzip, --zip-spill, plain from a .gz stream),
ROUNDS rounds. Per round, each mode's wall time is divided by the plain run's; the ratios are
given as min / median / max. The time a packing mode adds to the plain run stands against
the floor of the packing (zlib at the same level over the same bytes in memory, no files) and
a peer (`gzip -6` over the plain files).
Also the size ratio plain / packed over the run, and per event file (min / median / max).
"""

import argparse
import gzip
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
RUNNER = os.path.join(REPO, "tools", "tavo_run_ev.py")
GENERATOR = os.path.join(REPO, "tools", "generate_spills.py")
PYTHON = "/usr/bin/python3"
LEVEL = 6


def spread(values):
    return "%.3f / %.3f / %.3f" % (min(values), statistics.median(values), max(values))


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   **kwargs)
    return time.perf_counter() - start


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    p.add_argument("--spills", type=int, default=20)
    p.add_argument("--events", type=int, default=50)
    p.add_argument("--rounds", type=int, default=5)
    args = p.parse_args()
    python_dir = os.path.join(os.path.abspath(args.build_dir), "python")
    work = tempfile.mkdtemp(prefix="tavo_pack_bench.")
    try:
        stream = os.path.join(work, "spills.jsonl")
        subprocess.run([PYTHON, GENERATOR, "--seed", "3", "--spills", str(args.spills),
                        "--events-per-spill", str(args.events), "-o", stream], check=True)
        with open(stream, "rb") as f, gzip.open(stream + ".gz", "wb", compresslevel=LEVEL) as g:
            shutil.copyfileobj(f, g)
        modes = {"plain": [stream], "--gzip": ["--gzip", stream],
                 "--zip-spill": ["--zip-spill", stream], "gz stream": [stream + ".gz"]}
        times = {m: [] for m in modes}
        for _ in range(args.rounds):
            for mode, extra in modes.items():
                out = os.path.join(work, "out")
                shutil.rmtree(out, ignore_errors=True)
                times[mode].append(timed([PYTHON, RUNNER, "-q", "--no-progress", "--python-dir",
                                          python_dir, "-o", out, *extra]))
                if mode == "plain":
                    plain_dir = os.path.join(work, "plain")
                    shutil.rmtree(plain_dir, ignore_errors=True)
                    os.rename(out, plain_dir)
        files = sorted(os.path.join(plain_dir, n) for n in os.listdir(plain_dir))
        blobs = [open(f, "rb").read() for f in files]
        start = time.perf_counter()
        packed = [zlib.compress(b, LEVEL) for b in blobs]
        floor = time.perf_counter() - start
        peer_dir = os.path.join(work, "peer")
        shutil.copytree(plain_dir, peer_dir)
        peer = timed(["gzip", "-%d" % LEVEL, *[os.path.join(peer_dir, os.path.basename(f))
                                               for f in files]])

        plain_median = statistics.median(times["plain"])
        print("%d event files, %.1f MB plain" % (len(files), sum(map(len, blobs)) / 1e6))
        print("run time / plain run time, min / median / max over %d rounds:" % args.rounds)
        for mode in modes:
            print("  %-12s %s   (median %.2f s)" % (
                mode, spread([t / p for t, p in zip(times[mode], times["plain"])]),
                statistics.median(times[mode])))
        print("packing the run's files: zlib in memory (floor) %.3f s, gzip -%d on the files "
              "(peer) %.3f s" % (floor, LEVEL, peer))
        for mode in ("--gzip", "--zip-spill"):
            added = [t - p for t, p in zip(times[mode], times["plain"])]
            print("  %-12s adds %s s per run: %s times the floor, %s times the peer" % (
                mode, spread(added), spread([a / floor for a in added]),
                spread([a / peer for a in added])))
        ratios = [len(b) / len(c) for b, c in zip(blobs, packed)]
        print("size plain / compressed per event file, min / median / max: %s (whole run %.1f)"
              % (spread(ratios), sum(map(len, blobs)) / sum(map(len, packed))))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
