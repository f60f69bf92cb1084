#!/usr/bin/python3
"""Runs process() on the same spill 10,000 times for each main path (successes and the
main failures) and prints the resident set size after 1,000 and after 10,000 calls. A
leak of even a few bytes per call shows as growth between the two figures.

    TAVO_PYTHON_DIR=build/python /usr/bin/python3 tests/python/memcheck.py [--calls N]

Exit status 1 when any path grows by more than the allowed slack (default 1024 KiB).
"""

import argparse
import contextlib
import json
import os
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
sys.path.insert(0, os.environ.get("TAVO_PYTHON_DIR") or str(REPO / "build" / "python"))

import ROOT  # noqa: E402
import _ReduceCppEVExport  # noqa: E402


def rss_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS in /proc/self/status")


@contextlib.contextmanager
def native_output_silenced():
    """The export writes progress lines for every event; they go to /dev/null here."""
    sys.stdout.flush()
    saved = [os.dup(1), os.dup(2)]
    null = os.open(os.devnull, os.O_WRONLY)
    try:
        os.dup2(null, 1)
        os.dup2(null, 2)
        yield saved[0]
    finally:
        os.dup2(saved[0], 1)
        os.dup2(saved[1], 2)
        for fd in saved + [null]:
            os.close(fd)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--calls", type=int, default=10000)
    parser.add_argument("--slack-kib", type=int, default=1024)
    args = parser.parse_args()

    spill_text = (HERE / "testdata" / "spill.json").read_text()
    spill = json.loads(spill_text)
    wrong = json.loads(spill_text)
    wrong["recon_events"][0]["sci_fi_event"]["tracks"][0]["track_points"][1]["momentum"]["z"] = "x"
    paths = [
        ("dict success", spill, None),
        ("str success", spill_text, None),
        ("bad JSON text", spill_text[:-3], RuntimeError),
        ("wrong type in spill", wrong, RuntimeError),
        ("disallowed proxy", ROOT.TAVO.RunHeaderData(), RuntimeError),
        ("list input", [spill], RuntimeError),
    ]

    work = tempfile.TemporaryDirectory(prefix="tavo-memcheck.")
    os.chdir(work.name)
    os.environ["EV_DEST_DIR"] = work.name
    os.environ["EV_GEOM_HOME"] = str(REPO / "data" / "geometry")
    os.environ["EV_DETGEOM_FILE"] = str(REPO / "data" / "DetectorGeometry.heprep")

    reducer = _ReduceCppEVExport.ReduceCppEVExport()
    reducer.birth(json.dumps({"EVOnlineSpillStep": 1}))
    print("%-22s %14s %14s %10s" % ("path", "RSS@1k KiB", "RSS@%dk KiB" % (args.calls // 1000),
                                    "growth"))
    failed = False
    for name, value, expected in paths:
        figures = []
        with native_output_silenced():
            for call in range(1, args.calls + 1):
                try:
                    reducer.process(value)
                    outcome = None
                except RuntimeError:
                    outcome = RuntimeError
                if outcome is not expected:
                    raise SystemExit("%s: unexpected outcome %r" % (name, outcome))
                if call in (1000, args.calls):
                    figures.append(rss_kib())
        growth = figures[-1] - figures[0]
        failed |= growth > args.slack_kib
        print("%-22s %14d %14d %+10d" % (name, figures[0], figures[-1], growth), flush=True)
    reducer.death()
    del reducer
    work.cleanup()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
