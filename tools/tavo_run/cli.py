"""The command line, the datacards, and everything checked before the first spill."""

import argparse
import difflib
import json
import os
import sys

from .control import die
from .layout import BUFFERED_KEY, KNOWN_CARDS, PARENT_GEOMETRY, SPILL_STEP_KEY

DEFAULT_MAX_LINE_BYTES = 256 << 20


def count_or_zero(text):
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError("needs a number of 0 or more, got %r" % text)
    return value


def positive_int(text):
    try:
        value = int(text)
    except ValueError:
        value = 0
    if value <= 0:
        raise argparse.ArgumentTypeError("needs a positive integer, got %r" % text)
    return value


def parse_args(argv, layout):
    p = argparse.ArgumentParser(
        prog=layout.prog, allow_abbrev=False,
        description="Export every event of a JSON Lines spill stream as HepRep files.",
        epilog="Exit status: 0 all spills processed, 1 some spills failed (reported with "
               "their line numbers), 2 usage or setup error, 130 interrupted, 143 stopped by "
               "SIGTERM.")
    p.add_argument("stream", nargs="?", default="-",
                   help="JSON Lines spill stream, one spill per line ('-' or none: standard input)")
    p.add_argument("-o", "--output-dir",
                   help="directory of the per-event files (sets EV_DEST_DIR; default: "
                        "$EV_DEST_DIR if set, else ./events); created when missing")
    p.add_argument("-g", "--geometry-dir",
                   help="directory holding %s (sets EV_GEOM_HOME; default: $EV_GEOM_HOME if "
                        "set, else the shipped %s/geometry)" % (PARENT_GEOMETRY, layout.shipped))
    p.add_argument("-d", "--detector-geometry",
                   help="detector-geometry HepRep file (sets EV_DETGEOM_FILE; default: "
                        "$EV_DETGEOM_FILE if set, else the shipped %s/DetectorGeometry.heprep)"
                        % layout.shipped)
    cards = p.add_mutually_exclusive_group()
    cards.add_argument("-c", "--datacards", metavar="FILE", help="datacards as a JSON file")
    cards.add_argument("--datacards-text", metavar="JSON", help="datacards as JSON text")
    p.add_argument("-s", "--spill-step", type=int, metavar="N",
                   help="export every N-th spill (sets %s; default: the datacards' value, "
                        "else 1)" % SPILL_STEP_KEY)
    p.add_argument("--flush-lines", action="store_true",
                   help="write each event file line by line, as the module does by default "
                        "(sets %s to false; default: the datacards' value, else true: each "
                        "file built in memory and written at once, the same bytes)"
                        % BUFFERED_KEY)
    add_running_options(p, layout)
    add_output_options(p)
    p.add_argument("--version", action="version", version="%s %s" % (layout.prog,
                                                                       layout.version))
    p.add_argument("--max-line-bytes", type=positive_int, default=DEFAULT_MAX_LINE_BYTES,
                   metavar="N", help="longest stream line read; a longer one is reported and "
                                     "skipped (default %d MiB)" % (DEFAULT_MAX_LINE_BYTES >> 20))
    return p.parse_args(argv)


def add_running_options(p, layout):
    """Where the spills run, and what the run says while it runs."""
    where = p.add_argument_group("where the spills are exported")
    where.add_argument("-j", "--jobs", type=count_or_zero, default=1, metavar="N",
                       help="N worker processes, each with its own module instance and working "
                            "directory (0: one per core; default 1: in this process)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="on a Dask distributed cluster: the scheduler's address "
                            "(tcp://HOST:8786), or local:N for N worker processes on this machine")
    p.add_argument("--python-dir",
                   help="directory of the _ReduceCppEVExport and ROOT modules (default: "
                        "$TAVO_PYTHON_DIR if set, else %s)" % (
                            "the installed ones" if layout.shipped != "data"
                            else "build/python of the checkout"))
    out = p.add_mutually_exclusive_group()
    out.add_argument("-q", "--quiet", action="store_true",
                     help="hide the export's progress lines on standard output")
    out.add_argument("-v", "--verbose", action="store_true",
                     help="show the export's progress lines even on a terminal")
    p.add_argument("--no-progress", action="store_true", help="never draw the progress bar")


def add_output_options(p):
    """What is made beside the event files: pictures, packed files, a site, the live page."""
    p.add_argument("--svg", action="store_true",
                   help="also draw each event as OSKEEvent_<run>_<spill>_<event>.svg beside its "
                        "file (with tavo-look) and write index.html, a contact sheet of the "
                        "run's pictures, into the output directory")
    packed = p.add_mutually_exclusive_group()
    packed.add_argument("--gzip", action="store_true",
                        help="compress each event file to OSKEEvent_<run>_<spill>_<event>.heprep.gz "
                             "(the plain file is removed once the compressed one is complete)")
    packed.add_argument("--zip-spill", action="store_true",
                        help="pack the event files of each spill into OSKEEvent_<run>_<spill>.zip "
                             "(the plain files are removed once the archive is complete)")
    p.add_argument("--web", metavar="SITE",
                   help="at the end, build SITE, a web site showing the run's events in 3D "
                        "(with tavo-look web; look at it with tavo-look serve SITE)")
    p.add_argument("--live", metavar="[ADDR:]PORT",
                   help="for the time of the run, a page that follows the output directory "
                        "(tavo-look live on ADDR, default 127.0.0.1, and PORT); its address is "
                        "said first")


def load_datacards(args, warn):
    if args.datacards is not None:
        try:
            with open(args.datacards, encoding="utf-8") as f:
                text = f.read()
        except OSError as e:
            die("cannot read datacards %s: %s" % (args.datacards, e.strerror))
        origin = args.datacards
    elif args.datacards_text is not None:
        text, origin = args.datacards_text, "--datacards-text"
    else:
        text, origin = "{}", None
    try:
        cards = json.loads(text)
    except ValueError as e:
        die("datacards %s are not valid JSON: %s" % (origin, e))
    if not isinstance(cards, dict):
        die("datacards %s must be a JSON object, not %s" % (origin, type(cards).__name__))
    for key in cards:
        if key.startswith("EV") and key not in KNOWN_CARDS:
            near = difflib.get_close_matches(key, KNOWN_CARDS, n=1, cutoff=0.6)
            warn("datacards %s: unknown key %s is ignored%s" % (
                origin or "", json.dumps(key), " (did you mean %s?)" % json.dumps(near[0])
                if near else ""))
    if args.spill_step is not None:
        cards[SPILL_STEP_KEY] = args.spill_step
    cards.setdefault(SPILL_STEP_KEY, 1)
    if args.flush_lines:
        cards[BUFFERED_KEY] = False
    cards.setdefault(BUFFERED_KEY, True)
    step = cards[SPILL_STEP_KEY]
    if isinstance(step, bool) or not isinstance(step, int) or step == 0:
        die("%s must be a non-zero integer, got %s" % (SPILL_STEP_KEY, json.dumps(step)))
    return cards


def absolute_dir(option_value, env_name, default):
    value = option_value if option_value is not None else os.environ.get(env_name) or default
    return os.path.abspath(value)


def locations(args, layout):
    """(output directory, geometry directory, detector-geometry file), checked for what can be
    told without the export; nothing is created."""
    out_dir = absolute_dir(args.output_dir, "EV_DEST_DIR", "events")
    geom_dir = absolute_dir(args.geometry_dir, "EV_GEOM_HOME", layout.geometry_dir)
    detgeom = absolute_dir(args.detector_geometry, "EV_DETGEOM_FILE", layout.detector_geometry)
    if not os.path.isfile(os.path.join(geom_dir, PARENT_GEOMETRY)):
        die("geometry directory %s holds no %s" % (geom_dir, PARENT_GEOMETRY))
    if not os.path.isfile(detgeom) or not os.access(detgeom, os.R_OK):
        die("detector-geometry file %s cannot be read" % detgeom)
    if os.path.lexists(out_dir) and not os.path.isdir(out_dir):
        die("output directory %s exists and is not a directory" % out_dir)
    return out_dir, geom_dir, detgeom


def make_output_dir(out_dir):
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        die("cannot create output directory %s: %s" % (out_dir, e.strerror))
    if not os.access(out_dir, os.W_OK | os.X_OK):
        die("output directory %s is not writable" % out_dir)


def say_stdin_is_read(args, prog):
    """On a terminal with no stream named, the runner would wait silently."""
    if args.stream == "-" and sys.stdin.isatty():
        sys.stderr.write("%s: reading spills from standard input, one JSON document per line; "
                         "end with Ctrl-D (or give a stream file: %s FILE)\n" % (prog, prog))
        sys.stderr.flush()
