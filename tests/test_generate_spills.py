"""The sample spill generator: reproducible output, detectors in beam order, tracks that agree
with their own helix and line parameters in the frames of the shipped geometry, and the shipped
sample being exactly what the documented command line makes."""

import json
import math
import re
import subprocess
import sys

import pytest

from tavo_testing import GEOMETRY_DIR, REPO, SAMPLE

GENERATOR = REPO / "tools" / "generate_spills.py"

# The command line that makes data/sample_spills.jsonl (also written at the top of the generator).
SAMPLE_ARGS = ["--seed", "1", "--run-number", "4021", "--first-spill", "1", "--spills", "5",
               "--events-per-spill", "5-8", "--other-type-every", "5"]

FIELD_T = 4.0
C_LIGHT = 0.299792458e-3  # GeV/c per (T mm)


def generate(*args):
    result = subprocess.run([sys.executable, str(GENERATOR), *args], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout


def spills_of(text):
    return [json.loads(line) for line in text.splitlines() if line.strip()]


@pytest.fixture(scope="module")
def stream():
    """A larger stream than the sample, so that every event kind turns up."""
    return spills_of(generate("--seed", "99", "--spills", "12", "--events-per-spill", "4-12",
                              "--other-type-every", "4", "--run-number", "17"))


# --- the shipped geometry, read on its own terms -------------------------------------------

def rotation(ax, ay, az):
    """R = Rz(az) Ry(ay) Rx(ax), angles in degrees."""
    cx, sx = math.cos(math.radians(ax)), math.sin(math.radians(ax))
    cy, sy = math.cos(math.radians(ay)), math.sin(math.radians(ay))
    cz, sz = math.cos(math.radians(az)), math.sin(math.radians(az))
    rx = [[1, 0, 0], [0, cx, -sx], [0, sx, cx]]
    ry = [[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]]
    rz = [[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]]
    mul = lambda a, b: [[sum(a[i][k] * b[k][j] for k in range(3)) for j in range(3)] for i in range(3)]
    return mul(rz, mul(ry, rx))


def module_blocks(path):
    """{module name: {"Position": (x, y, z), "Rotation": (ax, ay, az)}} of the top-level
    Module blocks of a geometry file (mm and degrees, the units the shipped files use)."""
    blocks, current, depth = {}, None, 0
    for raw in path.read_text().splitlines():
        line = raw.split("#", 1)[0].strip()
        if not line:
            continue
        words = line.split()
        if words[0] == "Module" and depth == 0:
            current = blocks.setdefault(words[1], {})
        depth += line.count("{") - line.count("}")
        if current is not None and depth >= 1 and words[0] in ("Position", "Rotation"):
            assert words[4:] in ([], ["mm"], ["degree"]), raw
            current[words[0]] = tuple(float(w) for w in words[1:4])
        if depth == 0 and "}" in line:
            current = None
    return blocks


@pytest.fixture(scope="module")
def geometry():
    parent = module_blocks(GEOMETRY_DIR / "ParentGeometryFile.dat")
    trackers = []
    for t in (0, 1):
        placed = parent["Tracker%d.dat" % t]
        m = rotation(*placed.get("Rotation", (0, 0, 0)))
        p = placed.get("Position", (0, 0, 0))
        station1 = next(iter(module_blocks(GEOMETRY_DIR / ("Tracker%d.dat" % t)).values()))["Position"]
        origin = [p[i] + sum(m[i][k] * station1[k] for k in range(3)) for i in range(3)]
        trackers.append((m, origin))
    tof_z = [parent["TOF%d.dat" % n].get("Position", (0, 0, 0))[2] for n in range(3)]
    return trackers, tof_z


def to_local(tracker, v, is_direction=False):
    m, origin = tracker
    d = v if is_direction else [v[i] - origin[i] for i in range(3)]
    return [sum(m[k][i] * d[k] for k in range(3)) for i in range(3)]


def xyz(v):
    return [v["x"], v["y"], v["z"]]


def events_of(spills):
    for s in spills:
        for e in s["recon_events"]:
            yield s, e


# --- tests ---------------------------------------------------------------------------------

def test_same_options_give_the_same_stream_and_each_spill_its_own():
    args = ["--seed", "5", "--spills", "4", "--events-per-spill", "3-6", "--run-number", "9"]
    first = generate(*args)
    assert first == generate(*args)
    assert first != generate(*args[:1], "6", *args[2:])
    # A spill does not depend on how many spills come before or after it.
    longer = spills_of(generate("--seed", "5", "--spills", "6", "--events-per-spill", "3-6",
                                "--run-number", "9"))
    assert longer[:4] == spills_of(first)
    shifted = spills_of(generate("--seed", "5", "--spills", "1", "--events-per-spill", "3-6",
                                 "--run-number", "9", "--first-spill", "3"))
    assert shifted == [spills_of(first)[2]]


def test_spill_header_and_other_types(stream):
    assert [s["spill_number"] for s in stream] == list(range(1, 13))
    assert {s["run_number"] for s in stream} == {17}
    for i, s in enumerate(stream):
        if i % 4 == 0:
            assert s["daq_event_type"] == "start_of_burst" and s["recon_events"] == []
        else:
            assert s["daq_event_type"] == "physics_event" and 4 <= len(s["recon_events"]) <= 12
            assert [e["part_event_number"] for e in s["recon_events"]] == list(range(len(s["recon_events"])))
    renamed = spills_of(generate("--spills", "3", "--other-type-every", "2", "--other-type", "end_of_burst"))
    assert [s["daq_event_type"] for s in renamed] == ["end_of_burst", "physics_event", "end_of_burst"]


def test_events_miss_detectors_in_every_form(stream):
    forms = set()
    for _, e in events_of(stream):
        tof = "absent" if "tof_event" not in e else ("null" if e["tof_event"] is None else "tof")
        scifi = "absent" if "sci_fi_event" not in e else ("null" if e["sci_fi_event"] is None else "scifi")
        trackers = {t["tracker"] for t in (e.get("sci_fi_event") or {}).get("tracks", [])}
        forms.add((tof, scifi, tuple(sorted(trackers))))
    assert ("tof", "scifi", (0, 1)) in forms
    assert ("tof", "scifi", (0,)) in forms       # lost after the upstream tracker
    assert {f[0] for f in forms} >= {"absent", "null", "tof"}
    assert {f[1] for f in forms} >= {"absent", "null", "scifi"}


def test_detectors_follow_each_other_along_z(stream, geometry):
    _, tof_z = geometry
    for s, e in events_of(stream):
        groups = [[], [], [], [], []]  # TOF0, TOF1, TKU, TKD, TOF2
        tof = (e.get("tof_event") or {}).get("tof_space_points", {})
        for n, key, slot in ((0, "tof0", 0), (1, "tof1", 1), (2, "tof2", 4)):
            for p in tof.get(key, []):
                assert p["global_pos_z"] == tof_z[n]
                groups[slot].append(p["global_pos_z"])
        scifi = e.get("sci_fi_event") or {}
        for kind in ("clusters", "space_points"):
            for c in scifi.get(kind, []):
                groups[2 + c["tracker"]].append(c["position"]["z"])
        for t in scifi.get("tracks", []):
            for p in t["track_points"]:
                groups[2 + p["tracker"]].append(p["position"]["z"])
        present = [g for g in groups if g]
        for before, after in zip(present, present[1:]):
            assert max(before) < min(after), (s["spill_number"], e["part_event_number"], groups)


def test_tracks_agree_with_their_helix_and_line(stream, geometry):
    trackers, _ = geometry
    checked = 0
    for _, e in events_of(stream):
        scifi = e.get("sci_fi_event")
        if not scifi:
            continue
        helices = {h["tracker"]: h for h in scifi["helical_pr_tracks"]}
        lines = {s["tracker"]: s for s in scifi["straight_pr_tracks"]}
        for track in scifi["tracks"]:
            t = track["tracker"]
            h, line = helices[t], lines[t]
            R, dsdz, c = h["R"], h["dsdz"], h["line_sz_c"]
            ref = h["reference_position"]
            stations = [p["station"] for p in track["track_points"]]
            assert stations == sorted(stations) and len(stations) >= 3
            for p in track["track_points"]:
                assert p["tracker"] == t
                pos = to_local(trackers[t], xyz(p["position"]))
                mom = to_local(trackers[t], xyz(p["momentum"]), is_direction=True)
                assert -1e-6 < pos[2] < 1201.0
                phase = (dsdz * pos[2] + c) / R
                assert pos[0] == pytest.approx(h["circle_x0"] + R * math.cos(phase), abs=2e-3)
                assert pos[1] == pytest.approx(h["circle_y0"] + R * math.sin(phase), abs=2e-3)
                # The momentum is the helix tangent, and the radius the one of a 4 T field.
                assert mom[0] / mom[2] == pytest.approx(-dsdz * math.sin(phase), abs=1e-5)
                assert mom[1] / mom[2] == pytest.approx(dsdz * math.cos(phase), abs=1e-5)
                assert R == pytest.approx(math.hypot(mom[0], mom[1]) / (C_LIGHT * FIELD_T), abs=2e-4)
                # GeV/c, the unit the display labels Px, Py, Pz with.
                assert 0.14 <= math.hypot(*mom) <= 0.24
            first = to_local(trackers[t], xyz(track["track_points"][0]["position"]))
            assert [ref["x"], ref["y"], ref["z"]] == pytest.approx(first, abs=2e-4)
            points = [sp for sp in scifi["space_points"] if sp["tracker"] == t]
            assert [sp["position"] for sp in points] == [p["position"] for p in track["track_points"]]
            # The global straight line is the least-squares fit of the space points.
            zs = [sp["position"]["z"] for sp in points]
            for axis, (a, b) in (("x", ("x0", "mx")), ("y", ("y0", "my"))):
                us = [sp["position"][axis] for sp in points]
                residuals = [u - (line[a] + line[b] * z) for u, z in zip(us, zs)]
                assert sum(residuals) == pytest.approx(0, abs=1e-2)
                mz = sum(zs) / len(zs)
                assert sum(r * (z - mz) for r, z in zip(residuals, zs)) == pytest.approx(0, abs=1)
            checked += 1
    assert checked > 20


def test_clusters_lie_on_the_track_with_their_alpha(stream, geometry):
    trackers, _ = geometry
    for _, e in events_of(stream):
        scifi = e.get("sci_fi_event") or {}
        points = {(p["tracker"], p["station"]): p for t in scifi.get("tracks", []) for p in t["track_points"]}
        for cl in scifi.get("clusters", []):
            assert cl["plane"] in (0, 1, 2) and 1 <= cl["station"] <= 5
            local = to_local(trackers[cl["tracker"]], xyz(cl["position"]))
            theta = math.radians(120.0 * cl["plane"])
            assert cl["alpha"] == pytest.approx(local[0] * math.cos(theta) + local[1] * math.sin(theta), abs=2e-4)
            station = points.get((cl["tracker"], cl["station"]))
            if station:  # planes of a station lie within a few mm along the track
                assert math.dist(xyz(cl["position"]), xyz(station["position"])) < 2.0


def test_shipped_sample_is_the_documented_command_line_output():
    assert SAMPLE.read_text() == generate(*SAMPLE_ARGS)
    header = GENERATOR.read_text().split('"""')[1].replace("\\\n", " ")
    assert re.search(r"tools/generate_spills\.py\s+" + r"\s+".join(map(re.escape, SAMPLE_ARGS))
                     + r"\s+-o data/sample_spills\.jsonl", header)
    assert SAMPLE.stat().st_size < 300 * 1024


@pytest.mark.parametrize("bad", [
    ["--events-per-spill", "8-5"],
    ["--events-per-spill", "many"],
    ["--spills", "-1"],
    ["--run-number", "3000000000"],
    ["--field", "0"],
    ["--field", "nan"],
])
def test_bad_options_are_refused(bad):
    result = subprocess.run([sys.executable, str(GENERATOR), *bad], capture_output=True, text=True)
    assert result.returncode == 2
    assert result.stdout == ""
    assert "error: argument " in result.stderr
