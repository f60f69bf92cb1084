"""What options add to each spill, in the process that exported it: pictures (--svg), links
for the web site (--web) and packing (--gzip, --zip-spill). Each step reports its problems as
notes of the spill's result and marks the result when the run is to count as failed."""

import contextlib
import gzip
import os
import re
import shutil
import subprocess
import zipfile

from .files import write_atomically
from .stream import read_error

EVENT_FILE = re.compile(r"OSKEEvent_(-?\d+)_(-?\d+)_(-?\d+)\.heprep\Z")
SPILL_ARCHIVE = "OSKEEvent_%d_%d.zip"
COMPRESS_LEVEL = 6
WROTE = re.compile(r"tavo-look svg: wrote (.*\.svg)\Z")


def event_order(path):
    m = EVENT_FILE.match(os.path.basename(path))
    return tuple(int(g) for g in m.groups()) if m else (0, 0, 0)


def after_export(settings, result):
    files = sorted((p for p in result.written if EVENT_FILE.match(os.path.basename(p))),
                   key=event_order)
    if not files:
        return
    pictures = draw(settings.svg_tool, files, result) if settings.svg_tool else None
    if settings.web_dir:
        link(settings.web_dir, files)
    if settings.pack:
        pack(settings.pack, files, result)
    if pictures:
        # Where each event file is now, found here beside the others' so that the contact
        # sheet at the end costs the runner no look at the disk per picture; its cards are
        # made here too.
        from .ending import keep_cards, sheet_blocks
        from .summary import packed_as
        result.sheet = sheet_blocks(settings.out_dir, {
            f: (svg, image, packed_as(f)) for f, (svg, image) in pictures.items()})
        if settings.sheet_dir:
            result.sheet = keep_cards(settings.sheet_dir, result.sheet)


def draw(tool, files, result):
    """The pictures of the event files: event file -> (its picture, the thumbnail or the
    picture itself)."""
    done = subprocess.run([tool, "svg", "--thumbnails", "--", *files], stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, errors="replace")
    drawn = {m.group(1) for m in map(WROTE.match, done.stdout.splitlines()) if m}
    pictures = {}
    for f in files:
        svg = f[:-len(".heprep")] + ".svg"
        if svg in drawn:
            thumb = svg[:-len(".svg")] + ".thumb.svg"
            pictures[f] = (svg, thumb if thumb in drawn else svg)
    result.notes.extend(done.stderr.splitlines())
    if done.returncode != 0:
        result.step_failed = True
    return pictures


def link(web_dir, files):
    """Each event file linked into the web step's directory as it is written, so that the
    site shows it even when packing removes it next."""
    for path in files:
        target = os.path.join(web_dir, os.path.basename(path))
        with contextlib.suppress(FileNotFoundError):
            os.remove(target)   # an event written again: its newest file
        try:
            os.link(path, target)
        except OSError:
            shutil.copyfile(path, target)


def gzip_event_file(path):
    st = os.stat(path)

    def write(f):
        with open(path, "rb") as src, gzip.GzipFile(
                filename=os.path.basename(path), mode="wb", fileobj=f,
                compresslevel=COMPRESS_LEVEL, mtime=int(st.st_mtime)) as packed:
            shutil.copyfileobj(src, packed, 1 << 20)
    return write_atomically(path + ".gz", write, 0o666)


def open_old_archive(target):
    """The spill's earlier archive, or None: a link at its name is not read through (it is
    replaced like any other file)."""
    try:
        fd = os.open(target, os.O_RDONLY | os.O_NOFOLLOW | os.O_CLOEXEC | os.O_NONBLOCK)
    except (FileNotFoundError, OSError) as e:
        if isinstance(e, FileNotFoundError) or e.errno == 40:   # ELOOP: a link
            return None
        raise
    f = os.fdopen(fd, "rb")
    if not os.path.stat.S_ISREG(os.fstat(fd).st_mode):
        f.close()
        return None
    return f


def zip_spill_files(target, paths):
    """The archive target holding the files (by their names); entries of an earlier archive of
    the same spill that these files do not replace are kept."""
    names = {os.path.basename(p) for p in paths}
    old_file = open_old_archive(target)

    def write(f):
        with zipfile.ZipFile(f, "w", zipfile.ZIP_DEFLATED, compresslevel=COMPRESS_LEVEL) as z:
            for path in sorted(paths, key=event_order):
                z.write(path, os.path.basename(path))
            if old_file is not None:
                with zipfile.ZipFile(old_file) as old:
                    for info in old.infolist():
                        if info.filename not in names:
                            z.writestr(info, old.read(info))
    try:
        return write_atomically(target, write, 0o666)
    finally:
        if old_file is not None:
            old_file.close()


def pack(how, files, result):
    if how == "gzip":
        groups = [(p + ".gz", [p]) for p in files]
    else:
        by_spill = {}
        for p in files:
            run, spill, _ = event_order(p)
            by_spill.setdefault(os.path.join(os.path.dirname(p), SPILL_ARCHIVE % (run, spill)),
                                []).append(p)
        groups = list(by_spill.items())
    for target, members in groups:
        try:
            plain = sum(os.path.getsize(p) for p in members)
            if how == "gzip":
                gzip_event_file(members[0])
            else:
                zip_spill_files(target, members)
        except (OSError, zipfile.BadZipFile) as e:
            result.notes.append("cannot write %s: %s; the plain file%s kept" % (
                target, read_error(e), " is" if len(members) == 1 else "s are"))
            result.step_failed = True
            continue
        for p in members:
            with contextlib.suppress(FileNotFoundError):
                os.remove(p)
        size = 0
        with contextlib.suppress(OSError):
            size = os.path.getsize(target)
        result.packed.append((target, len(members), plain, size))
