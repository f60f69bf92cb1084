#!/usr/bin/python3
"""Writes the event files of a generated corpus through every way in, for comparing two builds.

    /usr/bin/python3 tests/python/export_corpus.py --build-dir BUILD --out DIR [--seed N]

Several geometries (the shipped one, turned trackers, a step of 0, a tracker without its
daughter, missing trackers), each with a stream of generated spills whose values are bent
towards NaN, infinities, extreme and odd numbers and missing detectors. Every stream goes
through process(dict), process(str) and tavo_export_event, in both output modes, into
DIR/<geometry>/<way>-<mode>/. Two builds agree when `diff -r` finds nothing.
"""

import argparse
import json
import math
import os
import random
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SHIPPED = os.path.join(REPO, "data", "geometry")

ODD_FLOATS = (math.nan, math.inf, -math.inf, 1e308, -1e308, 5e-324, -5e-324, -0.0, 0.0, 1e-300,
              2.2250738585072014e-308, 1.7976931348623157e308, 1e16, 123456789.123456789,
              0.1, 1e22, 9007199254740993.0, -1e-7, 3.0, 1e21, 1e-5, 0.000123, 100.0)
START_Z = (-1e4, -3e5, math.nan, math.inf, -math.inf, 1e308, 5e-324, 1200.0, 1201.0, -0.0)


def write_geometry(directory, variant):
    """The shipped geometry with the variant's change."""
    shutil.copytree(SHIPPED, directory)
    parent = os.path.join(directory, "ParentGeometryFile.dat")
    text = open(parent).read()
    tracker0 = os.path.join(directory, "Tracker0.dat")
    if variant == "turned":
        text = text.replace("Rotation 0 180 0 degree", "Rotation 12.5 170 33 degree")
        text = text.replace("Position 0 0 19404.5 mm", "Position 3.25 -7.5 19404.5 mm\n"
                            "  Rotation -20 7 91 degree")
    elif variant == "step0":
        t = open(tracker0).read().replace("Dimensions 160 1201 0 mm", "Dimensions 160 299 0 mm")
        open(tracker0, "w").write(t)
    elif variant == "short":
        t = open(tracker0).read().replace("Dimensions 160 1201 0 mm", "Dimensions 160 617 0 mm")
        open(tracker0, "w").write(t)
    elif variant == "nodaughter":
        t = open(tracker0).read()
        t = t[:t.index("Module Station1")]
        open(tracker0, "w").write(t)
    elif variant == "notkd":
        text = text.replace("Module Tracker1.dat", "Module Tracker9.dat")
        os.rename(os.path.join(directory, "Tracker1.dat"), os.path.join(directory, "Tracker9.dat"))
    elif variant == "notku":
        text = text.replace("Module Tracker0.dat", "Module Tracker8.dat")
        os.rename(tracker0, os.path.join(directory, "Tracker8.dat"))
    open(parent, "w").write(text)


def bend(value, rng, key=""):
    """The value with its float leaves sometimes replaced by odd numbers and its detectors
    sometimes dropped."""
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if k in ("tof_event", "sci_fi_event", "tof1", "helical_pr_tracks", "tracks",
                     "straight_pr_tracks", "space_points") and rng.random() < 0.04:
                if rng.random() < 0.5:
                    out[k] = None if k.endswith("event") else []
                continue
            out[k] = bend(v, rng, k)
        return out
    if isinstance(value, list):
        return [bend(v, rng, key) for v in value]
    if isinstance(value, float):
        if key == "z" and rng.random() < 0.01:
            return rng.choice(START_Z)
        if rng.random() < 0.05:
            return rng.choice(ODD_FLOATS)
        if rng.random() < 0.05:
            return value * 10.0 ** rng.randint(-200, 200)
    return value


def spills_of(seed, count, rng):
    text = subprocess.run(
        [sys.executable, os.path.join(REPO, "tools", "generate_spills.py"), "--seed", str(seed),
         "--spills", str(count), "--events-per-spill", "5-40", "--run-number", str(100 + seed),
         "--other-type-every", "7", "--field", str(rng.choice((4, 2, 0.5, 3.7)))],
        check=True, capture_output=True, text=True).stdout
    return [bend(json.loads(line), rng) for line in text.splitlines() if line.strip()]


def run_module(module, spills, dest, buffered, as_text):
    os.makedirs(dest)
    os.environ["EV_DEST_DIR"] = dest
    r = module.ReduceCppEVExport()
    r.birth(json.dumps({"EVOnlineSpillStep": 1, "EVBufferedOutput": buffered}))
    for spill in spills:
        try:
            r.process(json.dumps(spill) if as_text else spill)
        except RuntimeError:
            pass
    r.death()


def run_tool(tool, stream, count, dest, buffered, env):
    os.makedirs(dest)
    for line in range(1, count + 1):
        args = [tool, "-l", str(line), "-a", "-o", dest] + (["--buffered"] if buffered else [])
        subprocess.run(args + [stream], env=env, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--spills", type=int, default=28)
    args = ap.parse_args()
    build = os.path.abspath(args.build_dir)
    out = os.path.abspath(args.out)
    sys.path.insert(0, os.path.join(build, "python"))
    import _ReduceCppEVExport as module
    tool = os.path.join(build, "tools", "tavo_export_event")
    make_detgeom = os.path.join(build, "tools", "make_detector_geometry")
    work = tempfile.mkdtemp(prefix="export_corpus.")
    os.chdir(work)
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(1), os.dup(2)
    events = 0
    try:
        for n, variant in enumerate(("shipped", "turned", "step0", "short", "nodaughter", "notkd",
                                     "notku")):
            rng = random.Random(args.seed * 1000 + n)
            geometry = os.path.join(work, variant)
            write_geometry(geometry, variant)
            detgeom = os.path.join(work, variant + ".heprep")
            subprocess.run([make_detgeom, os.path.join(geometry, "ParentGeometryFile.dat"),
                            detgeom], check=True, capture_output=True)
            spills = spills_of(args.seed * 10 + n, args.spills, rng)
            events += sum(len(s.get("recon_events") or []) for s in spills)
            stream = os.path.join(work, variant + ".jsonl")
            with open(stream, "w") as f:
                for s in spills:
                    f.write(json.dumps(s) + "\n")
            env = dict(os.environ, EV_GEOM_HOME=geometry, EV_DETGEOM_FILE=detgeom)
            os.environ.update(EV_GEOM_HOME=geometry, EV_DETGEOM_FILE=detgeom)
            for buffered in (False, True):
                mode = "buffered" if buffered else "default"
                base = os.path.join(out, variant)
                sys.stdout.flush()
                os.dup2(devnull, 1)
                os.dup2(devnull, 2)
                try:
                    run_module(module, spills, os.path.join(base, "dict-" + mode), buffered, False)
                    run_module(module, spills, os.path.join(base, "str-" + mode), buffered, True)
                finally:
                    import ctypes
                    ctypes.CDLL(None).fflush(None)
                    os.dup2(saved[0], 1)
                    os.dup2(saved[1], 2)
                run_tool(tool, stream, len(spills), os.path.join(base, "tool-" + mode), buffered,
                         env)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    files = sum(len(fs) for _, _, fs in os.walk(out))
    print("export_corpus: %d events in the streams, %d files under %s" % (events, files, out))


if __name__ == "__main__":
    main()
