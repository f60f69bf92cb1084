"""The web display: `tavo_look web` over the exported sample events, checked against an
independent reading of the HepRep files with xml.etree and against the event-data format as
its documentation gives it; then the site in a real browser (Debian's headless Chromium,
software GL, driven by display/tests/browser/check_site.mjs) served by `tavo_look serve`."""

import json
import math
import os
import re
import shutil
import socket
import subprocess
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

import pytest

from tavo_testing import (BUILD_DIR, DETECTOR_GEOMETRY, EVENT_FILE, REPO, SAMPLE,
                          held_to_mode_bits, local, run_job)

LOOK = BUILD_DIR / "tools" / "tavo_look"
DRIVER = REPO / "display" / "tests" / "browser" / "check_site.mjs"
SCREENSHOT = REPO / "docs" / "web-display.png"
TRACK_RED = "ff0000"  # LineColor 1,0,0 of the event's tracks


@pytest.fixture(scope="module")
def sample_events():
    """Every event of the sample stream, exported once for this module."""
    out = Path(tempfile.mkdtemp(prefix="tavo_web_sample_"))
    done = run_job("--output-dir", out, SAMPLE)
    assert done.returncode == 0, done.stderr
    assert len(list(out.glob("OSKEEvent_*.heprep"))) > 10
    yield out
    shutil.rmtree(out)


@pytest.fixture
def tmp(tmp_path):
    yield tmp_path
    # Undo the read-only directories of the failure cases so that pytest can clean up.
    for p in tmp_path.rglob("*"):
        if p.is_dir() and not p.is_symlink():
            p.chmod(0o755)


def look(*args, **kw):
    return subprocess.run([str(LOOK), *map(str, args)], capture_output=True, text=True,
                          timeout=300, **kw)


def build_site(inputs, site, *options):
    done = look("web", *inputs, "-o", site, *options)
    assert done.returncode == 0, done.stderr
    return json.loads((Path(site) / "site.json").read_text())


@pytest.fixture(scope="module")
def sample_site(sample_events, tmp_path_factory):
    site = tmp_path_factory.mktemp("site") / "site"
    return site, build_site([sample_events], site, "--geometry", DETECTOR_GEOMETRY)


# --- an independent reading of the HepRep files -------------------------------------------

def drawn_objects(path):
    """{(object type, type path): count} of the event (non-detector) types: a primitive drawn
    as a Line with at least one point is a track, each point of any other primitive a hit;
    DrawAs is inherited down types, instances and primitives as HepRep defines."""
    counts = {}

    def draw_as(node, inherited):
        for a in node:
            if local(a.tag) == "attvalue" and a.get("name", "").lower() == "drawas":
                return a.get("value")
        return inherited

    def walk(node, prefix, inherited):
        for t in node:
            if local(t.tag) != "type":
                continue
            name = prefix + t.get("name")
            style = draw_as(t, inherited)
            for inst in t:
                if local(inst.tag) != "instance":
                    continue
                inst_style = draw_as(inst, style)
                for prim in inst:
                    if local(prim.tag) != "primitive" or name.split("/")[0] == "Detector":
                        continue
                    points = [q for q in prim if local(q.tag) == "point"]
                    if draw_as(prim, inst_style) == "Line":
                        key, n = ("Tracks", name), 1 if points else 0
                    else:
                        key, n = ("Hits", name), len(points)
                    if n:
                        counts[key] = counts.get(key, 0) + n
                walk(inst, name + "/", inst_style)
            walk(t, name + "/", style)

    walk(ET.parse(path).getroot(), "", None)
    return counts


def heprep_colour(path, type_name, attribute):
    """The "r,g,b" value of an attribute of the first type of that name, as 0xrrggbb."""
    for t in ET.parse(path).getroot().iter():
        if local(t.tag) == "type" and t.get("name") == type_name:
            for a in t.iter():
                if local(a.tag) == "attvalue" and a.get("name") == attribute:
                    return "0x%02x%02x%02x" % tuple(int(v) for v in a.get("value").split(","))
    raise AssertionError(f"no {attribute} of {type_name} in {path}")


# --- the event-data format, as its documentation describes it -----------------------------

HEX_COLOUR = re.compile(r"0x[0-9a-fA-F]{6}\Z")


def is_number(v):
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def is_position(v):
    return isinstance(v, list) and len(v) == 3 and all(map(is_number, v))


def format_problems(text):
    """What is wrong with an event-data document: one JSON object whose keys name events;
    each event an object with "event number" and "run number" and object types; "Tracks"
    collections of objects with "pos" (a list of [x, y, z]) and a hex "color"; "Hits"
    collections of objects with "type" "Point", "pos" [x, y, z] and "color"; only finite
    numbers (JSON has no NaN or infinity)."""
    def no_constants(name):
        raise ValueError(f"{name} is not JSON")

    try:
        doc = json.loads(text, parse_constant=no_constants)
    except ValueError as e:
        return [str(e)]
    if not isinstance(doc, dict) or not doc:
        return ["the document is not an object of events"]
    problems = []
    for key, event in doc.items():
        if not isinstance(event, dict):
            problems.append(f"{key}: not an object")
            continue
        for field in ("event number", "run number"):
            if not isinstance(event.get(field), int) or isinstance(event.get(field), bool):
                problems.append(f"{key}: {field!r} is not an integer")
        if not isinstance(event.get("skipped", 0), int) or event.get("skipped", 0) < 0:
            problems.append(f"{key}: 'skipped' is not a count")
        for kind in ("Tracks", "Hits"):
            collections = event.get(kind, {})
            if not isinstance(collections, dict):
                problems.append(f"{key}: {kind} is not an object of collections")
                continue
            for name, objects in collections.items():
                where = f"{key}/{kind}/{name}"
                if not isinstance(objects, list):
                    problems.append(f"{where}: not a list")
                    continue
                for i, o in enumerate(objects):
                    if not isinstance(o, dict):
                        problems.append(f"{where}[{i}]: not an object")
                        continue
                    if not HEX_COLOUR.match(str(o.get("color"))):
                        problems.append(f"{where}[{i}]: color {o.get('color')!r} is not hex")
                    pos = o.get("pos")
                    if kind == "Tracks":
                        if not isinstance(pos, list) or not pos or not all(map(is_position, pos)):
                            problems.append(f"{where}[{i}]: pos is not a list of [x, y, z]")
                    else:
                        if o.get("type") != "Point":
                            problems.append(f"{where}[{i}]: type is not \"Point\"")
                        if not is_position(pos):
                            problems.append(f"{where}[{i}]: pos is not [x, y, z]")
                    for k, v in o.items():
                        if k not in ("pos", "color", "type") and not (
                                is_number(v) or isinstance(v, str)):
                            problems.append(f"{where}[{i}]: {k} is neither number nor text")
    return problems


GOOD_EVENT = {"event number": 1, "run number": 2, "skipped": 0,
              "Tracks": {"T": [{"pos": [[0, 0, 0], [1, 2, 3]], "color": "0xff0000", "Px": 1.5}]},
              "Hits": {"H": [{"type": "Point", "pos": [1, 2, 3], "color": "0x00ffff"}]}}


@pytest.mark.parametrize("change, problem", [
    (lambda e: None, None),
    (lambda e: e.pop("run number"), "'run number' is not an integer"),
    (lambda e: e["Tracks"]["T"][0].update(pos=[[0, 0], [1, 2, 3]]), "pos is not a list"),
    (lambda e: e["Hits"]["H"][0].update(pos=[1, 2, float("nan")]), "NaN is not JSON"),
    (lambda e: e["Hits"]["H"][0].update(type="Box"), "type is not"),
    (lambda e: e["Tracks"]["T"][0].update(color="red"), "is not hex"),
    (lambda e: e["Tracks"]["T"][0].update(Px=[1]), "neither number nor text"),
])
def test_format_check_catches_each_fault(change, problem):
    event = json.loads(json.dumps(GOOD_EVENT))
    change(event)
    problems = format_problems(json.dumps({"run 2 spill 3 event 1": event}))
    if problem is None:
        assert problems == []
    else:
        assert any(problem in p for p in problems), problems


# --- the site of the sample stream --------------------------------------------------------

def site_events(site, manifest):
    """{event file name: (key, event object)} from the site's event files."""
    out = {}
    for entry in manifest["events"]:
        text = (site / entry["file"]).read_text()
        out[entry["source"]] = (entry["key"], json.loads(text)[entry["key"]])
    return out


def event_counts(event):
    return {(kind, name): len(objects) for kind in ("Tracks", "Hits")
            for name, objects in event.get(kind, {}).items()}


def test_sample_site_holds_every_event_as_the_heprep_files_do(sample_events, sample_site):
    site, manifest = sample_site
    files = sorted(sample_events.glob("OSKEEvent_*.heprep"))
    assert len(manifest["events"]) == len(files)
    spill_files = {e["file"] for e in manifest["events"]}
    for name in spill_files:
        assert format_problems((site / name).read_text()) == [], name
    events = site_events(site, manifest)
    for path in files:
        run, spill, number = map(int, EVENT_FILE.match(path.name).groups())
        key, event = events[path.name]
        assert key == f"run {run} spill {spill} event {number}"
        assert (event["run number"], event["event number"]) == (run, number)
        assert event_counts(event) == drawn_objects(path), path.name
        assert event["skipped"] == 0
        # One spill, one file.
        entry = next(e for e in manifest["events"] if e["source"] == path.name)
        assert entry["file"] == f"events/run_{run}_spill_{spill}.json"

    # The objects keep their HepRep values and colours.
    first = files[0]
    _, event = events[first.name]
    points = event["Hits"]["TrackPoints/TKUTrackPoints/TKUTrackPoint"]
    momenta = [(float(a.get("value")) for a in inst
                if local(a.tag) == "attvalue" and a.get("name") in ("Px", "Py", "Pz"))
               for t in ET.parse(first).getroot().iter() if t.get("name") == "TKUTrackPoint"
               for inst in t if local(inst.tag) == "instance"
               if any(local(p.tag) == "primitive" for p in inst)]
    assert [[p["Px"], p["Py"], p["Pz"]] for p in points] == [list(m) for m in momenta]
    assert {p["color"] for p in points} == {heprep_colour(first, "TKUTrackPoints", "MarkColor")}
    assert event["Tracks"]["StraightTrack/TKUStraightTrack"][0]["color"] == "0x" + TRACK_RED


def obj_segments(text):
    vertices, segments = [], []
    for line in text.splitlines():
        fields = line.split()
        if fields and fields[0] == "v":
            vertices.append(tuple(map(float, fields[1:4])))
        elif fields and fields[0] == "l":
            a, b = (int(i) for i in fields[1:])
            segments.append((vertices[a - 1], vertices[b - 1]))
    return segments


def test_geometry_parts_are_the_detector_outlines_in_their_colours(sample_site):
    site, manifest = sample_site
    expected = {}

    def walk(node, prefix):
        for t in node:
            if local(t.tag) != "type":
                continue
            name = prefix + t.get("name")
            for inst in (i for i in t if local(i.tag) == "instance"):
                for prim in (p for p in inst if local(p.tag) == "primitive"):
                    pts = [tuple(float(q.get(c)) for c in "xyz") for q in prim
                           if local(q.tag) == "point"]
                    expected.setdefault(name, []).extend(zip(pts, pts[1:]))
                walk(inst, name + "/")

    walk(ET.parse(DETECTOR_GEOMETRY).getroot(), "")
    parts = {p["name"]: p for p in manifest["geometry"]}
    assert set(parts) == set(expected)
    for name, part in parts.items():
        assert obj_segments((site / part["file"]).read_text()) == expected[name], name
    assert parts["Detector/TOF0"]["color"] == heprep_colour(DETECTOR_GEOMETRY, "TOF0", "LineColor")
    lo, hi = manifest["bounds"]
    assert lo[2] < 0 < 21000 < hi[2]


def test_site_from_the_event_files_alone_takes_their_detector_part(sample_events, tmp):
    manifest = build_site([sample_events], tmp / "site")
    with_file = build_site([sample_events], tmp / "site2", "-g", DETECTOR_GEOMETRY)
    assert [p["name"] for p in manifest["geometry"]] == [p["name"] for p in with_file["geometry"]]
    for a, b in zip(manifest["geometry"], with_file["geometry"]):
        assert (tmp / "site" / a["file"]).read_text() == (tmp / "site2" / b["file"]).read_text()


def test_a_new_build_replaces_an_earlier_site_whole(sample_events, tmp):
    files = sorted(sample_events.glob("OSKEEvent_*.heprep"))
    site = tmp / "site"
    build_site(files, site)
    (site / "stale.txt").write_text("from the first build")
    manifest = build_site(files[:3], site)
    assert len(manifest["events"]) == 3
    assert not (site / "stale.txt").exists()
    assert sorted(p.name for p in tmp.iterdir()) == ["site"]


# --- bad input -------------------------------------------------------------------------------

def not_heprep(tmp, events):
    bad = tmp / "in" / "OSKEEvent_1_2_3.heprep"
    bad.parent.mkdir()
    bad.write_text("<html><body>not an event</body></html>\n")
    return [bad]


def truncated_among_good(tmp, events):
    files = sorted(events.glob("OSKEEvent_*.heprep"))[:3]
    bad = tmp / "in" / "OSKEEvent_9_9_9.heprep"
    bad.parent.mkdir()
    bad.write_bytes(files[0].read_bytes()[:5000])
    return [*files, bad]


def empty_directory(tmp, events):
    (tmp / "empty").mkdir()
    return [tmp / "empty"]


@pytest.mark.parametrize("make_inputs, site_name, status, message", [
    (not_heprep, "site", 1, "OSKEEvent_1_2_3.heprep"),
    (truncated_among_good, "site", 1, "OSKEEvent_9_9_9.heprep:"),
    (empty_directory, "site", 1, "no event files"),
    (lambda tmp, events: [tmp / "missing"], "site", 1, "no such file or directory"),
    # The site's parent is a file: nothing can be written there, not even by root.
    (lambda tmp, events: [events], "blocker/site", 1, "cannot"),
    (lambda tmp, events: [events], "foreign", 1, "is not an event-display site"),
    (lambda tmp, events: [], "site", 2, "no event file"),
])
def test_bad_input_leaves_no_site(sample_events, tmp, make_inputs, site_name, status, message):
    inputs = make_inputs(tmp, sample_events)
    (tmp / "blocker").write_text("a file, not a directory\n")
    (tmp / "foreign").mkdir()
    (tmp / "foreign" / "notes.txt").write_text("someone's own files\n")
    before = sorted(p.relative_to(tmp) for p in tmp.rglob("*"))
    done = look("web", *inputs, "-o", tmp / site_name)
    assert done.returncode == status, done.stdout + done.stderr
    assert message in done.stderr
    assert done.stderr.startswith("tavo_look web: ") and done.stderr.count("\n") == 1
    assert sorted(p.relative_to(tmp) for p in tmp.rglob("*")) == before


def test_read_only_parent_leaves_no_site(sample_events, tmp):
    (tmp / "ro").mkdir()
    (tmp / "ro").chmod(0o555)
    done = subprocess.run([*held_to_mode_bits(), str(LOOK), "web", str(sample_events), "-o",
                           str(tmp / "ro" / "site")], capture_output=True, text=True, timeout=300)
    assert done.returncode == 1 and "Permission denied" in done.stderr
    assert list((tmp / "ro").iterdir()) == []


def test_a_failed_build_keeps_the_earlier_site(sample_events, tmp):
    site = tmp / "site"
    manifest = build_site([sample_events], site)
    inputs = truncated_among_good(tmp, sample_events)
    assert look("web", *inputs, "-o", site).returncode == 1
    assert json.loads((site / "site.json").read_text()) == manifest
    assert sorted(p.name for p in tmp.iterdir()) == ["in", "site"]


def run_runner(out, *options):
    return run_job("--output-dir", out, *options, SAMPLE)


def test_runner_builds_the_site_of_the_files_it_wrote(tmp):
    done = run_runner(tmp / "events", "--web", tmp / "site")
    assert done.returncode == 0, done.stderr
    manifest = json.loads((tmp / "site" / "site.json").read_text())
    written = sorted(p.name for p in (tmp / "events").glob("OSKEEvent_*.heprep"))
    assert sorted(e["source"] for e in manifest["events"]) == written
    assert any(line.split()[:2] == ["web", "site"] and str(tmp / "site") in line
               for line in done.stderr.splitlines()), done.stderr

    # A site that cannot be built fails the run; the event files are written all the same.
    (tmp / "foreign").mkdir()
    (tmp / "foreign" / "notes.txt").write_text("someone's own files\n")
    done = run_runner(tmp / "events2", "--web", tmp / "foreign")
    assert done.returncode == 1
    assert "tavo-look web: " in done.stderr and "is not an event-display site" in done.stderr
    assert sorted(p.name for p in (tmp / "events2").glob("OSKEEvent_*.heprep")) == written
    assert sorted(p.name for p in (tmp / "foreign").iterdir()) == ["notes.txt"]

    # Packing removes the plain files after each spill; the site still shows them all.
    done = run_runner(tmp / "events3", "--gzip", "--web", tmp / "site3")
    assert done.returncode == 0, done.stderr
    manifest = json.loads((tmp / "site3" / "site.json").read_text())
    assert sorted(e["source"] for e in manifest["events"]) == written
    assert not list((tmp / "events3").glob("*.heprep"))


def test_serve_refuses_what_it_cannot_serve(sample_site, tmp):
    done = look("serve", tmp)
    assert done.returncode == 1 and "is not an event-display site" in done.stderr
    with socket.socket() as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen()
        port = taken.getsockname()[1]
        done = look("serve", sample_site[0], "--port", port)
    assert done.returncode == 1, done.stdout + done.stderr
    assert f"cannot listen on 127.0.0.1 port {port}" in done.stderr and "--port" in done.stderr
    done = look("serve", sample_site[0], "--port", "http")
    assert done.returncode == 2 and "--port wants a number" in done.stderr


# --- in the browser ----------------------------------------------------------------------------

class Server:
    """`tavo_look serve SITE --port 0`, stopped at the end."""

    def __init__(self, site):
        self.process = subprocess.Popen([str(LOOK), "serve", str(site), "--port", "0"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = re.search(r"http://127\.0\.0\.1:\d+/", line)
        if not found:
            self.stop()
            raise AssertionError("serve printed no URL: " + line + self.process.stderr.read())
        self.url = found.group(0)

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()


def browser_env():
    # Under the sanitizer run the browser is no part of what is checked: it runs without the
    # preloaded sanitizer runtime.
    return {k: v for k, v in os.environ.items()
            if k not in ("LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS")}


def browse(site, *options):
    if not shutil.which("node") or not (REPO / "node_modules" / "puppeteer-core").is_dir():
        pytest.fail("node and the npm packages are needed: run ./setup")
    with Server(site) as server:
        done = subprocess.run(["node", str(DRIVER), server.url, *map(str, options)],
                              capture_output=True, text=True, timeout=600, env=browser_env())
    assert done.returncode == 0, done.stderr
    return json.loads(done.stdout)


def shown_counts(snapshot):
    return {(c["type"], name): c["count"] for name, c in snapshot["counts"].items()}


def test_sample_site_in_the_browser(sample_events, sample_site, tmp):
    site, manifest = sample_site
    report = browse(site, "--walk")
    assert report["errors"] == []
    snapshots = report["snapshots"]
    keys = [e["key"] for e in manifest["events"]]
    sources = {e["key"]: e["source"] for e in manifest["events"]}
    # Loaded, arrow right, next button, the list's last event, previous button.
    assert [s["eventKey"] for s in snapshots] == [keys[0], keys[1], keys[2], keys[-1], keys[-2]]
    for s in snapshots:
        assert s["state"] == "ready" and s["eventCount"] == len(keys)
        assert shown_counts(s) == drawn_objects(sample_events / sources[s["eventKey"]]), s["label"]
    assert shown_counts(snapshots[1]) != shown_counts(snapshots[0])
    assert snapshots[0]["title"].split() == keys[0].split()
    # The view's presets and options; one canvas, the view's: no frame-rate meter.
    first = snapshots[0]
    assert first["preset"] == "xy"
    assert {"x-y", "Side", "3D", "detector", "colour by |p|"} <= set(first["controls"])
    assert first["canvases"] == 1


def both_trackers(path):
    drawn = drawn_objects(path)
    return all(("Tracks", f"StraightTrack/{t}HelicalTrackTest") in drawn for t in ("TKU", "TKD"))


@pytest.fixture(scope="module")
def two_tracker_site(sample_events, tmp_path_factory):
    """A site whose first two events hold tracks and hits of both trackers."""
    files = sorted(sample_events.glob("OSKEEvent_*.heprep"))
    i = next(i for i in range(len(files) - 1) if both_trackers(files[i]) and both_trackers(files[i + 1]))
    site = tmp_path_factory.mktemp("two") / "site"
    return site, build_site(files[i:i + 2], site, "-g", DETECTOR_GEOMETRY)


@pytest.mark.parametrize("preset", ["xy", "side", "3d"])
def test_first_view_and_each_step_show_every_collection(two_tracker_site, tmp, preset):
    site, manifest = two_tracker_site
    events = [json.loads((site / e["file"]).read_text())[e["key"]] for e in manifest["events"]]
    colours = {o["color"][2:] for e in events for kind in ("Tracks", "Hits")
               for objects in e[kind].values() for o in objects}
    shot = tmp / "page.png"
    options = ["--screenshot", shot, "--preset", preset, "--canvas-shots", tmp / "canvas"]
    report = browse(site, *options, *(a for c in sorted(colours) for a in ("--colour", c)))
    assert report["errors"] == []
    snapshots = report["snapshots"]
    assert [s["eventKey"] for s in snapshots] == [e["key"] for e in manifest["events"]]
    for s, event in zip(snapshots, events):
        width, height = s["size"]
        for kind in ("Tracks", "Hits"):
            for name, objects in event[kind].items():
                assert s["pixels"][objects[0]["color"][2:]]["count"] > 5, (s["label"], name)
        # The event fills the view, of which the tracks are a good part: seen along the beam the
        # helices next to the TOF hits, seen from the side or in 3D the trackers' stretch of
        # the 21 m from TOF0 to TOF2.
        x0, y0, x1, y1 = s["pixels"][TRACK_RED]["box"]
        span = max((x1 - x0) / width, (y1 - y0) / height)
        assert span > (0.25 if preset == "xy" else 0.1), (s["label"], s["pixels"][TRACK_RED])
        everything = [p["box"] for p in s["pixels"].values()]
        across = (max(b[2] for b in everything) - min(b[0] for b in everything)) / width
        down = (max(b[3] for b in everything) - min(b[1] for b in everything)) / height
        assert max(across, down) > 0.5, s["label"]
        if preset == "side":
            # The parts are named by the geometry's types, the trackers also by their objects'.
            assert {"TOF0", "TOF1", "TKU (Tracker0)", "TKD (Tracker1)"} <= set(s["labels"]), s["labels"]
    if preset == "xy" and os.environ.get("TAVO_UPDATE_SCREENSHOT"):
        SCREENSHOT.parent.mkdir(exist_ok=True)
        shutil.copy(shot, SCREENSHOT)


def test_a_pick_shows_the_values_with_their_units_and_the_cut_hides_by_momentum(two_tracker_site):
    site, manifest = two_tracker_site
    collection = "TrackPoints/TKUTrackPoints/TKUTrackPoint"
    event = json.loads((site / manifest["events"][0]["file"]).read_text())[manifest["events"][0]["key"]]
    hits = event["Hits"][collection]
    p = [math.sqrt(h["Px"] ** 2 + h["Py"] ** 2 + h["Pz"] ** 2) for h in hits]
    ordered = sorted(p)
    cut = (ordered[len(p) // 2 - 1] + ordered[len(p) // 2]) / 2  # keeps the upper half
    report = browse(site, "--pick", "Hits", collection, 0, "--momentum-cut", str(cut), "1e9")
    assert report["errors"] == []
    first = report["snapshots"][0]
    picked = first["picked"]
    assert picked["collection"] == collection
    values = picked["values"]
    unit = event["units"][collection]["Px"]
    for k in ("Px", "Py", "Pz"):
        number, shown_unit = values[k].split()
        assert (float(number), shown_unit) == (hits[0][k], unit)
    number, shown_unit = values["|p|"].split()
    assert math.isclose(float(number), p[0], rel_tol=1e-5) and shown_unit == unit
    assert math.isclose(float(values["pT"].split()[0]), math.hypot(hits[0]["Px"], hits[0]["Py"]),
                        rel_tol=1e-5)
    kept = sum(v >= cut for v in p)
    assert first["afterCut"][collection] == f"{kept} of {len(hits)}"
    # What has no momentum stays.
    assert first["afterCut"]["TOFPoints"] == str(len(event["Hits"]["TOFPoints"]))


def test_an_empty_event_says_so_and_a_file_url_says_how_to_look(sample_events, tmp):
    empty = next(f for f in sorted(sample_events.glob("OSKEEvent_*.heprep")) if not drawn_objects(f))
    build_site([empty], tmp / "site", "-g", DETECTOR_GEOMETRY)
    report = browse(tmp / "site")
    assert report["errors"] == []
    loaded = report["snapshots"][0]
    assert loaded["state"] == "ready" and loaded["counts"] == {}
    assert loaded["message"].startswith("This event has nothing to show")

    done = subprocess.run(["node", str(DRIVER), (tmp / "site" / "index.html").as_uri()],
                          capture_output=True, text=True, timeout=600, env=browser_env())
    assert done.returncode == 0, done.stderr
    loaded = json.loads(done.stdout)["snapshots"][0]
    assert loaded["state"] == "error" and "tavo_look serve SITE" in loaded["status"]


def test_thousand_event_site_loads_in_the_browser(sample_events, tmp):
    files = sorted(sample_events.glob("OSKEEvent_*.heprep"))
    many = tmp / "many"
    many.mkdir()
    # The first is a hand-written file with NaN, infinite and 1e300 coordinates: all left out,
    # 1e300 too, since the display's single-precision numbers cannot hold it.
    shutil.copy(REPO / "display/tests/testdata/nested.heprep", many / "OSKEEvent_7_1_0.heprep")
    for i in range(1, 1000):
        os.link(files[i % len(files)], many / f"OSKEEvent_7_{i // 10 + 1}_{i % 10}.heprep")
    build_site([many], tmp / "site", "-g", DETECTOR_GEOMETRY)
    first = json.loads((tmp / "site/events/run_7_spill_1.json").read_text())["run 7 spill 1 event 0"]
    assert first["skipped"] > 0
    report = browse(tmp / "site", "--walk")
    assert report["errors"] == []
    loaded, last = report["snapshots"][0], report["snapshots"][3]
    assert any(n.startswith(f"{first['skipped']} objects not shown") for n in loaded["notes"])
    assert last["eventKey"] == "run 7 spill 100 event 9" and last["eventCount"] == 1000
    assert all(s["state"] == "ready" for s in report["snapshots"])


# --- a file another program wrote -----------------------------------------------------------

G4_FIXTURE = REPO / "display" / "tests" / "testdata" / "g4page.heprep"


@pytest.fixture(scope="module")
def g4_site(tmp_path_factory):
    """The site of a Geant4-style file: its geometry under "Detector Geometry" with a hidden
    100 m world box, its trajectories and hits under "Event Data". Its name is its own: a
    file named on the command line needs no run, spill and event in its name."""
    site = tmp_path_factory.mktemp("g4") / "site"
    return site, build_site([G4_FIXTURE], site)


def test_a_foreign_files_geometry_is_geometry_and_its_hidden_world_is_left_out(g4_site):
    site, manifest = g4_site
    assert [p["name"] for p in manifest["geometry"]] == [
        "Detector Geometry/World/TrackerBarrel", "Detector Geometry/World/TrackerBarrel/TrackerLayer",
        "Detector Geometry/World/Calorimeter"]
    lo, hi = manifest["bounds"]
    assert max(map(abs, lo + hi)) == 1500  # the calorimeter's back, not the world's 50 m
    event = json.loads((site / manifest["events"][0]["file"]).read_text())[manifest["events"][0]["key"]]
    assert event_counts(event) == {("Tracks", "Event Data/Trajectory"): 3,
                                   ("Hits", "Event Data/Hit/TrackerHit"): 4,
                                   ("Hits", "Event Data/Hit/CalorimeterHit"): 3}
    assert event["hidden"] == 0  # the hidden box is the detector's, no event object
    assert manifest["events"][0]["label"] == "g4page.heprep"


@pytest.mark.parametrize("preset", ["xy", "side", "3d"])
def test_a_foreign_file_is_framed_on_what_is_visible_in_the_browser(g4_site, tmp, preset):
    site, manifest = g4_site
    event = json.loads((site / manifest["events"][0]["file"]).read_text())[manifest["events"][0]["key"]]
    colours = sorted({o["color"][2:] for kind in ("Tracks", "Hits")
                      for objects in event[kind].values() for o in objects})
    report = browse(site, "--preset", preset, "--screenshot", tmp / "page.png",
                    *(a for c in colours for a in ("--colour", c)))
    assert report["errors"] == []
    s = report["snapshots"][0]
    assert set(s["counts"]) == {name for kind in ("Tracks", "Hits") for name in event[kind]}
    assert s["notes"] == [] and s["message"] == ""
    assert s["title"].startswith("g4page.heprep")
    left, top, right, bottom, cut = s["legendBox"]
    assert 0 <= left and right <= s["window"][0] and bottom <= s["window"][1] and not cut
    width, height = s["size"]
    for c in colours:
        assert s["pixels"][c]["count"] > 5, c
    # Each trajectory (red, blue, green) is a good part of the view: the frame is the event's.
    for c in ("ff0000", "0000ff", "00ff00"):
        x0, y0, x1, y1 = s["pixels"][c]["box"]
        assert max((x1 - x0) / width, (y1 - y0) / height) > 0.25, (c, s["pixels"][c])
    everything = [p["box"] for p in s["pixels"].values()]
    across = (max(b[2] for b in everything) - min(b[0] for b in everything)) / width
    down = (max(b[3] for b in everything) - min(b[1] for b in everything)) / height
    assert max(across, down) > 0.6
