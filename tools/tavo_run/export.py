"""One module instance in a private working directory, and what one stream line comes to.

The module is handed each line's text as it was read (process(str)); the runner learns the
event files a spill wrote from the export's progress lines ("EVExporter: processing spill S
event: E", one per event it exports) and the events its failure names, without parsing the
spill. Pictures, links for the web site and packing follow in the same process."""

import contextlib
import ctypes
import dataclasses
import json
import os
import re
import threading

from . import extras
from .control import SetupError, die
from .files import WorkDir
from .layout import SPILL_STEP_KEY
from .stream import key_of_text

TEMP_DATA_FILE = "data.heprep"
PROGRESS_LINE = re.compile(rb"EVExporter: processing spill (-?\d+)\s+event: (\d+)")
# The module's own words for a line that is no JSON document or no object: the runner says
# what Python's reader says of it, as it always has.
NOT_A_DOCUMENT = ("Failed to parse Json string", "document root: expected an object")
PROBE_SPILL = json.dumps({"run_number": 0, "spill_number": 1, "daq_event_type": "physics_event",
                          "recon_events": [{}]})


@dataclasses.dataclass
class ExportSettings:
    """What a module instance needs, wherever it runs (plain values, so that it can be handed
    to another process or machine)."""
    cards: dict
    out_dir: str
    python_dir: str
    stream_path: str            # the stream file the byte ranges are of
    stream_name: str            # as messages name it
    env: dict                   # the export's configuration (EV_*, TAVO_ROOT_DIR)
    hide_stdout: bool = False   # drop the export's standard output, else hand it back
    svg_tool: str = None        # draw each event file with this tavo-look
    web_dir: str = None         # link each event file into this directory
    sheet_dir: str = None       # the contact sheet's cards kept in files here (ending.keep_cards)
    pack: str = None            # "gzip" or "zip"

    @property
    def spill_step(self):
        return self.cards[SPILL_STEP_KEY]


@dataclasses.dataclass
class SpillResult:
    """What one line of the stream came to. `error` is None for a spill that was processed;
    `written` lists the event files it wrote while the spill's steps run, and is then (run and
    spill numbers, how many, event_ranges() of their numbers), which the runner counts without
    going through each; `said` and `out` are what the export wrote on standard error and standard
    output meanwhile."""
    number: int
    spill_number: int = None
    error: str = None
    kind: str = None            # the sort of a bad line, so that a run of them is summarised
    written: tuple = (None, 0, "")
    exported: bool = False
    said: str = ""
    out: str = ""
    removed: list = dataclasses.field(default_factory=list)
    # the spill's part of the contact sheet (ending.sheet_blocks)
    sheet: list = dataclasses.field(default_factory=list)
    packed: list = dataclasses.field(default_factory=list)     # (target, files, plain bytes, size)
    notes: list = dataclasses.field(default_factory=list)      # the steps' messages
    step_failed: bool = False


@dataclasses.dataclass
class Rekeyed:
    """A line left unexported: it was scheduled by other run and spill numbers than its own
    (`key`), so another spill with its numbers may have been under way."""
    number: int
    key: tuple
    removed: list = dataclasses.field(default_factory=list)


def one_message(text):
    """A message as one line, or as a first line and indented lines after it when it has
    several (one per failed file, say); runs of blanks within a line become one."""
    lines = [" ".join(line.split()) for line in text.splitlines()]
    lines = [line for line in lines if line] or [""]
    return "\n  ".join(lines)


def event_ranges(numbers):
    """The (spill, event) numbers of the event files in few words, "S:A-B" for events A to B
    of spill S, one after the other: a spill's 200 names would be 8 kB through the runner's
    pipe. The run number is the spill's key's."""
    words, last = [], None
    for spill, event in numbers:
        if last and last[0] == spill and last[2] == event - 1:
            last[2] = event
        else:
            last = [spill, event, event]
            words.append(last)
    return " ".join("%s:%d-%d" % tuple(w) for w in words)


def events_of(ranges):
    """The (spill, event) pairs that event_ranges() put in few words."""
    for word in ranges.split():
        spill, _, span = word.partition(":")
        first, _, last = span.partition("-")
        for event in range(int(first), int(last) + 1):
            yield spill, event


def load_reducer_class(python_dir):
    import sys
    held = sys.modules.get("_ReduceCppEVExport")
    if held is not None:
        return held_reducer_class(held, python_dir)
    if python_dir not in sys.path:
        sys.path.insert(0, python_dir)
    try:
        import _ReduceCppEVExport
    except ImportError as e:
        die("cannot load _ReduceCppEVExport from %s: %s" % (python_dir, e))
    return _ReduceCppEVExport.ReduceCppEVExport


def held_reducer_class(held, python_dir):
    """The module this process loaded already, when it is the one in python_dir. A process
    cannot load another build of a native module: a Dask worker that stays up from a run
    with another module directory would run the old build without a word."""
    import importlib.machinery
    spec = importlib.machinery.PathFinder.find_spec("_ReduceCppEVExport", [python_dir])
    loaded = getattr(held, "__file__", None)
    if spec is not None and loaded and os.path.realpath(spec.origin) == os.path.realpath(loaded):
        return held.ReduceCppEVExport
    die("a worker holds _ReduceCppEVExport from %s (it stayed up from an earlier run), not the "
        "one in %s, and cannot load another build of it: restart the workers to run that one"
        % (os.path.dirname(loaded or "?"), python_dir))


_libc = ctypes.CDLL(None)


class _Drain:
    """A pipe whose read end a thread empties into memory, so that a writer never blocks and
    no file size limit applies. take() returns what came since the last take(): a token sent
    down the pipe after the call marks its end."""

    def __init__(self, fd):
        self.read_end, self.write_end = os.pipe2(os.O_CLOEXEC)
        self.data = bytearray()
        self.cond = threading.Condition()
        self.count = 0
        threading.Thread(target=self._run, daemon=True, name="capture %d" % fd).start()

    def _run(self):
        while True:
            chunk = os.read(self.read_end, 1 << 16)
            if not chunk:
                return
            with self.cond:
                self.data += chunk
                self.cond.notify()

    def take(self):
        self.count += 1
        token = b"\0tavo-run-end-%d\0" % self.count
        os.write(self.write_end, token)
        with self.cond:
            self.cond.wait_for(lambda: self.data.endswith(token))
            data = bytes(self.data[:-len(token)])
            self.data.clear()
        return data

    def close(self):
        os.close(self.write_end)


class Captured:
    """Standard output and error of the native side, caught for the time of one call; the C
    and C++ buffers are flushed at both ends so nothing lands on the wrong side."""

    def __init__(self):
        self.drains = {fd: _Drain(fd) for fd in (1, 2)}

    @contextlib.contextmanager
    def caught(self):
        import sys
        sys.stdout.flush()
        sys.stderr.flush()
        _libc.fflush(None)
        saved = {fd: os.dup(fd) for fd in self.drains}
        try:
            for fd, drain in self.drains.items():
                os.dup2(drain.write_end, fd)
            yield
        finally:
            _libc.fflush(None)
            for fd, copy in saved.items():
                os.dup2(copy, fd)
                os.close(copy)

    def take(self, fd):
        return self.drains[fd].take()

    def close(self):
        for drain in self.drains.values():
            drain.close()


class SpillExporter:
    """One module instance in a private working directory: birth when entered, export() per
    line, death by finish(), the directory removed when left."""

    def __init__(self, settings):
        self.settings = settings
        self.reducer = self.work = self.cwd = self.captured = None
        self.stream_fd = None

    def __enter__(self):
        os.environ.update(self.settings.env)
        self.work = WorkDir(self.settings.out_dir)
        self.cwd = os.getcwd()
        try:
            os.chdir(self.work.path)
            self.captured = Captured()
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
        if self.stream_fd is not None:
            os.close(self.stream_fd)
            self.stream_fd = None
        if self.captured is not None:
            self.captured.close()
            self.captured = None
        os.chdir(self.cwd)
        self.work.remove()
        return False

    def probe(self):
        """Exports one empty event into the working directory: the geometry and the
        detector-geometry file are read with the export's own checks, once, before the first
        spill. Raises SetupError with the export's message."""
        out = os.environ.get("EV_DEST_DIR")
        os.environ["EV_DEST_DIR"] = probe_dir = os.path.join(self.work.path, "probe")
        os.mkdir(probe_dir)
        try:
            with self.captured.caught():
                self.reducer.process(PROBE_SPILL)
        except Exception as e:
            # The export names the probe's own file first; the reason is what matters.
            die(re.sub(r"^could not write event file [^:]*: ", "", one_message(str(e))))
        finally:
            self.captured.take(1)
            self.captured.take(2)
            os.environ["EV_DEST_DIR"] = out
            import shutil
            shutil.rmtree(probe_dir, ignore_errors=True)

    def text_of(self, item):
        if item.text is not None:
            return item.text
        if self.stream_fd is None:
            self.stream_fd = os.open(self.settings.stream_path, os.O_RDONLY | os.O_CLOEXEC)
        data = os.pread(self.stream_fd, item.end - item.start, item.start)
        if len(data) != item.end - item.start:
            raise OSError("%s changed while it was read" % self.settings.stream_name)
        return data.decode("utf-8", errors="replace")

    def export(self, item, verify=False):
        """What one stream line comes to; never raises for a bad line or a failed spill. With
        verify, a line whose run and spill numbers are not those it was scheduled by (its
        key) is not exported: Rekeyed tells its true ones."""
        where = "%s:%d" % (self.settings.stream_name, item.number)
        if item.problem is not None:
            return SpillResult(item.number, error=item.problem, kind=item.kind)
        try:
            line = self.text_of(item)
        except OSError as e:
            return SpillResult(item.number, error="%s: cannot read the line: %s" % (where, e),
                               kind="read error")
        key = key_of_text(line)
        if verify and key != item.key:
            return Rekeyed(item.number, key)
        error, said, out = self.process(line)
        if error is not None and str(error).startswith(NOT_A_DOCUMENT):
            try:
                spill = json.loads(line)
            except ValueError as e:
                return SpillResult(item.number, error="%s: not valid JSON: %s" % (where, e),
                                   kind="not valid JSON", said=said)
            if not isinstance(spill, dict):
                return SpillResult(item.number, error="%s: not a spill document (a JSON "
                                   "object), but %s" % (where, type(spill).__name__),
                                   kind="not a spill document", said=said)
            error, said, out = self.process(spill)   # JSON that only Python's reader takes
        written = self.written(key, out)
        result = SpillResult(item.number, key[1] if key else None, said=said,
                             out="" if self.settings.hide_stdout else out.decode(
                                 "utf-8", errors="replace"))
        if error is not None:
            text = str(error)
            if key is None:
                spill_number = spill_number_of(line)
            else:
                spill_number = key[1]
            # A file the failure names is not counted, even if something stands at its name.
            result.written = [path for path in written if path not in text]
            result.error = "%s: spill %s failed: %s: %s" % (
                where, spill_number if spill_number is not None else "?",
                type(error).__name__, one_message(text))
        else:
            result.written = list(written)
            result.exported = bool(written)
        extras.after_export(self.settings, result)
        result.written = (key, len(result.written),
                          event_ranges(written[path] for path in result.written))
        return result

    def written(self, key, out):
        """The event files that the progress lines name and that are there, in order: each
        path with its spill and event numbers."""
        if key is None or not out:
            return {}
        run = key[0]
        numbers = {}
        for m in PROGRESS_LINE.finditer(out):
            spill, event = m.group(1).decode(), m.group(2).decode()
            path = os.path.join(self.settings.out_dir,
                                "OSKEEvent_%d_%s_%s.heprep" % (run, spill, event))
            if path not in numbers and os.path.exists(path):
                numbers[path] = (spill, int(event))
        return numbers

    def process(self, spill):
        """Calls process(); returns the exception it raised (or None), what it wrote on
        standard error (text) and on standard output (bytes)."""
        error = None
        with self.captured.caught():
            try:
                self.reducer.process(spill)
            except Exception as e:  # the module maps every native failure to a Python one
                error = e
        out, said = self.captured.take(1), self.captured.take(2)
        # A failed export may leave its temporary file; the next spill must not see it.
        with contextlib.suppress(FileNotFoundError):
            os.remove(os.path.join(self.work.path, TEMP_DATA_FILE))
        return error, said.decode("utf-8", errors="replace"), out

    def finish(self):
        """Calls death(); returns its error message, if any."""
        try:
            self.reducer.death()
        except (ValueError, SystemError) as e:
            return "death failed: %s" % e
        return None


def spill_number_of(line):
    try:
        spill = json.loads(line)
    except ValueError:
        return None
    value = spill.get("spill_number") if isinstance(spill, dict) else None
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def export_batch(exporter, items, stopped=lambda: False, line=None):
    """The results of a batch of lines, in order, checked against their keys; it ends early
    at a Rekeyed line (the rest are scheduled again) or when stopped() says so. `line`, when
    given, is told which line is under way."""
    results = []
    try:
        for item in items:
            if stopped():
                break
            if line is not None:
                line.value = item.number
            results.append(exporter.export(item, verify=True))
            if isinstance(results[-1], Rekeyed):
                break
    finally:
        if line is not None:
            line.value = 0
    return results


__all__ = ["ExportSettings", "SpillResult", "SpillExporter", "SetupError", "Rekeyed",
           "export_batch"]
