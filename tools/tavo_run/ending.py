"""What options add at the end of a run: the contact sheet of the pictures (--svg), the web
site (--web), and, for the run's duration, the live page (--live)."""

import collections
import html
import os
import shutil
import subprocess
import urllib.parse

from .control import die
from .extras import EVENT_FILE
from .files import write_atomically

INDEX_PAGE = "index.html"
PAGE = """<!DOCTYPE html>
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
"""


def as_command(path):
    """How a hint names the tool at `path`: by its name when the path finds it there, else by
    its path."""
    name = os.path.basename(path)
    found = shutil.which(name)
    return name if found and os.path.samefile(found, path) else path


def look_tool(python_dir, tools_dir, option):
    """tavo-look beside the modules' build (build/tools of build/python), else installed
    beside the runner; `option` is the one that needs it."""
    for path in (os.path.join(os.path.dirname(python_dir), "tools", "tavo-look"),
                 os.path.join(tools_dir, "tavo-look")):
        if os.path.isfile(path) and os.access(path, os.X_OK):
            return path
    die("%s needs tavo-look, found neither in %s nor in %s (build the project first: "
        "./setup)" % (option, os.path.join(os.path.dirname(python_dir), "tools"), tools_dir))


def sheet_blocks(out_dir, pictures):
    """A spill's part of the contact sheet, made where the spill was exported: per run and
    spill, its heading, its event numbers in order and their cards in that order, one line
    each, so that the runner only puts the parts in order at the end. pictures: event file ->
    (its picture, the picture's thumbnail, where the event file ended)."""
    inside = out_dir.rstrip(os.sep) + os.sep

    def href(path):
        relative = path[len(inside):] if path.startswith(inside) else os.path.relpath(
            path, out_dir)
        return html.escape(urllib.parse.quote(relative))

    groups = {}
    for heprep, (svg, image, now) in pictures.items():
        m = EVENT_FILE.match(os.path.basename(heprep))
        if not m:
            continue
        name = os.path.basename(heprep)[:-len(".heprep")]
        svg_href = href(svg)
        card = ('<figure class="event"><a href="%s"><img src="%s" alt="%s" loading="lazy"></a>'
                '<figcaption>%s <a href="%s">SVG</a> <a href="%s">HepRep</a></figcaption>'
                '</figure>' % (svg_href, href(image), html.escape(name), html.escape(name),
                               svg_href, href(now)))
        key = (int(m.group(1)), int(m.group(2)))
        heading = "Run %s, spill %s" % (m.group(1), m.group(2))
        groups.setdefault(key, (heading, {}))[1][int(m.group(3))] = card
    return [(key, heading, tuple(sorted(cards)), "\n".join(cards[e] for e in sorted(cards)))
            for key, (heading, cards) in groups.items()]


class CardsAt(collections.namedtuple("CardsAt", "path offset length")):
    """Where keep_cards() put a block's cards."""


def keep_cards(directory, blocks):
    """The cards of a spill's blocks appended to this process's file in `directory`, the
    blocks then saying where: the cards of a run's pictures (12 MB for 40,000) need not pass
    through the runner, and the page is written by a worker. Where the file cannot take
    them, the blocks keep their text."""
    path = os.path.join(directory, "cards-%d" % os.getpid())
    kept = []
    try:
        with open(path, "ab") as f:
            for key, heading, events, cards in blocks:
                data = cards.encode("utf-8")
                offset = f.tell()
                f.write(data)
                kept.append((key, heading, events, CardsAt(path, offset, len(data))))
    except OSError:
        return blocks
    return kept


class ContactSheet:
    """The parts of the contact sheet as the spills come back, their cards as text or as
    where they are kept. A run and spill seen again (the same spill twice in the stream)
    keeps its earlier pictures of events the later one did not draw."""

    def __init__(self):
        self.groups = {}   # (run, spill): (heading, [(event numbers, their cards)])

    def __len__(self):
        return sum(len(parts[0][0]) if len(parts) == 1 else
                   len(set().union(*(events for events, _ in parts)))
                   for _, parts in self.groups.values())

    def add(self, blocks):
        for key, heading, events, cards in blocks:
            self.groups.setdefault(key, (heading, []))[1].append((events, cards))

    def cards(self, key, read):
        """The cards of a run and spill, as bytes, a later card in place of an earlier one of
        the same event; read(cards) gives a part's bytes."""
        parts = self.groups[key][1]
        if len(parts) == 1:
            return read(parts[0][1])
        cards = {}
        for events, kept in parts:
            cards.update(zip(events, read(kept).split(b"\n")))
        return b"\n".join(cards[e] for e in sorted(cards))


def write_index(out_dir, sheet):
    """index.html: every picture with its name, newest spill first, each linking to its SVG
    and its HepRep file. Written piece by piece: the page may be tens of megabytes."""
    head, tail = PAGE.split("%(cards)s")
    keys = sorted(sheet.groups, key=lambda k: (-k[0], -k[1]))
    kept = {}   # each file of kept cards, opened once

    def read(cards):
        if not isinstance(cards, CardsAt):
            return cards.encode("utf-8")
        if cards.path not in kept:
            kept[cards.path] = os.open(cards.path, os.O_RDONLY | os.O_CLOEXEC)
        data = os.pread(kept[cards.path], cards.length, cards.offset)
        if len(data) != cards.length:
            raise OSError("the contact sheet's cards in %s are cut short" % cards.path)
        return data

    def write(f):
        f.write((head % {"dir": html.escape(out_dir), "count": len(sheet)}).encode("utf-8"))
        for n, key in enumerate(keys):
            f.write(("%s<h2>%s</h2>\n<div class=\"sheet\">\n" % (
                "\n" if n else "", html.escape(sheet.groups[key][0]))).encode("utf-8"))
            f.write(sheet.cards(key, read))
            f.write(b"\n</div>")
        f.write((tail % {}).encode("utf-8"))
    try:
        return write_atomically(os.path.join(out_dir, INDEX_PAGE), write)
    finally:
        for fd in kept.values():
            os.close(fd)


def check_site_target(site):
    """--web SITE must be a directory that can be made or written, checked before the
    export."""
    parent = os.path.dirname(site) or "."
    if os.path.lexists(site) and not os.path.isdir(site):
        die("--web: %s exists and is not a directory" % site)
    where = site if os.path.isdir(site) else parent
    if not os.path.isdir(where):
        die("--web: the directory %s does not exist" % where)
    if not os.access(where, os.W_OK | os.X_OK):
        die("--web: %s is not writable" % where)


def build_site(tool, site, web_dir, detector_geometry, report):
    files = sorted(os.path.join(web_dir, n) for n in os.listdir(web_dir))
    if not files:
        report("--web: no event file was written, so no site was built")
        return False
    done = subprocess.run([tool, "web", "-o", site, "-g", detector_geometry, "--", *files],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True,
                          errors="replace")
    for line in done.stderr.splitlines():
        report(line)
    return done.returncode == 0


class LivePage:
    """tavo-look live on the output directory for the run's duration; its URL is its first
    line on standard output."""

    def __init__(self, tool, out_dir, address, detector_geometry):
        host, _, port = address.rpartition(":")
        command = [tool, "live", out_dir, "--port", port, "-g", detector_geometry]
        if host:
            command[3:3] = ["--bind", host]
        self.process = subprocess.Popen(command, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, text=True, errors="replace",
                                        start_new_session=True)
        self.url = self.process.stdout.readline().strip()
        if not self.url:
            status = self.process.wait()
            die("--live: %s live ended (exit status %d) without saying its address"
                % (tool, status))

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process.stdout.close()


def check_live(tool, address):
    host, _, port = address.rpartition(":")
    if not port.isdigit() or not 0 <= int(port) < 65536:
        die("--live needs [ADDR:]PORT with a port from 0 (any free one) to 65535, got %r"
            % address)
    help_text = subprocess.run([tool, "--help"], capture_output=True, text=True,
                               errors="replace")
    probe = subprocess.run([tool, "live", "--help"], capture_output=True, text=True,
                           errors="replace")
    if probe.returncode != 0 and "live" not in help_text.stdout + help_text.stderr:
        die("--live needs %s live, which this tavo-look does not have (build the newer "
            "tools first)" % tool)
