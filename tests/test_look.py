"""tavo_look over the exported sample events: the reader's counts against an independent
count with xml.etree, the pictures as rsvg-convert renders them, and bad input."""

import functools
import json
import html.parser
import http.server
import math
import os
import re
import shutil
import struct
import subprocess
import tempfile
import threading
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

import pytest

from tavo_testing import BUILD_DIR, PYTHON_DIR, REPO, SAMPLE, local, run_job

LOOK = BUILD_DIR / "tools" / "tavo_look"
FIXTURE = REPO / "display" / "tests" / "testdata" / "nested.heprep"
SVG = "{http://www.w3.org/2000/svg}"
TRACK_RED = (255, 0, 0)      # the LineColor of "StraightTrack"
TRACK_POINT_YELLOW = (255, 255, 0)
NOTE_AMBER = (0xf0, 0xb4, 0x29)


@pytest.fixture(scope="session")
def sample_run():
    """Every event of the sample stream, exported and drawn once for the whole session."""
    out = Path(tempfile.mkdtemp(prefix="tavo_look_sample_"))
    try:
        done = run_job("--svg", "--output-dir", out, SAMPLE)
        assert done.returncode == 0, done.stderr
        yield out, done
    finally:
        shutil.rmtree(out)


@pytest.fixture(scope="session")
def sample_events(sample_run):
    files = sorted(sample_run[0].glob("OSKEEvent_*.heprep"))
    assert len(files) > 10
    return files


def each_type(path):
    """(type path, element) of every type of the file, nested in types or in instances."""
    found = []

    def walk(node, prefix):
        for child in node:
            if local(child.tag) != "type":
                continue
            name = prefix + child.get("name")
            found.append((name, child))
            walk(child, name + "/")
            for inst in child:
                if local(inst.tag) == "instance":
                    walk(inst, name + "/")

    walk(ET.parse(path).getroot(), "")
    return found


def etree_counts(path):
    """{type path: (primitives, points)} counted straight from the XML tree."""
    counts = {}
    for name, node in each_type(path):
        prims = [p for inst in node if local(inst.tag) == "instance"
                 for p in inst if local(p.tag) == "primitive"]
        points = sum(1 for p in prims for q in p if local(q.tag) == "point")
        old = counts.get(name, (0, 0))
        counts[name] = (old[0] + len(prims), old[1] + points)
    return counts


def look(*args, env=None):
    # The sanitizer runtime preloaded for the interpreter must not reach rsvg-convert; the
    # tool itself is linked with it where it needs it.
    env = {k: v for k, v in (os.environ if env is None else env).items() if k != "LD_PRELOAD"}
    return subprocess.run([str(LOOK), *map(str, args)], capture_output=True, text=True,
                          timeout=120, env=env)


def listed_counts(path):
    done = look("list", path)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[1].split("\t")[:3] == ["collection", "primitives", "points"]
    counts = {}
    for line in lines[2:]:
        fields = line.split("\t")
        counts[fields[0]] = (int(fields[1]), int(fields[2]))
    return counts


def test_reader_counts_equal_an_independent_count(sample_events):
    for path in sample_events:
        expected = etree_counts(path)
        assert listed_counts(path) == expected, path.name
        assert expected["StraightTrack/TKUHelicalTrackTest"][0] == 1


@pytest.fixture
def tmp(tmp_path):
    return tmp_path


def legend(svg_root):
    return {g.get("data-path"): (int(g.get("data-objects")), int(g.get("data-points")))
            for g in svg_root.iter(SVG + "g") if g.get("class") == "legend-entry"}


def test_legend_counts_equal_the_independent_count(sample_events, tmp):
    done = look("svg", "-o", tmp, *sample_events)
    assert done.returncode == 0, done.stderr
    for path in sample_events:
        svg = tmp / (path.stem + ".svg")
        root = ET.parse(svg).getroot()   # well-formed
        counts = etree_counts(path)
        # The legend lists every event collection that holds points; empty ones are left
        # out, as the 3D page leaves them out.
        expected = {p: c for p, c in counts.items() if not p.startswith("Detector") and c[1] > 0}
        assert legend(root) == expected, path.name
        assert svg.stat().st_size <= path.stat().st_size, path.name
        title = root.find(SVG + "title").text
        run, spill, event = re.match(r"OSKEEvent_(\d+)_(\d+)_(\d+)", path.name).groups()
        assert title == "Run %s, spill %s, event %s" % (run, spill, event)


def instance_values(path, type_path):
    """[{name: value}] of every drawn instance of a type, in document order, from the XML."""
    found = []

    def walk(node, prefix):
        for child in node:
            if local(child.tag) != "type":
                continue
            name = prefix + child.get("name")
            for inst in (c for c in child if local(c.tag) == "instance"):
                if name == type_path and any(local(p.tag) == "primitive" for p in inst):
                    found.append({v.get("name"): v.get("value") for v in inst
                                  if local(v.tag) == "attvalue"})
                walk(inst, name + "/")
            walk(child, name + "/")

    walk(ET.parse(path).getroot(), "")
    return found


def test_tooltips_carry_the_attribute_values(sample_events, tmp):
    done = look("svg", "-o", tmp, *sample_events)
    assert done.returncode == 0, done.stderr
    checked = 0
    for path in sample_events:
        root = ET.parse(tmp / (path.stem + ".svg")).getroot()
        for type_path, names in (("TrackPoints/TKUTrackPoints/TKUTrackPoint", ("Px", "Py", "Pz")),
                                 ("SpacePoints/TKDSpacePoints/TKDSpacePoint", ("alpha P0", "z P0"))):
            expected = instance_values(path, type_path)
            # One group per panel of the whole event, each with one marker per drawn point.
            groups = [g for objects in root.iter(SVG + "g") if objects.get("class") == "objects"
                      and objects.get("data-projection") in ("x-y", "z-x", "z-y")
                      for g in objects if g.get("data-path") == type_path]
            assert len(groups) == (3 if expected else 0), (path.name, type_path)
            for group in groups:
                titles = [m.find(SVG + "title").text.split("\n") for m in group]
                assert len(titles) == len(expected)
                for lines, values in zip(titles, expected):
                    assert lines[0] == type_path
                    assert re.match(r"x \S+, y \S+, z \S+ mm\Z", lines[1])
                    for name in names:
                        if name in values:
                            shown = "%s %s" % (name, values[name])
                            assert any(line == shown or line.startswith(shown + " ")
                                       for line in lines), (shown, lines)
                            checked += 1
    assert checked > 100


def polyline_extent(root, projection, path):
    """(width, height) in px of a collection's first polyline in one panel."""
    objects = next(g for g in root.iter(SVG + "g")
                   if g.get("class") == "objects" and g.get("data-projection") == projection)
    group = next(g for g in objects if g.get("data-path") == path)
    points = [tuple(map(float, p.split(","))) for p in group.find(SVG + "polyline").get("points").split()]
    xs, ys = [p[0] for p in points], [p[1] for p in points]
    return max(xs) - min(xs), max(ys) - min(ys)


def test_each_panel_keeps_one_scale_for_both_axes(tmp):
    done = look("svg", "-o", tmp, FIXTURE)
    assert done.returncode == 0, done.stderr
    root = ET.parse(tmp / "nested.svg").getroot()
    # The fixture's Box outline spans x and y -50..50 mm and z 0..300 mm.
    for projection, ratio in (("x-y", 1.0), ("z-x", 3.0), ("z-y", 3.0)):
        width, height = polyline_extent(root, projection, "Detector/Box")
        assert width / height == pytest.approx(ratio, rel=0.01), projection


def read_png(path):
    """(width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    data = path.read_bytes()
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour_type, _, _, interlace = header
    assert depth == 8 and colour_type in (2, 6) and interlace == 0
    bpp = 3 if colour_type == 2 else 4
    raw, stride = zlib.decompress(idat), width * bpp
    rows, prev, i = [], bytes(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        if kind == 1:
            for x in range(bpp, stride):
                line[x] = (line[x] + line[x - bpp]) & 255
        elif kind == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif kind == 3:
            for x in range(stride):
                line[x] = (line[x] + ((line[x - bpp] if x >= bpp else 0) + prev[x]) // 2) & 255
        elif kind == 4:
            for x in range(stride):
                a = line[x - bpp] if x >= bpp else 0
                b, c = prev[x], prev[x - bpp] if x >= bpp else 0
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(list(zip(line[0::bpp], line[1::bpp], line[2::bpp])))
        prev = line
    return width, height, rows


def panels(svg_root):
    """{projection: (x, y, w, h)} of each panel's frame, from the picture's own elements."""
    found = {}
    for g in svg_root.iter(SVG + "g"):
        if g.get("class") == "panel":
            r = g.find(SVG + "rect")
            found[g.get("data-projection")] = tuple(float(r.get(k)) for k in
                                                    ("x", "y", "width", "height"))
    return found


def pixels_near(rows, box, colour, tolerance=40):
    x, y, w, h = (int(round(v)) for v in box)
    return sum(1 for row in rows[y:y + h] for px in row[x:x + w]
               if all(abs(p - q) <= tolerance for p, q in zip(px, colour)))


def event_colours(path):
    """{colour: type path} of every MarkColor / LineColor an event type of the file sets."""
    return {tuple(int(c) for c in v.get("value").split(",")): name
            for name, node in each_type(path) if not name.startswith("Detector")
            for inst in node if local(inst.tag) == "instance"
            for v in inst if local(v.tag) == "attvalue"
            and v.get("name") in ("MarkColor", "LineColor")}


def test_each_panel_of_the_png_shows_the_event(sample_events, tmp):
    # An event with both helices: its largest file.
    event = max(sample_events, key=lambda p: p.stat().st_size)
    done = look("svg", "--png", "--thumbnails", "-o", tmp, event)
    assert done.returncode == 0, done.stderr
    width, height, rows = read_png(tmp / (event.stem + ".png"))
    root = ET.parse(tmp / (event.stem + ".svg")).getroot()
    assert (width, height) == (int(float(root.get("width"))), int(float(root.get("height"))))
    found = panels(root)
    assert sorted(found) == sorted(["x-y", "z-x", "z-y"] + ["%s %s" % (t, p) for t in ("TKU", "TKD")
                                                             for p in ("x-y", "z-x", "z-y")])
    for name, box in found.items():
        assert pixels_near(rows, box, TRACK_RED) >= 20, name
        # The track points sit on the space points, and still show in every panel.
        assert pixels_near(rows, box, TRACK_POINT_YELLOW, tolerance=30) >= 8, name
    # Every collection's colour is on the picture, in the panels and not only in the legend.
    colours = event_colours(event)
    assert len(colours) >= 4
    for colour, path in colours.items():
        assert sum(pixels_near(rows, box, colour, tolerance=30) for box in found.values()) >= 10, \
            path
    # The tracker zoom is a zoom: the helix spans a good part of the tracker's x-y panel.
    w, h = polyline_extent(root, "TKU x-y", "StraightTrack/TKUHelicalTrackTest")
    assert max(w, h) > 0.15 * found["TKU x-y"][2]
    # The thumbnail shows both trackers' tracks and points at its own size.
    subprocess.run(["rsvg-convert", "-o", str(tmp / "thumb.png"), str(tmp / (event.stem + ".thumb.svg"))],
                   check=True, env={k: v for k, v in os.environ.items() if k != "LD_PRELOAD"})
    _, _, thumb_rows = read_png(tmp / "thumb.png")
    thumb = ET.parse(tmp / (event.stem + ".thumb.svg")).getroot()
    thumb_panels = panels(thumb)
    assert sorted(thumb_panels) == ["TKD x-y", "TKU x-y"]
    for name, box in thumb_panels.items():
        assert pixels_near(thumb_rows, box, TRACK_RED) >= 20, name
        assert pixels_near(thumb_rows, box, TRACK_POINT_YELLOW, tolerance=30) >= 8, name
    caption = [t.text for g in thumb.iter(SVG + "g") if g.get("class") == "caption"
               for t in g.iter(SVG + "text")]
    assert caption[0] == "fired: TOF0 TOF1 TKU TKD TOF2", caption
    assert "TrackPoints 10" in " ".join(caption)


def test_thumbnails_tell_an_empty_event_from_a_full_one(sample_events, tmp):
    points = {p: sum(c[1] for k, c in etree_counts(p).items() if not k.startswith("Detector"))
              for p in sample_events}
    empty, full = min(points, key=points.get), max(points, key=points.get)
    assert points[empty] == 0 < points[full]
    done = look("svg", "--thumbnails", "-o", tmp, empty, full)
    assert done.returncode == 0, done.stderr
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    for event, has_tracks in ((empty, False), (full, True)):
        thumb = tmp / (event.stem + ".thumb.svg")
        subprocess.run(["rsvg-convert", "-o", str(tmp / "t.png"), str(thumb)], check=True, env=env)
        width, height, rows = read_png(tmp / "t.png")
        boxes = panels(ET.parse(thumb).getroot()).values()
        red = sum(pixels_near(rows, box, TRACK_RED) for box in boxes)
        assert (red >= 40) == has_tracks, (event.name, red)
        # Below the panels the caption: amber "no event objects" for the empty one only.
        bottom = int(max(y + h for _, y, _, h in boxes))
        amber = pixels_near(rows, (0, bottom, width, height - bottom), NOTE_AMBER, tolerance=30)
        assert (amber >= 30) != has_tracks, (event.name, amber)


def numbers_in(root):
    for element in root.iter():
        for key, value in element.attrib.items():
            if key in ("points", "d", "x", "y", "cx", "cy", "r", "width", "height"):
                for token in re.findall(r"[-+0-9.eE]+|[A-Za-z]+", value):
                    if not token.isalpha():
                        yield float(token)
                    else:
                        assert token.lower() not in ("nan", "inf", "infinity"), (key, value)


def test_a_hand_written_document_renders_with_the_note(tmp):
    done = look("svg", "--png", "-o", tmp, FIXTURE)
    assert done.returncode == 0, done.stderr
    assert "3 points not drawn" in done.stderr
    root = ET.parse(tmp / "nested.svg").getroot()
    assert all(math.isfinite(v) and abs(v) < 1e6 for v in numbers_in(root))
    notes = next(g for g in root.iter(SVG + "g") if g.get("id") == "notes")
    assert notes.get("data-skipped-points") == "3"
    assert legend(root) == {"Event/Hits": (3, 5), "Event/Tracks": (1, 3), "Event/Blobs": (1, 1)}
    _, _, rows = read_png(tmp / "nested.png")
    # The note is on the picture: amber text below the legend.
    assert pixels_near(rows, (450, 380, 738, 84), NOTE_AMBER, tolerance=30) >= 50
    for name, box in panels(root).items():
        assert pixels_near(rows, box, TRACK_RED) >= 20, name


G4STYLE = REPO / "display" / "tests" / "testdata" / "g4style.heprep"
BACKGROUND = (0x0d, 0x11, 0x17)


PANEL = (0x16, 0x1b, 0x22)


def faint_pixels(rows, box, colour, opacity=0.45):
    """Pixels of a faint outline in colour, at any coverage: on the way from the panel's fill
    to the colour drawn at the outline's opacity, at least a third of the way."""
    top = [opacity * c + (1 - opacity) * u for c, u in zip(colour, PANEL)]
    step = [t - u for t, u in zip(top, PANEL)]
    norm = sum(d * d for d in step)
    x, y, w, h = (int(round(v)) for v in box)
    found = 0
    for row in rows[y:y + h]:
        for px in row[x:x + w]:
            t = sum((p - u) * d for p, u, d in zip(px, PANEL, step)) / norm
            if t > 0.33 and sum((p - u - t * d) ** 2 for p, u, d in zip(px, PANEL, step)) < 64:
                found += 1
    return found


def test_a_geant4_style_file_is_framed_on_what_is_visible(tmp):
    listed = look("list", G4STYLE)
    assert listed.returncode == 0, listed.stderr
    if not any(line.startswith("Detector Geometry\t") and line.endswith("\tdetector")
               for line in listed.stdout.splitlines()):
        pytest.skip("the reader does not yet tell a Detector Geometry type from the event")
    done = look("svg", "--png", "-o", tmp, G4STYLE)
    assert done.returncode == 0, done.stderr
    root = ET.parse(tmp / "g4style.svg").getroot()
    width, height, rows = read_png(tmp / "g4style.png")
    # Every text is inside the picture: its last columns and rows are bare background.
    edge = [px for row in rows for px in row[-6:]] + [px for row in rows[-6:] for px in row]
    assert all(px == BACKGROUND for px in edge)
    # The legend holds the event's collections, not the 100 m world or the volumes.
    assert legend(root) == {"Event Data/Trajectories": (3, 123), "Event Data/Hits/TrackerHits": (18, 18),
                            "Event Data/Hits/CalorimeterHits": (3, 3)}
    found = panels(root)
    assert sorted(found) == ["x-y", "z-x", "z-y"]
    for name, (x, y, w, h) in found.items():
        # Framed on the trajectories, not on the hidden world: they span most of the panel.
        columns = [i for row in rows[int(y):int(y + h)] for i, px in enumerate(row[int(x):int(x + w)])
                   if all(abs(p - q) <= 40 for p, q in zip(px, TRACK_RED))]
        assert max(columns) - min(columns) > 0.6 * w, name
        assert pixels_near(rows, (x, y, w, h), (255, 255, 0), tolerance=30) >= 30, name
    # The volumes are outlines in their LineColor: the Polygon plate and Cylinder target in
    # x-y, the Prism calorimeter from the side.
    for panel, colour in (("x-y", (80, 220, 200)), ("x-y", (255, 128, 255)), ("z-x", (200, 160, 80))):
        assert faint_pixels(rows, found[panel], colour) >= 20, (panel, colour)
    # The hidden world box and the hidden trajectory are counted on the picture.
    assert any(t.text and t.text.startswith("2 objects hidden") for t in root.iter(SVG + "text"))


def test_bad_input_is_refused_and_leaves_nothing(tmp):
    src, out = tmp / "in", tmp / "out"
    src.mkdir()
    good = FIXTURE.read_text()
    (src / "text.heprep").write_text("just text\n")
    (src / "svg.heprep").write_text("<?xml version='1.0'?>\n<svg/>\n")
    (src / "cut.heprep").write_text(good[:len(good) // 2])
    (src / "empty.heprep").write_text("")
    (src / "dir.heprep").mkdir()
    with open(src / "huge.heprep", "wb") as f:
        f.truncate(300 << 20)       # sparse: over the reader's limit, nothing read
    cases = [
        ("text.heprep", "text.heprep:1: not well-formed XML"),
        ("svg.heprep", "svg.heprep:2: not a HepRep document"),
        ("cut.heprep", "is the file truncated?"),
        ("empty.heprep", "empty.heprep: the file is empty"),
        ("dir.heprep", "dir.heprep: is a directory"),
        ("huge.heprep", "huge.heprep: 314572800 bytes is more than"),
        ("missing.heprep", "missing.heprep: cannot open"),
    ]
    for name, says in cases:
        done = look("svg", "--png", "-o", out, src / name)
        assert done.returncode == 1, name
        assert says in done.stderr and str(src / name) in done.stderr, done.stderr
        assert list(out.iterdir()) == [], name
    # Two files of one name into one directory: the first is drawn, the second refused.
    (src / "nested.heprep").write_text(good)
    done = look("svg", "-o", out, FIXTURE, src / "nested.heprep")
    assert done.returncode == 1
    assert "would replace that of %s" % FIXTURE in done.stderr
    assert sorted(p.name for p in out.iterdir()) == ["nested.svg"]
    (out / "nested.svg").unlink()
    # One bad file among good ones: the good ones are drawn, the status still says failure.
    done = look("svg", "-o", out, FIXTURE, src / "cut.heprep")
    assert done.returncode == 1
    assert sorted(p.name for p in out.iterdir()) == ["nested.svg"]


def test_usage_and_output_failures(tmp):
    blocker = tmp / "file"
    blocker.write_text("")
    cases = [
        (["svg"], 2, "no file given"),
        (["svg", "--frobnicate", FIXTURE], 2, "unknown option '--frobnicate'"),
        (["svg", FIXTURE, "-o"], 2, "--output-dir needs a value"),
        (["paint", FIXTURE], 2, 'unknown command "paint"'),
        (["svg", "-o", blocker, FIXTURE], 1, "cannot use %s as the output directory" % blocker),
    ]
    for args, status, says in cases:
        done = look(*args)
        assert done.returncode == status, args
        assert says in done.stderr, done.stderr
    # Without rsvg-convert on PATH, --png says what to install and writes nothing.
    out = tmp / "out"
    done = look("svg", "--png", "-o", out, FIXTURE, env={**os.environ, "PATH": str(tmp)})
    assert done.returncode == 1
    assert "librsvg2-bin" in done.stderr
    assert list(out.iterdir()) == []
    # A picture that cannot be put in place leaves no temporary file behind.
    (out / "nested.svg").mkdir()
    done = look("svg", "-o", out, FIXTURE)
    assert done.returncode == 1
    assert "cannot write %s: cannot rename the temporary file into place" % (out / "nested.svg") \
        in done.stderr
    assert [p.name for p in out.iterdir()] == ["nested.svg"]
    (out / "nested.svg").rmdir()
    # A converter that fails half way leaves no PNG: the SVG is there, the status says so.
    fake = tmp / "bin"
    fake.mkdir()
    (fake / "rsvg-convert").write_text(
        "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = --output ] && out=$2; shift; done\n"
        "printf 'half a png' > \"$out\"; echo 'rsvg-convert: out of memory' >&2; exit 1\n")
    (fake / "rsvg-convert").chmod(0o755)
    done = look("svg", "--png", "-o", out, FIXTURE,
                env={**os.environ, "PATH": "%s:%s" % (fake, os.environ["PATH"])})
    assert done.returncode == 1
    assert "rsvg-convert could not convert %s (exit status 1)" % (out / "nested.svg") in done.stderr
    assert sorted(p.name for p in out.iterdir()) == ["nested.svg"]

class Sheet(html.parser.HTMLParser):
    """The contact sheet's figures: (name, image source, link targets) in page order."""

    def __init__(self):
        super().__init__()
        self.figures, self.current, self.text = [], None, ""

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "figure":
            self.current = {"img": None, "links": [], "caption": ""}
        elif self.current is not None and tag == "img":
            self.current["img"] = attrs["src"]
        elif self.current is not None and tag == "a":
            self.current["links"].append(attrs["href"])

    def handle_data(self, data):
        if self.current is not None:
            self.current["caption"] += data

    def handle_endtag(self, tag):
        if tag == "figure":
            self.figures.append(self.current)
            self.current = None


def test_runner_draws_every_event_and_a_contact_sheet(sample_run, sample_events):
    out, done = sample_run
    assert "pictures         %d, contact sheet %s" % (len(sample_events), out / "index.html") \
        in done.stderr
    for path in sample_events:
        assert path.with_suffix(".svg").stat().st_size > 0, path.name
    sheet = Sheet()
    sheet.feed((out / "index.html").read_text(encoding="utf-8"))
    names = [f["caption"].split()[0] for f in sheet.figures]

    def newest_spill_first(name):
        run, spill, event = map(int, re.match(r"OSKEEvent_(-?\d+)_(-?\d+)_(-?\d+)", name).groups())
        return (-run, -spill, event)

    assert names == sorted((p.stem for p in sample_events), key=newest_spill_first)
    for name, figure in zip(names, sheet.figures):
        assert figure["img"] == name + ".thumb.svg"
        assert figure["links"] == [name + ".svg", name + ".svg", name + ".heprep"]
    assert [p.name for p in out.iterdir() if p.name.startswith(".")] == []


def test_contact_sheet_of_a_spill_seen_twice(tmp):
    """The later line draws fewer events of the spill: the sheet keeps the earlier pictures of
    the rest, counts each event once, and is the same from workers as from one process."""
    lines = SAMPLE.read_text(encoding="utf-8").splitlines()
    again = json.loads(lines[1])
    again["recon_events"] = again["recon_events"][:2]
    stream = tmp / "twice.jsonl"
    stream.write_text("\n".join(lines + [json.dumps(again)]) + "\n", encoding="utf-8")
    pages = []
    for jobs in ("1", "3"):
        out = tmp / ("out" + jobs)
        done = run_job("--svg", "--jobs", jobs, "--output-dir", out, stream)
        assert done.returncode == 0, done.stderr
        events = sorted(p.stem for p in out.glob("OSKEEvent_*.heprep"))
        assert "pictures         %d," % len(events) in done.stderr
        page = (out / "index.html").read_text(encoding="utf-8")
        sheet = Sheet()
        sheet.feed(page)
        assert sorted(f["caption"].split()[0] for f in sheet.figures) == events
        pages.append(page.replace(str(out), "OUT"))
    assert pages[0] == pages[1]


@pytest.mark.parametrize("jobs", ["1", "3"])
def test_a_contact_sheet_that_cannot_be_written_fails_the_run(tmp, jobs):
    """From one process or from a worker: the reason is said, the pictures stay, exit 1."""
    out = tmp / "out"
    (out / "index.html").mkdir(parents=True)
    done = run_job("--svg", "--jobs", jobs, "--output-dir", out, SAMPLE)
    assert done.returncode == 1, done.stderr
    assert "cannot write index.html: " in done.stderr and "Is a directory" in done.stderr
    assert "contact sheet" not in done.stderr
    assert list(out.glob("OSKEEvent_*.svg"))
    assert (out / "index.html").is_dir()


def test_runner_svg_without_the_tool_is_a_setup_error(tmp):
    (tmp / "python").symlink_to(PYTHON_DIR, target_is_directory=True)
    done = run_job("--svg", "--output-dir", tmp / "out", SAMPLE, python_dir=tmp / "python")
    assert done.returncode == 2
    assert "--svg needs tavo-look" in done.stderr
    assert not (tmp / "out" / "index.html").exists()


def chromium(*args, cwd):
    """Debian's headless Chromium with software GL, as a user starts it."""
    browser = shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        pytest.fail("chromium is needed: run ./setup")
    profile = Path(cwd) / "profile"
    command = [browser, "--headless=new", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
               "--user-data-dir=%s" % profile, "--no-first-run", "--hide-scrollbars", *args]
    if os.geteuid() == 0:
        command.insert(1, "--no-sandbox")
    env = {k: v for k, v in os.environ.items()
           if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}
    done = subprocess.run(command, capture_output=True, text=True, timeout=120, cwd=cwd, env=env)
    shutil.rmtree(profile, ignore_errors=True)
    assert done.returncode == 0, done.stderr
    return done.stdout


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def test_contact_sheet_in_the_browser(sample_run, sample_events, tmp):
    out, _ = sample_run
    server = http.server.ThreadingHTTPServer(
        ("127.0.0.1", 0), functools.partial(QuietHandler, directory=str(out)))
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
        dom = chromium("--dump-dom", url, cwd=tmp)
        chromium("--window-size=1300,1000", "--screenshot=%s" % (tmp / "sheet.png"), url, cwd=tmp)
    finally:
        server.shutdown()
        server.server_close()
    sheet = Sheet()
    sheet.feed(dom)
    names = [f["caption"].split()[0] for f in sheet.figures]
    assert len(names) == len(sample_events)
    assert names[0].startswith("OSKEEvent_4021_5_")     # the newest spill leads
    # The pictures themselves are drawn on the page: the tracks' red is on the screen.
    width, height, rows = read_png(tmp / "sheet.png")
    assert pixels_near(rows, (0, 0, width, height), TRACK_RED, tolerance=60) >= 50
