#!/usr/bin/python3
"""Run the event-display export over a stream of spills, as the TAVO job runner does.

Loads _ReduceCppEVExport.ReduceCppEVExport, calls birth(datacards) once, process(spill) once
per line of a JSON Lines spill stream (a file, or standard input for "-"; plain, or gzip,
bzip2 or xz, told by its first bytes), and death() at the end. Every exported event becomes one
file OSKEEvent_<run>_<spill>_<event>.heprep in the output directory (compressed to .heprep.gz
with --gzip, packed into OSKEEvent_<run>_<spill>.zip per spill with --zip-spill). With --jobs N
the spills go to N worker processes, with --scheduler to a Dask distributed cluster; each
worker keeps one module instance and one private working directory, and everything is
reported in stream order, as a serial run reports it.

Output: the export's own progress lines ("EVExporter: processing spill ...") go to standard
output; everything the runner says (errors, progress bar, summary) goes to standard error.
When standard output is a terminal the export's lines are hidden unless --verbose is given
(the progress bar tells the same); when it is a pipe or a file they are passed through unless
--quiet is given. The progress bar is drawn only when standard error is a terminal.

Exit status: 0 every spill was processed; 1 at least one spill failed (each failure is
reported with its line number, and the run went on) or death() failed; 2 usage or setup
error (bad option, unreadable stream or datacards, missing geometry, module that cannot be
loaded, birth refused); 130 interrupted (SIGINT); 143 stopped by SIGTERM. A signal during a
spill takes effect once the spill is done, so no file is left half written.
"""

import argparse
import bz2
import collections
import contextlib
import ctypes
import errno
import fcntl
import gzip
import io
import json
import lzma
import multiprocessing
import os
import queue
import re
import shutil
import signal
import stat
import sys
import tempfile
import threading
import time
import zipfile
import zlib



def program_name(argv0, default="tavo-run"):
    """The runner as it was started: tavo-run installed and in the build, tavo_run_ev for
    this file of the checkout."""
    name = os.path.basename(argv0 or "")
    if name.endswith(".py"):
        name = name[:-3]
    return name if name and not name.startswith("-") else default


PROG = program_name(sys.argv[0])
# The install step replaces this line with the installed layout: the version, and the module
# and data directories relative to this file's directory (see cmake/TavoInstall.cmake).
INSTALLED = None
HERE = os.path.dirname(os.path.realpath(__file__))
if INSTALLED:
    DATA_DIR = os.path.normpath(os.path.join(HERE, INSTALLED["data_dir"]))
    DEFAULT_PYTHON_DIR = os.path.normpath(os.path.join(HERE, INSTALLED["python_dir"]))
else:  # run from the checkout
    REPO = os.path.dirname(HERE)
    DATA_DIR = os.path.join(REPO, "data")
    DEFAULT_PYTHON_DIR = os.path.join(REPO, "build", "python")
DEFAULT_GEOMETRY_DIR = os.path.join(DATA_DIR, "geometry")
DEFAULT_DETGEOM_FILE = os.path.join(DATA_DIR, "DetectorGeometry.heprep")
# How --help names the shipped data: the same in every tree, wherever it lies.
SHIPPED = re.sub(r"^(\.\./)+", "", os.path.normpath(INSTALLED["data_dir"])) if INSTALLED else "data"
PARENT_GEOMETRY = "ParentGeometryFile.dat"
SPILL_STEP_KEY = "EVOnlineSpillStep"
BUFFERED_KEY = "EVBufferedOutput"
TEMP_DATA_FILE = "data.heprep"

DEFAULT_MAX_LINE_BYTES = 256 << 20
WORK_BASE = "tavo_run_ev-%d"           # in the temporary directory, per user
WORK_LOCK = "lock"
LEFTOVER_AGE = 60                      # seconds before an unlocked, unclaimed directory is stale

EXIT_OK, EXIT_SPILL_FAILED, EXIT_USAGE, EXIT_INTERRUPTED = 0, 1, 2, 130


class SetupError(Exception):
    """A problem that stops the run before the first spill."""


def version():
    if INSTALLED:
        return INSTALLED["version"]
    try:
        with open(os.path.join(REPO, "VERSION"), encoding="utf-8") as f:
            return f.read().strip()
    except OSError:
        return "unknown"


class Stopped(KeyboardInterrupt):
    """SIGINT or SIGTERM asked the run to stop."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum

    @property
    def status(self):
        return 128 + self.signum


class StopSignals:
    """SIGINT and SIGTERM stop the run cleanly. Outside a spill the signal raises Stopped at
    once; inside one (held()) it is kept until the spill is done, so that no spill is cut off
    half-way and its temporary files are cleaned up. Only the first signal raises: the
    summary is not cut short by a second one."""

    def __init__(self, signums=(signal.SIGINT, signal.SIGTERM)):
        self.signums = signums
        self.pending = None
        self.holding = 0
        self.raised = False

    def install(self):
        for signum in self.signums:
            signal.signal(signum, self._handle)

    def _handle(self, signum, frame):
        if self.pending is None:
            self.pending = signum
        if not self.holding:
            self.check()

    def check(self):
        """Raises Stopped when a signal came and nothing raised it yet."""
        if self.pending is not None and not self.raised:
            self.raised = True
            raise Stopped(self.pending)

    @contextlib.contextmanager
    def held(self):
        """Keeps a signal for later while inside."""
        self.holding += 1
        try:
            yield
        finally:
            self.holding -= 1

    @contextlib.contextmanager
    def released(self):
        """Lets a signal raise at once while inside (a wait for input), even within held()."""
        saved, self.holding = self.holding, 0
        try:
            self.check()
            yield
        finally:
            self.holding = saved


def parse_args(argv):
    p = argparse.ArgumentParser(
        prog=PROG,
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
                        "set, else the shipped %s/geometry)" % (PARENT_GEOMETRY, SHIPPED))
    p.add_argument("-d", "--detector-geometry",
                   help="detector-geometry HepRep file (sets EV_DETGEOM_FILE; default: "
                        "$EV_DETGEOM_FILE if set, else the shipped %s/DetectorGeometry.heprep)"
                        % SHIPPED)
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
    where = p.add_argument_group("where the spills are exported")
    where.add_argument("-j", "--jobs", type=count_or_zero, default=1, metavar="N",
                       help="N worker processes, each with its own module instance and working "
                            "directory (0: one per core; default 1: in this process)")
    where.add_argument("--scheduler", metavar="ADDRESS",
                       help="on a Dask distributed cluster: the scheduler's address "
                            "(tcp://HOST:8786), or local:N for N worker processes on this machine")
    p.add_argument("--python-dir",
                   help="directory of the _ReduceCppEVExport and ROOT modules (default: "
                        "$TAVO_PYTHON_DIR if set, else build/python of this checkout, or "
                        "the installed modules)")
    out = p.add_mutually_exclusive_group()
    out.add_argument("-q", "--quiet", action="store_true",
                     help="hide the export's progress lines on standard output")
    out.add_argument("-v", "--verbose", action="store_true",
                     help="show the export's progress lines even on a terminal")
    p.add_argument("--no-progress", action="store_true", help="never draw the progress bar")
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
    p.add_argument("--version", action="version", version="%s %s" % (PROG, version()))
    p.add_argument("--max-line-bytes", type=positive_int, default=DEFAULT_MAX_LINE_BYTES,
                   metavar="N", help="longest stream line read; a longer one is reported and "
                                     "skipped (default %d MiB)" % (DEFAULT_MAX_LINE_BYTES >> 20))
    return p.parse_args(argv)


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


def die(message):
    raise SetupError(message)


def absolute_dir(option_value, env_name, default):
    value = option_value if option_value is not None else os.environ.get(env_name) or default
    return os.path.abspath(value)


def load_datacards(args):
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


def configure_environment(args):
    """Sets the export's environment variables; returns the output directory."""
    out_dir = absolute_dir(args.output_dir, "EV_DEST_DIR", "events")
    geom_dir = absolute_dir(args.geometry_dir, "EV_GEOM_HOME", DEFAULT_GEOMETRY_DIR)
    detgeom = absolute_dir(args.detector_geometry, "EV_DETGEOM_FILE", DEFAULT_DETGEOM_FILE)
    if not os.path.isfile(os.path.join(geom_dir, PARENT_GEOMETRY)):
        die("geometry directory %s holds no %s" % (geom_dir, PARENT_GEOMETRY))
    if not os.path.isfile(detgeom) or not os.access(detgeom, os.R_OK):
        die("detector-geometry file %s cannot be read" % detgeom)
    try:
        os.makedirs(out_dir, exist_ok=True)
    except OSError as e:
        die("cannot create output directory %s: %s" % (out_dir, e.strerror))
    if not os.access(out_dir, os.W_OK | os.X_OK):
        die("output directory %s is not writable" % out_dir)
    os.environ["EV_DEST_DIR"] = out_dir
    os.environ["EV_GEOM_HOME"] = geom_dir
    os.environ["EV_DETGEOM_FILE"] = detgeom
    return out_dir


# The export's temporary event files: "." + the final name + ".tmp." + eight characters.
EVENT_TEMPORARY = re.compile(r"\.OSKEEvent_-?\d+_-?\d+_-?\d+\.heprep\.tmp\.[A-Za-z0-9]{8}\Z")
STALE_TEMPORARY_AGE = 3600   # seconds untouched: no live export writes a file that long


def remove_stale_temporaries(out_dir):
    """Removes the temporary event files that killed exports left in the output directory
    (an export renames or removes its own when it ends); returns how many. Only files
    untouched for an hour go, so a live export beside this run keeps its own."""
    removed = 0
    limit = time.time() - STALE_TEMPORARY_AGE
    with contextlib.suppress(OSError), os.scandir(out_dir) as entries:
        for entry in entries:
            if not EVENT_TEMPORARY.match(entry.name):
                continue
            with contextlib.suppress(OSError):
                if entry.stat(follow_symlinks=False).st_mtime < limit:
                    os.unlink(entry.path)
                    removed += 1
    return removed


def module_dir(args):
    python_dir = absolute_dir(args.python_dir, "TAVO_PYTHON_DIR", DEFAULT_PYTHON_DIR)
    if not os.path.isdir(python_dir):
        die("module directory %s does not exist (build the project first: ./setup)" % python_dir)
    return python_dir


def load_reducer_class(python_dir):
    if python_dir not in sys.path:
        sys.path.insert(0, python_dir)
    try:
        import _ReduceCppEVExport
    except ImportError as e:
        die("cannot load _ReduceCppEVExport from %s: %s" % (python_dir, e))
    return _ReduceCppEVExport.ReduceCppEVExport


# Compressed streams, told by their first bytes (so a name without .gz does not matter).
DECOMPRESSORS = (
    (b"\x1f\x8b", "gzip", lambda f: gzip.GzipFile(fileobj=f, mode="rb")),
    (b"BZh", "bzip2", lambda f: bz2.BZ2File(f, "rb")),
    (b"\xfd7zXZ\x00", "xz", lambda f: lzma.LZMAFile(f, "rb")),
)
UNREADABLE_FORMATS = ((b"\x28\xb5\x2f\xfd", "a zstd stream"), (b"PK\x03\x04", "a zip archive"))
# What a damaged compressed stream raises on reading (gzip's BadGzipFile is an OSError).
STREAM_ERRORS = (OSError, EOFError, zlib.error, lzma.LZMAError)


class StreamError(Exception):
    """The stream cannot be read further."""


class _Prefixed(io.RawIOBase):
    """Bytes already read from a stream that cannot seek back, then the rest of it."""

    def __init__(self, prefix, rest):
        self.prefix, self.rest = prefix, rest

    def readable(self):
        return True

    def readinto(self, buffer):
        if self.prefix:
            n = min(len(buffer), len(self.prefix))
            buffer[:n], self.prefix = self.prefix[:n], self.prefix[n:]
            return n
        data = self.rest.read1(len(buffer))
        buffer[:len(data)] = data
        return len(data)


def read_error(e):
    return e.strerror if isinstance(e, OSError) and e.strerror else str(e) or type(e).__name__


def open_stream_file(path):
    """(the file as opened, the stream's bytes, the compression or None): decompressed when it
    is a gzip, bzip2 or xz stream; standard input for "-", else the file."""
    name = "standard input" if path == "-" else path
    try:
        raw = f = sys.stdin.buffer if path == "-" else open(os.path.abspath(path), "rb")
    except OSError as e:
        die("cannot read spill stream %s: %s" % (path, e.strerror))
    try:
        if f.seekable():
            magic = f.read(6)
            f.seek(0)
        else:
            magic = b""
            while len(magic) < 6:
                more = f.read1(6 - len(magic))
                if not more:
                    break
                magic += more
            f = io.BufferedReader(_Prefixed(magic, f))
        for prefix, what in UNREADABLE_FORMATS:
            if magic.startswith(prefix):
                die("spill stream %s is %s, which the runner cannot read: decompress it first, "
                    "or give it as gzip, bzip2 or xz" % (name, what))
    except OSError as e:
        if raw is not sys.stdin.buffer:
            raw.close()
        die("cannot read spill stream %s: %s" % (name, e.strerror))
    except SetupError:
        if raw is not sys.stdin.buffer:
            raw.close()
        raise
    for prefix, what, opener in DECOMPRESSORS:
        if magic.startswith(prefix):
            return raw, opener(f), what
    return raw, f, None


def count_lines(f, chunk_size=1 << 20):
    """The number of non-blank lines of a seekable stream, read in chunks so that a line of
    any length costs no memory; the stream is rewound."""
    total, open_line = 0, False
    for chunk in iter(lambda: f.read(chunk_size), b""):
        pieces = chunk.split(b"\n")
        for piece in pieces[:-1]:
            if open_line or piece.strip():
                total += 1
            open_line = False
        open_line = open_line or bool(pieces[-1].strip())
    f.seek(0)
    return total + open_line


class Stream:
    """The input lines with their 1-based numbers; the total is known for regular files.
    A line longer than `limit` bytes is handed on as None (and skipped to its end without
    holding it), so that one bad line cannot exhaust the memory."""

    def __init__(self, path, limit):
        self.total = None
        self.limit = limit
        self.name = "<stdin>" if path == "-" else path
        self.raw, self.file, self.compression = open_stream_file(path)
        try:
            if path != "-" and os.path.isfile(path):
                # Reading it all once also finds a damaged compressed file before anything
                # is written.
                self.total = count_lines(self.file)
        except STREAM_ERRORS as e:
            self.close()
            die("cannot read spill stream %s%s: %s" % (
                path, " (%s)" % self.compression if self.compression else "", read_error(e)))

    def lines(self):
        """Yields (number, text) of each non-blank line, text None when too long, and last
        a StreamError in place of the text when the stream cannot be read further."""
        number = 0
        while True:
            try:
                line = self.file.readline(self.limit + 1)
                if len(line) > self.limit and not line.endswith(b"\n"):
                    while line and not line.endswith(b"\n"):
                        line = self.file.readline(1 << 20)
                    line = None
            except STREAM_ERRORS as e:
                yield number + 1, StreamError("%s: cannot read past line %d%s: %s" % (
                    self.name, number, " (%s)" % self.compression if self.compression else "",
                    read_error(e)))
                return
            if line == b"":
                return
            number += 1
            if line is None:
                yield number, None
            elif line.strip():
                yield number, line.decode("utf-8", errors="replace")

    def close(self):
        # A decompressing reader leaves the file it reads open.
        for f in {id(self.file): self.file, id(self.raw): self.raw}.values():
            if f is not sys.stdin.buffer:
                f.close()


_libc = ctypes.CDLL(None)


@contextlib.contextmanager
def redirected_fd(fd, target_path, mode):
    """Points file descriptor fd at target_path for the duration; the native side's C and
    C++ buffers are flushed at both ends so nothing lands on the wrong side."""
    sys.stdout.flush()
    sys.stderr.flush()
    _libc.fflush(None)
    saved = os.dup(fd)
    target = os.open(target_path, mode, 0o600)
    try:
        os.dup2(target, fd)
        yield
    finally:
        _libc.fflush(None)
        os.dup2(saved, fd)
        os.close(saved)
        os.close(target)


class Progress:
    """A one-line bar on standard error, redrawn after each spill."""

    def __init__(self, enabled, total):
        self.enabled = enabled
        self.total = total
        self.drawn = False

    def clear(self):
        if self.drawn:
            sys.stderr.write("\r\x1b[K")
            sys.stderr.flush()
            self.drawn = False

    def draw(self, done, events, failed):
        if not self.enabled:
            return
        tail = " %d events" % events + (", %d failed" % failed if failed else "")
        width = shutil.get_terminal_size((80, 24)).columns
        if self.total:
            count = "%d/%d spills" % (done, self.total)
            room = max(width - len(count) - len(tail) - 4, 0)
            bar_len = min(room, 40)
            filled = bar_len * done // self.total
            bar = "[" + "#" * filled + "-" * (bar_len - filled) + "] " if bar_len >= 10 else ""
        else:
            count, bar = "%d spills" % done, ""
        sys.stderr.write(("\r" + bar + count + tail)[:width + 1] + "\x1b[K")
        sys.stderr.flush()
        self.drawn = True


EVENT_FILE = re.compile(r"OSKEEvent_(-?\d+)_(-?\d+)_(-?\d+)\.heprep\Z")


def candidate_files(out_dir, spill):
    """The paths the spill's events are exported to, should the reducer export them: one per
    entry of its event list. Which of them it writes (spill step, detector selection) is the
    module's business; the runner only looks at these names, so a spill costs as many looks
    as it has events, however full the directory."""
    run, number, events = (spill.get(k) for k in ("run_number", "spill_number", "recon_events"))
    if int_or_none(run) is None or int_or_none(number) is None or not isinstance(events, list):
        return []
    return [os.path.join(out_dir, "OSKEEvent_%d_%d_%d.heprep" % (run, number, i))
            for i in range(len(events))]


def file_states(paths):
    """{path: identity and size of the file there, or None}; a file rewritten in place or
    renamed over the path reads differently afterwards."""
    states = {}
    for path in paths:
        try:
            st = os.stat(path)
            states[path] = (st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        except OSError:
            states[path] = None
    return states


def one_message(text):
    """A message as one line, or as a first line and indented lines after it when it has
    several (one per failed file, say); runs of blanks within a line become one."""
    lines = [" ".join(line.split()) for line in text.splitlines()]
    lines = [line for line in lines if line] or [""]
    return "\n  ".join(lines)


def int_or_none(value):
    return value if isinstance(value, int) and not isinstance(value, bool) else None


class ExportSettings:
    """What a module instance needs, wherever it runs (plain values, so that it can be handed
    to another process)."""

    def __init__(self, cards, out_dir, python_dir, hide_stdout, hold_stdout, hold_stderr):
        self.cards = cards
        self.out_dir = out_dir
        self.python_dir = python_dir
        self.hide_stdout = hide_stdout    # send the export's standard output to /dev/null
        self.hold_stdout = hold_stdout    # else hand it back in the result
        self.hold_stderr = hold_stderr    # hand the export's standard error back in the result
        # The export's configuration, for module instances in other processes and machines.
        self.env = {k: v for k, v in os.environ.items()
                    if k.startswith("EV_") or k == "TAVO_ROOT_DIR"}

    @property
    def spill_step(self):
        return self.cards[SPILL_STEP_KEY]


class Job:
    """Everything the run needs, checked before the first spill."""

    def __init__(self, args):
        self.args = args
        cards = load_datacards(args)
        self.jobs = args.jobs or len(os.sched_getaffinity(0))
        if args.scheduler is not None:
            if args.jobs != 1:
                die("give --jobs or --scheduler, not both")
            parse_local_scheduler(args.scheduler)
        # Nothing is created (the output directory) before every input has proved readable.
        self.stream = Stream(args.stream, args.max_line_bytes)
        try:
            python_dir = module_dir(args)
            load_reducer_class(python_dir)
            self.out_dir = configure_environment(args)
            self.stale_removed = remove_stale_temporaries(self.out_dir)
        except SetupError:
            self.stream.close()
            raise
        hide_stdout = args.quiet or (not args.verbose and sys.stdout.isatty())
        self.show_bar = (not args.no_progress and sys.stderr.isatty()
                         and (hide_stdout or not sys.stdout.isatty()))
        # Elsewhere than in this process the export's output comes back with each result, to
        # be shown in stream order.
        elsewhere = args.scheduler is not None or self.jobs > 1
        self.settings = ExportSettings(cards, self.out_dir, python_dir, hide_stdout,
                                       hold_stdout=elsewhere and not hide_stdout,
                                       hold_stderr=elsewhere or self.show_bar)

    @property
    def spill_step(self):
        return self.settings.spill_step


class SpillResult:
    """What one line of the stream came to. `error` is None for a spill that was processed;
    `written` lists the event files it wrote (or rewrote); `said` is what the export wrote on
    standard error while it was held back."""

    def __init__(self, number, spill_number=None, error=None, written=(), exported=False,
                 said="", out=""):
        self.number = number
        self.spill_number = spill_number
        self.error = error
        self.written = list(written)
        self.exported = exported
        self.said = said
        self.out = out           # the export's standard output, when held back
        self.removed = []        # working directories of killed runs removed before it


def work_base():
    """The per-user directory that holds the runners' private working directories, made
    private (mode 700) when missing and refused when it is anyone else's or a link."""
    base = os.path.join(tempfile.gettempdir(), WORK_BASE % os.getuid())
    try:
        os.mkdir(base, 0o700)
    except FileExistsError:
        pass
    except OSError as e:
        die("cannot create the working directory %s: %s" % (base, e.strerror))
    st = os.lstat(base)
    if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid() or st.st_mode & 0o077:
        die("%s is not a private directory of this user (a directory of mode 700); remove it "
            "or set TMPDIR to another place" % base)
    return base


def remove_leftovers(base):
    """Removes the working directories of runs that were killed (their lock is free) and
    returns their paths. A live run holds its directory's lock from the moment it has written
    its process id into the lock file."""
    removed = []
    now = time.time()
    with contextlib.suppress(OSError), os.scandir(base) as entries:
        for entry in entries:
            if not entry.name.startswith("run.") or not entry.is_dir(follow_symlinks=False):
                continue
            try:
                fd = os.open(os.path.join(entry.path, WORK_LOCK),
                             os.O_RDWR | os.O_NOFOLLOW | os.O_CLOEXEC)
            except FileNotFoundError:      # being made, or its maker died before locking it
                with contextlib.suppress(OSError):
                    if now - entry.stat(follow_symlinks=False).st_mtime > LEFTOVER_AGE:
                        shutil.rmtree(entry.path, ignore_errors=True)
                        removed.append(entry.path)
                continue
            except OSError:
                continue
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                st = os.fstat(fd)
                if st.st_size > 0 or now - st.st_mtime > LEFTOVER_AGE:
                    shutil.rmtree(entry.path, ignore_errors=True)
                    removed.append(entry.path)
            except OSError as e:
                if e.errno not in (errno.EWOULDBLOCK, errno.EAGAIN):
                    raise
            finally:
                os.close(fd)
    return removed


class WorkDir:
    """A private working directory (run.*) under work_base(), locked while it lives so that
    the next run can tell a killed run's directory from a live one. The per-user directory
    goes too when the last run leaves it."""

    def __init__(self):
        for attempt in range(3):
            self.base = work_base()
            self.removed = remove_leftovers(self.base)
            try:
                self.path = tempfile.mkdtemp(prefix="run.", dir=self.base)
                break
            except FileNotFoundError:  # another run removed the emptied base meanwhile
                if attempt == 2:
                    raise
        self.lock = os.open(os.path.join(self.path, WORK_LOCK),
                            os.O_CREAT | os.O_EXCL | os.O_WRONLY | os.O_NOFOLLOW | os.O_CLOEXEC,
                            0o600)
        fcntl.flock(self.lock, fcntl.LOCK_EX)
        os.write(self.lock, b"%d\n" % os.getpid())

    def remove(self):
        shutil.rmtree(self.path, ignore_errors=True)
        os.close(self.lock)
        with contextlib.suppress(OSError):
            os.rmdir(self.base)


class SpillExporter:
    """One module instance in a private working directory: birth when entered, process() per
    spill, death by finish(), the directory removed when left."""

    def __init__(self, settings):
        self.settings = settings
        self.reducer = None
        self.workdir = None
        self.cwd = None

    def __enter__(self):
        os.environ.update(self.settings.env)
        self.work = WorkDir()
        self.workdir = self.work.path
        self.cwd = os.getcwd()
        try:
            os.chdir(self.workdir)
            self.native_err = os.path.join(self.workdir, "native-stderr.txt")
            self.native_out = os.path.join(self.workdir, "native-stdout.txt")
            self.reducer = load_reducer_class(self.settings.python_dir)()
            try:
                self.reducer.birth(json.dumps(self.settings.cards))
            except (ValueError, TypeError) as e:
                die("birth refused the datacards: %s" % e)
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        self.reducer = None
        os.chdir(self.cwd)
        self.work.remove()
        return False

    def export(self, number, line, where):
        """Processes one stream line; never raises for a bad line or a failed spill."""
        try:
            spill = json.loads(line)
        except ValueError as e:
            return SpillResult(number, error="%s: not valid JSON: %s" % (where, e))
        if not isinstance(spill, dict):
            return SpillResult(number, error="%s: not a spill document (a JSON object), but %s"
                               % (where, type(spill).__name__))

        spill_number = int_or_none(spill.get("spill_number"))
        candidates = candidate_files(self.settings.out_dir, spill)
        before = file_states(candidates)
        error, said, out = self.process(spill)
        after = file_states(candidates)
        written = [path for path in candidates if after[path] is not None
                   and after[path] != before[path]]
        if error is not None:
            text = str(error)
            # A file the failure names is not counted, even if something stands at its name.
            written = [path for path in written if path not in text]
            message = "%s: spill %s failed: %s: %s" % (
                where, spill_number if spill_number is not None else "?",
                type(error).__name__, one_message(text))
            return SpillResult(number, spill_number, message, written, said=said, out=out)
        return SpillResult(number, spill_number, None, written, exported=bool(written),
                           said=said, out=out)

    def process(self, spill):
        """Calls process(); returns the exception it raised (or None) and what it wrote on
        standard error and standard output when those are held back."""
        settings = self.settings
        error, said, out = None, "", ""
        truncate = os.O_WRONLY | os.O_CREAT | os.O_TRUNC
        with contextlib.ExitStack() as streams:
            if settings.hide_stdout:
                streams.enter_context(redirected_fd(1, os.devnull, os.O_WRONLY))
            elif settings.hold_stdout:
                streams.enter_context(redirected_fd(1, self.native_out, truncate))
            if settings.hold_stderr:
                streams.enter_context(redirected_fd(2, self.native_err, truncate))
            try:
                self.reducer.process(spill)
            except Exception as e:  # the module maps every native failure to a Python one
                error = e
        if settings.hold_stderr:
            with open(self.native_err, encoding="utf-8", errors="replace") as f:
                said = f.read()
        if settings.hold_stdout and not settings.hide_stdout:
            with open(self.native_out, encoding="utf-8", errors="replace") as f:
                out = f.read()
        # A failed export may leave its temporary file; the next spill must not see it.
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self.workdir, TEMP_DATA_FILE))
        return error, said, out

    def finish(self):
        """Calls death(); returns its error message, if any."""
        try:
            self.reducer.death()
        except (ValueError, SystemError) as e:
            return "death failed: %s" % e
        return None


class Tally:
    """The run's counts, the progress bar and the runner's messages on standard error."""

    def __init__(self, job):
        self.job = job
        self.progress = Progress(job.show_bar, job.stream.total)
        self.read = self.exported = self.events = 0
        self.failures = []
        self.files = set()
        self.started = time.monotonic()

    def report(self, message):
        self.progress.clear()
        sys.stderr.write("%s: %s\n" % (PROG, message))
        sys.stderr.flush()

    def draw(self):
        self.progress.draw(self.read, self.events, len(self.failures))

    def record(self, result):
        report_removed(self, result.removed)
        if result.out:
            self.progress.clear()
            # A reader that went away loses the lines, as the export's own writes would.
            with contextlib.suppress(BrokenPipeError):
                sys.stdout.write(result.out)
                sys.stdout.flush()
        if result.said:
            self.progress.clear()
            sys.stderr.write(result.said if result.said.endswith("\n") else result.said + "\n")
        self.read += 1
        self.events += len(result.written)
        self.files.update(result.written)
        if result.error is not None:
            self.failures.append(result.number)
            self.report(result.error)
        elif result.exported:
            self.exported += 1
        self.draw()

    def summary(self, extra_rows=()):
        """Prints the summary; extra_rows are (label, text) pairs shown before the time."""
        elapsed = time.monotonic() - self.started
        failures = self.failures
        shown = ", ".join(str(n) for n in failures[:10]) + (", ..." if len(failures) > 10 else "")
        rows = [
            ("spills read", "%d" % self.read),
            ("spills exported", "%d (spill step %d)" % (self.exported, self.job.spill_step)),
            ("events written", "%d" % self.events),
            ("files", "%d in %s" % (len(self.files), self.job.out_dir)),
            ("failures", "%d%s" % (len(failures), " (lines %s)" % shown if failures else "")),
            *extra_rows,
            ("time", "%.2f s" % elapsed),
        ]
        sys.stderr.write("%s: summary\n" % PROG
                         + "".join("  %-16s %s\n" % row for row in rows))
        sys.stderr.flush()


class Steps:
    """Optional work that options add around the export:
    - after_spill: step(tally, result) for every SpillResult, in stream order, once recorded;
    - end_of_run: step(tally) after death(), before the summary (not after an interrupt);
    - summary_rows: rows(tally) giving (label, text) pairs for the summary.
    A step reports its own problems with tally.report() and returns False when the run is to
    count as failed (exit status 1); a setup problem found in optional_steps() calls die()."""

    def __init__(self):
        self.after_spill = []
        self.end_of_run = []
        self.summary_rows = []


def optional_steps(job):
    """The steps the options ask for (each option appends its own)."""
    steps = Steps()
    if job.args.svg:
        add_svg_steps(job, steps)
    if job.args.web:
        add_web_step(job, steps)
    # Last: the steps before read the plain files.
    if job.args.gzip or job.args.zip_spill:
        add_packing_steps(job, steps)
    return steps


def write_whole(target, write):
    """Writes target through write(binary file) under a temporary name in its directory,
    renamed into place when complete: a failure leaves no partial file and whatever stood at
    target untouched. Not synced, like the event files themselves: a finished process loses
    nothing, and a thousand fsync() calls would cost seconds."""
    directory, name = os.path.split(target)
    fd, temporary = tempfile.mkstemp(prefix=".%s." % name, suffix=".partial", dir=directory)
    try:
        with os.fdopen(fd, "wb") as f:
            write(f)
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


COMPRESS_LEVEL = 6
SPILL_ARCHIVE = "OSKEEvent_%d_%d.zip"


def gzip_event_file(path):
    """path.gz from path; returns the compressed file's path."""
    st = os.stat(path)

    def write(f):
        with open(path, "rb") as src, gzip.GzipFile(
                filename=os.path.basename(path), mode="wb", fileobj=f,
                compresslevel=COMPRESS_LEVEL, mtime=int(st.st_mtime)) as packed:
            shutil.copyfileobj(src, packed, 1 << 20)
    write_whole(path + ".gz", write)
    return path + ".gz"


def zip_spill_files(target, paths):
    """The archive target holding the files (by their names); entries of an earlier archive of
    the same spill that these files do not replace are kept."""
    names = {os.path.basename(p) for p in paths}

    def write(f):
        with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED, compresslevel=COMPRESS_LEVEL) as z:
            for path in sorted(paths, key=event_order):
                z.write(path, os.path.basename(path))
            if os.path.exists(target):
                with zipfile.ZipFile(target) as old:
                    for info in old.infolist():
                        if info.filename not in names:
                            z.writestr(info, old.read(info))
    write_whole(target, write)
    return target


def event_order(path):
    m = EVENT_FILE.match(os.path.basename(path))
    return tuple(int(g) for g in m.groups()) if m else (0, 0, 0)


def add_packing_steps(job, steps):
    """--gzip, --zip-spill: after each spill, its new event files are compressed (or packed
    into the spill's archive) and the plain files removed; a file that cannot be packed is
    reported and kept as it is."""
    sizes = {"files": 0, "plain": 0}   # event files this run packed, and their bytes
    packed_files = {}                  # compressed file or archive: its size

    def pack(tally, result):
        files = sorted((p for p in result.written if EVENT_FILE.match(os.path.basename(p))),
                       key=event_order)
        if job.args.gzip:
            groups = [(p + ".gz", [p]) for p in files]
        else:
            by_spill = {}
            for p in files:
                run, spill, _ = event_order(p)
                by_spill.setdefault(os.path.join(os.path.dirname(p), SPILL_ARCHIVE % (run, spill)),
                                    []).append(p)
            groups = list(by_spill.items())
        ok, done = True, []
        for target, members in groups:
            try:
                plain = sum(os.path.getsize(p) for p in members)
                if job.args.gzip:
                    gzip_event_file(members[0])
                else:
                    zip_spill_files(target, members)
            except (OSError, zipfile.BadZipFile) as e:
                tally.report("cannot write %s: %s; the plain file%s kept" % (
                    target, read_error(e), " is" if len(members) == 1 else "s are"))
                ok = False
                continue
            done.append((target, members, plain))
        for target, members, plain in done:
            for p in members:
                with contextlib.suppress(FileNotFoundError):
                    os.remove(p)
            sizes["files"] += len(members)
            sizes["plain"] += plain
            with contextlib.suppress(OSError):
                packed_files[target] = os.path.getsize(target)
        return ok

    def rows(tally):
        if not sizes["files"]:
            return [("packed", "0 files")]
        what = ("%d .gz files" % len(packed_files) if job.args.gzip else
                "%d event files in %d .zip archives" % (sizes["files"], len(packed_files)))
        packed = sum(packed_files.values())
        return [("packed", "%s, %s to %s (%.1f times smaller)" % (
            what, human_size(sizes["plain"]), human_size(packed), sizes["plain"] / max(packed, 1)))]

    steps.after_spill.append(pack)
    steps.summary_rows.append(rows)


def packed_as(path):
    """Where an event file is now: itself, or its .gz, or its spill's archive."""
    if os.path.exists(path) or os.path.exists(path + ".gz"):
        return path if os.path.exists(path) else path + ".gz"
    run, spill, _ = event_order(path)
    archive = os.path.join(os.path.dirname(path), SPILL_ARCHIVE % (run, spill))
    return archive if os.path.exists(archive) else path


def human_size(n):
    for unit in ("B", "kB", "MB", "GB"):
        if n < 1000 or unit == "GB":
            return ("%d %s" if unit == "B" else "%.1f %s") % (n, unit)
        n /= 1000.0


INDEX_PAGE = "index.html"


def as_command(path):
    """How a hint names the tool at `path` so that it runs where the hint is read: by its name
    when the path finds it there, else by its path, relative when below this directory."""
    name = os.path.basename(path)
    found = shutil.which(name)
    if found and os.path.samefile(found, path):
        return name
    relative = os.path.relpath(path)
    if relative.startswith(os.pardir):
        return os.path.abspath(path)
    return relative if os.sep in relative else os.path.join(os.curdir, relative)


def look_tool(python_dir, option):
    """tavo-look beside the modules' build (build/tools of build/python), else installed
    beside this script; `option` is the one that needs it."""
    for path in (os.path.join(os.path.dirname(python_dir), "tools", "tavo-look"),
                 os.path.join(HERE, "tavo-look")):
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    die("%s needs tavo-look, found neither in %s nor in %s (build the project first: "
        "./setup)" % (option, os.path.join(os.path.dirname(python_dir), "tools"), HERE))


def add_svg_steps(job, steps):
    """--svg: draw the events of each spill as it is done, then the contact sheet."""
    import subprocess
    tool = look_tool(job.settings.python_dir, "--svg")
    pictures = {}   # event file: its picture, for every event drawn in this run
    wrote = re.compile(r"tavo-look svg: wrote (.*\.svg)\Z")

    def draw(tally, result):
        files = sorted(p for p in result.written if p.endswith(".heprep"))
        if not files:
            return True
        done = subprocess.run([tool, "svg", "--thumbnails", "--", *files], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, errors="replace")
        drawn = {m.group(1) for m in map(wrote.match, done.stdout.splitlines()) if m}
        for f in files:
            svg = f[:-len(".heprep")] + ".svg"
            if svg in drawn:
                pictures[f] = svg
        for line in done.stderr.splitlines():
            tally.report(line)
        return done.returncode == 0

    sheet = []

    def contact_sheet(tally):
        try:
            sheet.append(write_index(job.out_dir, pictures))
        except OSError as e:
            tally.report("cannot write %s: %s" % (os.path.join(job.out_dir, INDEX_PAGE), e))
            return False
        return True

    def rows(tally):
        return [("pictures", "%d%s" % (len(pictures),
                                       ", contact sheet " + sheet[0] if sheet else ""))]

    steps.after_spill.append(draw)
    steps.end_of_run.append(contact_sheet)
    steps.summary_rows.append(rows)


def add_web_step(job, steps):
    """--web SITE: at the end of the run, the web site of every event file it wrote. Each
    spill's files are linked into a directory of the step's own as they are written, so that
    the site shows them even when a later step packs and removes them."""
    import atexit
    import subprocess
    tool = look_tool(job.settings.python_dir, "--web")
    site = os.path.abspath(job.args.web)
    kept = tempfile.mkdtemp(prefix="tavo_run_ev-web.")
    atexit.register(shutil.rmtree, kept, True)
    built = []

    def keep(tally, result):
        for path in result.written:
            name = os.path.basename(path)
            if not EVENT_FILE.match(name):
                continue
            target = os.path.join(kept, name)
            with contextlib.suppress(FileNotFoundError):
                os.remove(target)   # an event written again: its newest file
            try:
                os.link(path, target)
            except OSError:
                shutil.copyfile(path, target)
        return True

    def build(tally):
        files = sorted(os.path.join(kept, n) for n in os.listdir(kept))
        if not files:
            tally.report("--web: no event file was written, so no site was built")
            return False
        done = subprocess.run([tool, "web", "-o", site, "-g", os.environ["EV_DETGEOM_FILE"],
                               "--", *files], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, errors="replace")
        shutil.rmtree(kept, ignore_errors=True)
        for line in done.stderr.splitlines():
            tally.report(line)
        if done.returncode != 0:
            return False
        built.append(site)
        return True

    def rows(tally):
        if not built:
            return [("web site", "not built")]
        return [("web site", "%s (look at it with: %s serve %s)" % (site, as_command(tool), site))]

    steps.after_spill.append(keep)
    steps.end_of_run.append(build)
    steps.summary_rows.append(rows)


def write_index(out_dir, pictures):
    """index.html: every picture with its name, newest spill first, each linking to its SVG
    and its HepRep file. Written under a temporary name and renamed into place."""
    import html
    import urllib.parse

    def key(item):
        m = EVENT_FILE.match(os.path.basename(item[0]))
        run, spill, event = (int(g) for g in m.groups()) if m else (0, 0, 0)
        return (-run, -spill, event, item[0])

    cards, heading = [], None
    for heprep, svg in sorted(pictures.items(), key=key):
        m = EVENT_FILE.match(os.path.basename(heprep))
        group = "Run %s, spill %s" % (m.group(1), m.group(2)) if m else "Other files"
        if group != heading:
            if heading is not None:
                cards.append("</div>")
            cards.append("<h2>%s</h2>\n<div class=\"sheet\">" % html.escape(group))
            heading = group
        name = os.path.basename(heprep)[:-len(".heprep")]
        svg_href = html.escape(urllib.parse.quote(os.path.relpath(svg, out_dir)))
        thumb = svg[:-len(".svg")] + ".thumb.svg"
        img_src = html.escape(urllib.parse.quote(os.path.relpath(
            thumb if os.path.exists(thumb) else svg, out_dir)))
        heprep_href = html.escape(urllib.parse.quote(os.path.relpath(packed_as(heprep), out_dir)))
        cards.append(
            '<figure class="event"><a href="%s"><img src="%s" alt="%s" loading="lazy"></a>'
            '<figcaption>%s <a href="%s">SVG</a> <a href="%s">HepRep</a></figcaption></figure>'
            % (svg_href, img_src, html.escape(name), html.escape(name), svg_href, heprep_href))
    if heading is not None:
        cards.append("</div>")
    page = """<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>Events in %(dir)s</title>
<style>
body { background: #0d1117; color: #e6edf3; font-family: sans-serif; margin: 1em 2em; }
a { color: #58a6ff; }
.sheet { display: grid; grid-template-columns: repeat(auto-fill, minmax(360px, 1fr)); gap: 1em; }
figure { margin: 0; background: #161b22; padding: 0.5em; border-radius: 4px; }
img { width: 100%%; height: auto; display: block; }
figcaption { margin-top: 0.4em; font-size: 0.9em; }
</style></head>
<body><h1>Events in %(dir)s</h1>
<p>%(count)d pictures, newest spill first.</p>
%(cards)s
</body></html>
""" % {"dir": html.escape(out_dir), "count": len(pictures), "cards": "\n".join(cards)}
    target = os.path.join(out_dir, INDEX_PAGE)
    while True:
        temporary = os.path.join(out_dir, ".%s.tmp%s" % (INDEX_PAGE, os.urandom(4).hex()))
        try:
            fd = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_NOFOLLOW, 0o666)
            break
        except FileExistsError:
            continue
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(page)
        os.replace(temporary, target)
    except BaseException:
        with contextlib.suppress(OSError):
            os.unlink(temporary)
        raise
    return target


def too_long(job, number):
    return SpillResult(number, error="%s:%d: line longer than %d bytes (--max-line-bytes), "
                                     "skipped" % (job.stream.name, number, job.stream.limit))


def report_removed(tally, removed):
    for path in removed:
        tally.report("removed the working directory of a run that was killed: %s" % path)


class InProcess:
    """The spills one after the other, by one module instance in this process."""

    def __init__(self, job, tally, signals):
        self.job, self.tally, self.signals = job, tally, signals

    def __enter__(self):
        self.exporter = SpillExporter(self.job.settings).__enter__()
        report_removed(self.tally, self.exporter.work.removed)
        return self

    def __exit__(self, *exc):
        self.exporter.__exit__(*exc)
        return False

    def results(self):
        job = self.job
        lines = job.stream.lines()
        while True:
            with self.signals.released():
                number, line = next(lines, (None, None))
            if number is None:
                return
            if line is None:
                yield too_long(job, number)
            elif isinstance(line, StreamError):
                yield SpillResult(number, error=str(line))
                return
            else:
                yield self.exporter.export(number, line, "%s:%d" % (job.stream.name, number))

    def finish(self):
        message = self.exporter.finish()
        return [message] if message else []

    def stop(self):
        return []


# ---- spills in parallel: worker processes (--jobs) or a Dask cluster (--scheduler) ----------

class Task:
    __slots__ = ("number", "line", "where", "key")

    def __init__(self, number, line, where, key):
        self.number, self.line, self.where, self.key = number, line, where, key


RUN_FIELD = re.compile(r'"run_number"\s*:\s*(-?\d+)')
SPILL_FIELD = re.compile(r'"spill_number"\s*:\s*(-?\d+)')


def spill_key(line):
    """(run, spill) of a stream line, or None when it has none: the spills that write the same
    file names. Read from the text when each key occurs once, else from the parsed line."""
    if line.count('"run_number"') == 1 and line.count('"spill_number"') == 1:
        run, number = RUN_FIELD.search(line), SPILL_FIELD.search(line)
        if run and number:
            return int(run.group(1)), int(number.group(1))
    try:
        spill = json.loads(line)
    except ValueError:
        return None
    if not isinstance(spill, dict):
        return None
    run, number = int_or_none(spill.get("run_number")), int_or_none(spill.get("spill_number"))
    return None if run is None or number is None else (run, number)


def describe_exit(code):
    if code is None:
        return "status unknown"
    if code < 0:
        with contextlib.suppress(ValueError):
            return "killed by %s" % signal.Signals(-code).name
    return "exit status %d" % code


class Parallel:
    """Hands the stream's spills to workers as they free up and gives the results back in
    stream order. Two spills with the same run and spill numbers (so the same file names) never
    run at once: the later waits, and the files end as a serial run leaves them. A reader
    thread reads ahead, holding at most `capacity` lines not yet reported."""

    def __init__(self, job, tally, signals):
        self.job, self.tally, self.signals = job, tally, signals
        self.events = queue.Queue()
        self.capacity = 4
        self.done = {}
        self.in_flight = {}   # number: key of the spills handed out
        self.closed = False

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.closed = True
        self.close()
        return False

    def _read(self):
        try:
            for number, line in self.job.stream.lines():
                self.slots.acquire()
                if self.closed:
                    return
                self.events.put(("line", number, line))
        except Exception:
            if not self.closed:    # else the stream was closed under it at the end
                raise
        finally:
            self.events.put(("end",))

    def _next_event(self):
        with self.signals.released():
            return self.events.get()

    def results(self):
        job = self.job
        self.slots = threading.Semaphore(self.capacity)
        threading.Thread(target=self._read, name="stream reader", daemon=True).start()
        order, waiting, ended = collections.deque(), [], False
        while not ended or order:
            event = self._next_event()
            if event[0] == "line":
                number, line = event[1], event[2]
                order.append(number)
                if line is None:
                    self.done[number] = too_long(job, number)
                elif isinstance(line, StreamError):
                    self.done[number] = SpillResult(number, error=str(line))
                else:
                    where = "%s:%d" % (job.stream.name, number)
                    waiting.append(Task(number, line, where, spill_key(line)))
            elif event[0] == "end":
                ended = True
            else:
                for result in self.handle(event):
                    self.in_flight.pop(result.number, None)
                    self.done[result.number] = result
            waiting = self._hand_out(waiting)
            while order and order[0] in self.done:
                self.slots.release()
                yield self.done.pop(order.popleft())

    def _hand_out(self, waiting):
        """Submits the waiting spills whose file names no spill under way shares; returns the
        rest, in stream order."""
        busy = set(self.in_flight.values())
        kept = []
        for task in waiting:
            if task.key is not None and task.key in busy:
                kept.append(task)
                continue
            self.in_flight[task.number] = task.key
            if task.key is not None:
                busy.add(task.key)
            self.submit(task)
        return kept

    def stop(self):
        """After a signal: the spills under way are finished, the rest dropped; returns the
        results not yet given, in stream order."""
        for result in self.stop_workers():
            self.done[result.number] = result
        return [self.done.pop(n) for n in sorted(self.done)]

    def finish(self):
        return self.finish_workers()


class Worker:
    def __init__(self, number, process, conn):
        self.number, self.process, self.conn = number, process, conn
        self.task = None
        self.ready = False


def worker_main(settings, conn):
    """A --jobs worker process: one module instance in its own working directory for its life;
    spills come in on conn, results go back. SIGINT is the runner's to handle (a Ctrl-C reaches
    the whole process group); SIGTERM, or the runner going away, ends the worker once the
    spill under way is done."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signals = StopSignals((signal.SIGTERM,))
    signals.install()
    exporter = None
    try:
        with signals.held():
            try:
                exporter = SpillExporter(settings).__enter__()
            except SetupError as e:
                conn.send(("setup", str(e)))
                return
            conn.send(("ready", exporter.work.removed))
            while True:
                with signals.released():
                    task = conn.recv()
                if task is None:
                    conn.send(("done", exporter.finish()))
                    return
                conn.send(("result", exporter.export(*task)))
                signals.check()
    except (Stopped, EOFError, OSError):
        pass
    finally:
        if exporter is not None:
            exporter.__exit__(None, None, None)
        conn.close()


class WorkerPool(Parallel):
    """--jobs N: N worker processes, each with its own module instance and working directory
    (birth once and death once in each). A worker that dies is replaced; the spill it had is
    reported failed."""

    def __init__(self, job, tally, signals, count):
        super().__init__(job, tally, signals)
        self.count = count
        self.capacity = 2 * count + 2
        self.context = multiprocessing.get_context("spawn")
        self.workers = []
        self.queue = collections.deque()
        self.ending = False
        self.messages = []
        self.started = 0

    def start(self):
        for _ in range(self.count):
            self._spawn()
        while not all(w.ready for w in self.workers):   # a refused birth stops the run here
            self.handle(self._next_event())

    def _spawn(self):
        self.started += 1
        mine, theirs = self.context.Pipe()
        process = self.context.Process(target=worker_main, args=(self.job.settings, theirs),
                                       name="%s worker %d" % (PROG, self.started), daemon=True)
        process.start()
        theirs.close()
        worker = Worker(self.started, process, mine)
        self.workers.append(worker)
        threading.Thread(target=self._receive, args=(worker,), daemon=True).start()

    def _receive(self, worker):
        try:
            while True:
                self.events.put(("worker", worker, worker.conn.recv()))
        except (EOFError, OSError):
            pass
        worker.process.join()
        self.events.put(("worker", worker, ("gone", worker.process.exitcode)))

    def submit(self, task):
        self.queue.append(task)
        self._dispatch()

    def _dispatch(self):
        for worker in self.workers:
            if not self.queue:
                return
            if worker.ready and worker.task is None:
                task = self.queue.popleft()
                try:
                    worker.conn.send((task.number, task.line, task.where))
                    worker.task = task
                except OSError:        # it died; its "gone" event follows
                    self.queue.appendleft(task)

    def handle(self, event):
        _, worker, message = event
        results = []
        kind = message[0]
        if kind == "ready":
            worker.ready = True
            report_removed(self.tally, message[1])
        elif kind == "setup":
            raise SetupError(message[1])
        elif kind == "result":
            worker.task = None
            results.append(message[1])
        elif kind == "done":
            if message[1]:
                self.messages.append(message[1])
        elif kind == "gone":
            self.workers.remove(worker)
            how = describe_exit(message[1])
            if worker.task is not None:
                results.append(SpillResult(worker.task.number, error=(
                    "%s: the worker process ended (%s) while exporting this spill"
                    % (worker.task.where, how))))
            if not self.ending:
                if not worker.ready:
                    raise SetupError("a worker process ended before it was ready (%s)" % how)
                self._spawn()
        self._dispatch()
        return results

    def _wait_until_gone(self):
        results = []
        while self.workers:
            results.extend(self.handle(self._next_event()))
        return results

    def finish_workers(self):
        self.ending = True
        for worker in self.workers:
            with contextlib.suppress(OSError):
                worker.conn.send(None)
        self._wait_until_gone()
        return self.messages

    def stop_workers(self):
        self.ending = True
        self.queue.clear()
        for worker in self.workers:
            with contextlib.suppress(OSError):
                worker.process.terminate()
        with self.signals.held():
            return self._wait_until_gone()

    def close(self):
        self.ending = True
        for worker in self.workers:
            with contextlib.suppress(OSError):
                worker.process.terminate()
        for worker in self.workers:
            worker.process.join(30)
            if worker.process.is_alive():
                worker.process.kill()
                worker.process.join()


def import_dask():
    try:
        import distributed
    except ImportError as e:
        die("--scheduler needs Dask distributed, which cannot be imported (%s); on Debian: "
            "apt-get install python3-distributed" % e)
    return distributed


def runner_module(client):
    """This file as the module tavo_run_ev, here and on every worker of the cluster, so that
    the tasks name their function by reference and a worker keeps its state between them."""
    import importlib.machinery
    import importlib.util
    name = "tavo_run_ev"
    module = sys.modules.get(name)
    if module is None:
        loader = importlib.machinery.SourceFileLoader(name, os.path.realpath(__file__))
        spec = importlib.util.spec_from_loader(name, loader)
        module = importlib.util.module_from_spec(spec)
        sys.modules[name] = module
        loader.exec_module(module)
    with tempfile.TemporaryDirectory(prefix="tavo_run_ev_upload.") as d:
        copy = os.path.join(d, name + ".py")
        shutil.copyfile(os.path.realpath(__file__), copy)
        client.upload_file(copy)
    return module


def dask_worker_state():
    """The module instances this worker process keeps, by run, and the lock that lets one
    spill at a time use them (a worker may run tasks on several threads)."""
    import distributed
    worker = distributed.get_worker()
    return worker.__dict__.setdefault("_tavo_run_ev", ({}, threading.Lock()))


def dask_export(run_id, settings, number, line, where):
    """A --scheduler task: one spill, by this worker process's module instance for the run
    (made, with its birth, on the run's first task here)."""
    exporters, lock = dask_worker_state()
    with lock:
        exporter = exporters.get(run_id)
        removed = []
        if exporter is None:
            exporter = SpillExporter(settings).__enter__()
            exporters[run_id] = exporter
            removed = exporter.work.removed
        result = exporter.export(number, line, where)
    result.removed = removed
    return result


def dask_finish(run_id, death):
    """Ends the run on this worker: death (when asked) and the working directory removed;
    returns death's error message, if any."""
    exporters, lock = dask_worker_state()
    with lock:
        exporter = exporters.pop(run_id, None)
        if exporter is None:
            return None
        try:
            return exporter.finish() if death else None
        finally:
            exporter.__exit__(None, None, None)


@contextlib.contextmanager
def sigint_ignored():
    """Processes started inside ignore SIGINT for good (it survives exec), so that a Ctrl-C at
    the terminal reaches only the runner, which stops them in order."""
    previous = signal.signal(signal.SIGINT, signal.SIG_IGN)
    try:
        yield
    finally:
        signal.signal(signal.SIGINT, previous)


class DaskCluster(Parallel):
    """--scheduler: one task per spill on a Dask distributed cluster; each worker process keeps
    one module instance and one working directory for the run."""

    def __init__(self, job, tally, signals, address):
        super().__init__(job, tally, signals)
        self.address = address
        self.client = self.cluster = self.space = None
        self.futures = {}
        self.run_id = "%d-%s" % (os.getpid(), os.urandom(6).hex())

    def start(self):
        distributed = import_dask()
        import logging
        local = parse_local_scheduler(self.address)
        try:
            if local is not None:
                # The cluster's own files go into a locked working directory of ours, which
                # a later run removes should this one be killed.
                self.space = WorkDir()
                with sigint_ignored():
                    self.cluster = distributed.LocalCluster(
                        n_workers=local, threads_per_worker=1, processes=True,
                        host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR,
                        local_directory=self.space.path)
                report_removed(self.tally, self.space.removed)
                self.client = distributed.Client(self.cluster)
            else:
                self.client = distributed.Client(self.address, timeout=30)
        except (OSError, TimeoutError) as e:
            die("cannot reach the Dask scheduler %s: %s" % (self.address, e))
        threads = sum(self.client.nthreads().values())
        if threads == 0:
            die("the Dask scheduler %s has no workers (start some with dask-worker)"
                % self.address)
        self.capacity = 2 * threads + 2
        self.remote = runner_module(self.client)
        self.settings = self.remote.ExportSettings.__new__(self.remote.ExportSettings)
        self.settings.__dict__.update(vars(self.job.settings))

    def submit(self, task):
        future = self.client.submit(self.remote.dask_export, self.run_id, self.settings,
                                    task.number, task.line, task.where, pure=False,
                                    key="tavo-spill-%s-%d" % (self.run_id, task.number))
        self.futures[future.key] = (future, task)
        future.add_done_callback(lambda f: self.events.put(("future", f)))

    def handle(self, event):
        future = event[1]
        future, task = self.futures.pop(future.key, (None, None))
        if task is None or future.cancelled():
            return []
        try:
            result = future.result()
        except Exception as e:
            if type(e).__name__ == "SetupError":
                raise SetupError(str(e))
            return [SpillResult(task.number, error="%s: the task failed on the cluster: %s: %s"
                                % (task.where, type(e).__name__, one_message(str(e))))]
        report_removed(self.tally, getattr(result, "removed", ()))
        return [result]

    def _end_on_workers(self, death):
        replies = self.client.run(self.remote.dask_finish, self.run_id, death)
        return [message for message in replies.values() if message]

    def finish_workers(self):
        return self._end_on_workers(True)

    def stop_workers(self):
        """A task cannot be cut off once it runs, and which ones run is not known here: the
        spills handed out (about two per worker) are finished and counted."""
        results = []
        with self.signals.held():
            while self.futures:
                results.extend(self.handle(self.events.get()))
            with contextlib.suppress(Exception):
                self._end_on_workers(False)
        return results

    def close(self):
        with contextlib.suppress(Exception):
            if self.client is not None:
                self.client.close()
        with contextlib.suppress(Exception):
            if self.cluster is not None:
                self.cluster.close()
        if self.space is not None:
            self.space.remove()


def parse_local_scheduler(address):
    """N of "local:N", None for another address."""
    if not address.startswith("local:"):
        return None
    try:
        count = int(address[len("local:"):])
    except ValueError:
        count = 0
    if count <= 0:
        die("--scheduler local:N needs a positive number of workers, got %r" % address)
    return count


def make_backend(job, tally, signals):
    if job.args.scheduler is not None:
        return DaskCluster(job, tally, signals, job.args.scheduler)
    if job.jobs > 1:
        return WorkerPool(job, tally, signals, job.jobs)
    return InProcess(job, tally, signals)


def export_stream(job, tally, steps, signals):
    """Runs the module over every line of the stream; returns the exit status."""
    status = EXIT_OK

    def deliver(result):
        nonlocal status
        tally.record(result)
        for step in steps.after_spill:
            if step(tally, result) is False:
                status = EXIT_SPILL_FAILED

    if job.stale_removed:
        tally.report("removed %d temporary event file%s that killed exports left in %s"
                     % (job.stale_removed, "s" if job.stale_removed > 1 else "", job.out_dir))
    with signals.held(), make_backend(job, tally, signals) as backend:
        tally.draw()
        try:
            for result in backend.results():
                deliver(result)
                signals.check()
        except Stopped:
            for result in backend.stop():   # the spills under way, done
                deliver(result)
            raise
        for message in backend.finish():
            tally.report(message)
            status = EXIT_SPILL_FAILED
    signals.check()
    return status


def run(args):
    job = Job(args)
    tally = Tally(job)
    steps = optional_steps(job)
    signals = args.signals
    try:
        status = export_stream(job, tally, steps, signals)
        tally.progress.clear()
        for step in steps.end_of_run:
            if step(tally) is False:
                status = EXIT_SPILL_FAILED
    except Stopped as e:
        tally.report("interrupted" if e.signum == signal.SIGINT else
                     "stopped by %s" % signal.Signals(e.signum).name)
        status = e.status
    except KeyboardInterrupt:
        tally.report("interrupted")
        status = EXIT_INTERRUPTED
    finally:
        job.stream.close()
        tally.progress.clear()
    if tally.failures and status == EXIT_OK:
        status = EXIT_SPILL_FAILED
    rows = [row for rows in steps.summary_rows for row in rows(tally)]
    if args.scheduler is not None:
        rows.append(("workers", "Dask cluster %s" % args.scheduler))
    elif job.jobs > 1:
        rows.append(("workers", "%d processes" % job.jobs))
    tally.summary(rows)
    return status


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    args.signals = StopSignals()
    args.signals.install()
    try:
        return run(args)
    except SetupError as e:
        sys.stderr.write("%s: error: %s\n" % (PROG, e))
        return EXIT_USAGE
    except KeyboardInterrupt as e:  # before the first spill; later ones end with the summary
        sys.stderr.write("%s: interrupted\n" % PROG)
        return e.status if isinstance(e, Stopped) else EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main())
