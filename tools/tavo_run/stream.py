"""The spill stream: opened (plain, or gzip, bzip2 or xz told by its first bytes), checked at
its first line, and cut into lines. A plain regular file is handed out as byte ranges, which
the workers read themselves; anything else as the lines' text."""

import bz2
import dataclasses
import gzip
import io
import json
import lzma
import marshal
import mmap
import os
import re
import signal
import sys
import zlib

from .control import die

DECOMPRESSORS = (
    (b"\x1f\x8b", "gzip", lambda f: gzip.GzipFile(fileobj=f, mode="rb")),
    (b"BZh", "bzip2", lambda f: bz2.BZ2File(f, "rb")),
    (b"\xfd7zXZ\x00", "xz", lambda f: lzma.LZMAFile(f, "rb")),
)
UNREADABLE_FORMATS = ((b"\x28\xb5\x2f\xfd", "a zstd stream", "zstd -dc %s | "),
                      (b"PK\x03\x04", "a zip archive", "unzip -p %s | "))
# What a damaged compressed stream raises on reading (gzip's BadGzipFile is an OSError).
STREAM_ERRORS = (OSError, EOFError, zlib.error, lzma.LZMAError)
FIRST_LOOK = 1 << 16   # bytes of the first line looked at for binary data
BLANKS = frozenset(b" \t\r\n\f\v")


@dataclasses.dataclass
class Item:
    """One line of the stream: its text, or its byte range in the stream file, or what is
    wrong with it (`problem`, with `kind` naming the sort of problem)."""
    number: int
    key: tuple = None           # (run, spill) as hinted: lines with the same key write the same
                                # files; the export checks it
    text: str = None
    start: int = None
    end: int = None
    problem: str = None
    kind: str = None
    last: bool = False          # the stream cannot be read past it


def read_error(e):
    return e.strerror if isinstance(e, OSError) and e.strerror else str(e) or type(e).__name__


RUN_FIELD = re.compile(r'"run_number"\s*:\s*(-?\d+)')
SPILL_FIELD = re.compile(r'"spill_number"\s*:\s*(-?\d+)')
RUN_BYTES = re.compile(rb'\s*:\s*(-?\d+)')


def _int_or_none(value):
    return value if isinstance(value, int) and not isinstance(value, bool) else None


def key_of_document(text):
    try:
        spill = json.loads(text)
    except ValueError:
        return None
    if not isinstance(spill, dict):
        return None
    run, number = (_int_or_none(spill.get(k)) for k in ("run_number", "spill_number"))
    return None if run is None or number is None else (run, number)


def key_of_text(line):
    """(run, spill) of a line, or None when it has none: read from the text when each key
    occurs once, else from the parsed line."""
    if line.count('"run_number"') == 1 and line.count('"spill_number"') == 1:
        run, number = RUN_FIELD.search(line), SPILL_FIELD.search(line)
        if run and number:
            return int(run.group(1)), int(number.group(1))
    return key_of_document(line)


def _field_in(buffer, name, start, end):
    at = buffer.find(name, start, end)
    if at < 0:
        return None, False
    again = buffer.find(name, at + len(name), end)
    m = RUN_BYTES.match(buffer, at + len(name), end)
    return (int(m.group(1)) if m else None), again < 0


def key_of_range(buffer, start, end):
    run, once = _field_in(buffer, b'"run_number"', start, end)
    if run is not None and once:
        spill, once = _field_in(buffer, b'"spill_number"', start, end)
        if spill is not None and once:
            return run, spill
    return key_of_document(bytes(buffer[start:end]))


HINT_SPAN = 1 << 12   # where a spill's own numbers stand: near the start of its line, or the end
NUMBER_TEXT = re.compile(r'\s*:\s*(-?\d+)')


def _hinted(line, name, number, start, end):
    at = line.find(name, start, min(end, start + HINT_SPAN))
    if at < 0 and end - start > HINT_SPAN:
        at = line.rfind(name, max(start + HINT_SPAN - len(name), end - HINT_SPAN), end)
    m = number.match(line, at + len(name), end) if at >= 0 else None
    return int(m.group(1)) if m else None


def key_hint(line, start=0, end=None):
    """(run, spill) as the first numbers by those names near either end of the line show
    them, or None: what a line is scheduled by, read without going through it. The worker
    checks it against the line's true numbers (key_of_range, key_of_text) before exporting."""
    end = len(line) if end is None else end
    if isinstance(line, str):
        names, number = ('"run_number"', '"spill_number"'), NUMBER_TEXT
    else:
        names, number = (b'"run_number"', b'"spill_number"'), RUN_BYTES
    run = _hinted(line, names[0], number, start, end)
    spill = _hinted(line, names[1], number, start, end) if run is not None else None
    return None if spill is None else (run, spill)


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


def first_line_problem(head, complete, limit, name):
    """Why the stream's first line shows that it is no JSON Lines stream, or None. head: its
    first bytes (the whole line when complete)."""
    hint = "; the runner reads JSON Lines, one spill document per line (jq -c . %s makes " \
           "them)" % ("FILE" if name == "standard input" else name)
    if b"\0" in head[:FIRST_LOOK]:
        return "spill stream %s holds binary data, not JSON Lines" % name
    if not complete:
        return ("spill stream %s has no newline in its first %d bytes (--max-line-bytes): it "
                "is not JSON Lines" % (name, limit))
    text = head.decode("utf-8", errors="replace").strip()
    if not text:
        return None
    if text[0] == "[" or (text[0] == "{" and not text.endswith("}")):
        try:
            json.loads(text)
        except ValueError:
            return ("spill stream %s: line 1 is not a JSON object but looks like the start of "
                    "a pretty-printed JSON document%s" % (name, hint))
        if text[0] == "[":
            return ("spill stream %s: line 1 is a JSON array, not a spill document%s"
                    % (name, hint))
    return None


def _write_all(fd, block):
    data = memoryview(marshal.dumps(block))
    while data:
        data = data[os.write(fd, data):]


class Stream:
    """The spill stream. items() yields an Item per non-blank line."""

    def __init__(self, path, limit):
        self.path, self.limit = path, limit
        self.name = "<stdin>" if path == "-" else path
        self.long_name = "standard input" if path == "-" else path
        self.total = None
        self.map = None
        self.raw = self.file = None
        self.compression = None
        self.exact_keys = False   # the lines' own keys, not hints: for streams the hints miss
        try:
            self._open()
        except BaseException:
            self.close()
            raise

    def _fail(self, e):
        die("cannot read spill stream %s%s: %s" % (
            self.long_name, " (%s)" % self.compression if self.compression else "",
            read_error(e)))

    def _open(self):
        try:
            if self.path == "-":
                self.raw = sys.stdin.buffer
            else:
                self.raw = open(os.path.abspath(self.path), "rb")
                if os.path.isdir(self.path):
                    raise IsADirectoryError(21, os.strerror(21))
            f = self.raw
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
        except OSError as e:
            self._fail(e)
        for prefix, what, command in UNREADABLE_FORMATS:
            if magic.startswith(prefix):
                shown = "FILE" if self.path == "-" else self.path
                die("spill stream %s is %s, which the runner cannot read: give it as %s-"
                    % (self.long_name, what, command % shown))
        for prefix, what, opener in DECOMPRESSORS:
            if magic.startswith(prefix):
                self.compression = what
                f = opener(f)
                break
        self.file = f
        regular = self.path != "-" and os.path.isfile(self.path)
        try:
            if regular and self.compression is None and os.path.getsize(self.path) > 0:
                self.map = mmap.mmap(self.raw.fileno(), 0, access=mmap.ACCESS_READ)
                self.size = len(self.map)
                end = self.map.find(b"\n", 0, self.limit + 1)
                head = self.map[:self.limit + 1 if end < 0 else end]
                complete = end >= 0 or self.size <= self.limit
                self.total = None
            else:
                head = self.file.peek(FIRST_LOOK) if hasattr(self.file, "peek") else b""
                complete = True
                if b"\0" not in head[:FIRST_LOOK]:
                    head = self.file.readline(self.limit + 1)
                    complete = head.endswith(b"\n") or len(head) <= self.limit
                    self.file = io.BufferedReader(_Prefixed(head, self.file))
                if regular:
                    self.total = self._count_lines()
        except STREAM_ERRORS as e:
            self._fail(e)
        problem = first_line_problem(head, complete, self.limit, self.long_name)
        if problem:
            die(problem)

    def _count_lines(self, chunk_size=1 << 20):
        """Non-blank lines of a compressed file, read in chunks; reading it all once also
        finds a damaged file before anything is written. The file is rewound."""
        total, open_line = 0, False
        for chunk in iter(lambda: self.file.read(chunk_size), b""):
            pieces = chunk.split(b"\n")
            for piece in pieces[:-1]:
                if open_line or piece.strip():
                    total += 1
                open_line = False
            open_line = open_line or bool(pieces[-1].strip())
        self.file = self.raw
        self.file.seek(0)
        for prefix, what, opener in DECOMPRESSORS:
            if what == self.compression:
                self.file = opener(self.raw)
        return total + open_line

    def count(self):
        """The number of non-blank lines of a file (for the progress bar and the size of a
        batch), None for standard input."""
        if self.map is not None and self.total is None:
            self.total = sum(1 for item in self.items(keys=False))
        return self.total

    def items(self, keys=True, apart=False):
        """apart: a file's lines are found by a process of their own, not by this one, which
        hands them out to workers and must not spend its time going through every byte."""
        if self.map is None:
            return self._lines(keys)
        return self._found_apart(keys) if apart else self._ranges(keys)

    def _found_apart(self, keys):
        reading, writing = os.pipe()
        try:
            pid = os.fork()
        except OSError:   # no process to spare: found here after all
            os.close(reading)
            os.close(writing)
            yield from self._ranges(keys)
            return
        if pid == 0:
            os.close(reading)
            self._find_lines(writing, keys)
        os.close(writing)
        given = ranged = None   # the last line given, and the last with a range
        status = None
        try:
            with open(reading, "rb", buffering=1 << 16) as found:
                while True:
                    try:
                        block = marshal.load(found)
                    except (EOFError, ValueError):   # the end, or a block cut off
                        break
                    for number, key, start, end, problem, kind in block:
                        item = given = Item(number, key, start=start, end=end, problem=problem,
                                            kind=kind)
                        if item.end is not None:
                            ranged = item
                        if self.exact_keys and keys and item.start is not None:
                            item.key = self._key(self.map, item.start, item.end, keys)
                        yield item
            status = os.waitpid(pid, 0)[1]
        finally:
            if status is None:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
        if status != 0:
            # The finder did not end as it should (killed, out of memory): the lines after
            # the last one it gave are found here, so that none is lost.
            start = (ranged.end + 1, ranged.number) if ranged else (0, 0)
            for item in self._ranges(keys, *start):
                if given is None or item.number > given.number:
                    yield item

    def _find_lines(self, fd, keys, most_lines=64, most_bytes=8 << 20):
        """The line finder, in a process forked for it: the lines in blocks, a block when it
        has enough lines or covers enough of the file that the first batch does not wait."""
        signal.signal(signal.SIGINT, signal.SIG_IGN)   # a Ctrl-C is the runner's to handle
        status = 0
        try:
            block, since = [], 0
            for item in self._ranges(keys):
                block.append((item.number, item.key, item.start, item.end, item.problem,
                              item.kind))
                reached = item.end if item.end is not None else since
                if len(block) >= most_lines or reached - since >= most_bytes:
                    _write_all(fd, block)
                    block, since = [], reached
            if block:
                _write_all(fd, block)
        except BaseException:   # the runner stopped reading: it needs no more
            status = 1
        finally:
            os._exit(status)

    def _key(self, line, start, end, keys):
        if not keys:
            return None
        if self.exact_keys:
            return key_of_range(line, start, end) if self.map is not None else key_of_text(line)
        return key_hint(line, start, end)

    def _too_long(self, number):
        return Item(number, problem="%s:%d: line longer than %d bytes (--max-line-bytes), "
                    "skipped" % (self.name, number, self.limit), kind="too long")

    def _ranges(self, keys, pos=0, number=0):
        """From byte pos, after line `number`."""
        m, size, limit = self.map, self.size, self.limit
        find = m.find
        while pos < size:
            number += 1
            end = find(b"\n", pos, pos + limit + 1)
            if end < 0:
                if size - pos > limit:
                    yield self._too_long(number)
                    end = find(b"\n", pos + limit + 1)
                    pos = size if end < 0 else end + 1
                    continue
                end = size
            start, pos = pos, end + 1
            if end == start or (m[start] in BLANKS and not m[start:end].strip()):
                continue
            yield Item(number, self._key(m, start, end, keys), start=start, end=end)

    def _lines(self, keys):
        number = 0
        while True:
            try:
                line = self.file.readline(self.limit + 1)
                if len(line) > self.limit and not line.endswith(b"\n"):
                    while line and not line.endswith(b"\n"):
                        line = self.file.readline(1 << 20)
                    line = None
            except STREAM_ERRORS as e:
                yield Item(number + 1, problem="%s: cannot read past line %d%s: %s" % (
                    self.name, number, " (%s)" % self.compression if self.compression else "",
                    read_error(e)), kind="read error", last=True)
                return
            if line == b"":
                return
            number += 1
            if line is None:
                yield self._too_long(number)
            elif line.strip():
                text = line.decode("utf-8", errors="replace")
                yield Item(number, self._key(text, 0, len(text), keys), text=text)

    def close(self):
        if self.map is not None:
            self.map.close()
            self.map = None
        # A decompressing reader leaves the file it reads open.
        for f in {id(self.file): self.file, id(self.raw): self.raw}.values():
            if f is not None and f is not sys.stdin.buffer:
                f.close()
