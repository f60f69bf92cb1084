"""The buffered output mode ("EVBufferedOutput": true) against the module's default mode:
the same files, byte for byte, and the same messages, over a generated corpus of several
hundred events on several geometries, odd values and odd geometries included."""

import copy
import json
import math
import os
import subprocess
import sys

import pytest

from reducer_support import DETECTOR_GEOMETRY, GEOMETRY_DIR, REPO

GENERATOR = REPO / "tools" / "generate_spills.py"
TEST_GEOMETRIES = REPO / "event-viewer" / "tests" / "testdata" / "geometry"
# Geometry directory, and how many of the corpus's ordinary events go through it (the odd
# events go through every one).
GEOMETRIES = [
    (GEOMETRY_DIR, None),
    (TEST_GEOMETRIES / "rotated", 80),
    (TEST_GEOMETRIES / "identity", 40),
    (TEST_GEOMETRIES / "short", 40),        # helix step 0: no helix points
    (TEST_GEOMETRIES / "no-daughter", 40),  # no tracker placement
    (TEST_GEOMETRIES / "no-tku", 40),       # no tracker length either
]
ODD_NUMBERS = [float("nan"), float("inf"), -float("inf"), 1e300, -1e300, 5e-324, -0.0,
               123456.789, 1e-5, 0.0001, 99999.95, 2147483647.0]


def generated_spills():
    out = subprocess.run([sys.executable, str(GENERATOR), "--seed", "19", "--spills", "8",
                          "--events-per-spill", "40-60"],
                         capture_output=True, text=True, check=True).stdout
    return [json.loads(line) for line in out.splitlines() if line.strip()]


def with_numbers(value, pick):
    """The event with every float replaced by pick(i) for the i-th float met."""
    counter = [0]

    def walk(v):
        if isinstance(v, dict):
            return {k: walk(x) for k, x in v.items()}
        if isinstance(v, list):
            return [walk(x) for x in v]
        if isinstance(v, float):
            counter[0] += 1
            return pick(counter[0])
        return v

    return walk(value)


def odd_events(template):
    """Events with non-finite and extreme values, and events missing detectors."""
    n = len(ODD_NUMBERS)
    events = [with_numbers(template, lambda i, k=k: ODD_NUMBERS[(i + k) % n]) for k in range(n)]
    events.append(with_numbers(template, lambda i: float("nan")))
    events.append(with_numbers(template, lambda i: 1e308 * (-1) ** i))
    no_tof = copy.deepcopy(template)
    no_tof["tof_event"] = None
    no_scifi = copy.deepcopy(template)
    del no_scifi["sci_fi_event"]
    empty_scifi = copy.deepcopy(template)
    empty_scifi["sci_fi_event"] = {}
    events += [no_tof, no_scifi, empty_scifi, {}, None]
    return events


@pytest.fixture(scope="module")
def corpus():
    spills = [s for s in generated_spills() if s.get("daq_event_type") == "physics_event"]
    template = next(e for s in spills for e in s["recon_events"]
                    if e and e.get("sci_fi_event") and e.get("tof_event"))
    odd = dict(spills[0], spill_number=999, recon_events=odd_events(template))
    return spills, odd


def export(ev, spills, buffered, dest, work):
    os.chdir(work)
    reducer = ev.ReduceCppEVExport()
    reducer.birth(json.dumps({"EVOnlineSpillStep": 1, "EVBufferedOutput": buffered}))
    for spill in spills:
        reducer.process(spill)
    reducer.death()
    return {p: (dest / p).read_bytes() for p in os.listdir(dest)}


def test_both_modes_write_the_same_bytes_and_say_the_same(ev, corpus, tmp_path, monkeypatch,
                                                          capfd):
    spills, odd = corpus
    assert sum(len(s["recon_events"]) for s in spills) >= 300
    monkeypatch.setenv("EV_DETGEOM_FILE", str(DETECTOR_GEOMETRY))
    for name in ("EV_JAVA_DIR", "EV_HEPRAPP_DIR", "TAVO_ROOT_DIR"):
        monkeypatch.delenv(name, raising=False)
    total = 0
    for geometry, count in GEOMETRIES:
        if count is None:
            chosen = spills
        else:
            events = [e for s in spills for e in s["recon_events"]][:count]
            chosen = [dict(spills[0], recon_events=events)]
        chosen = chosen + [odd]
        monkeypatch.setenv("EV_GEOM_HOME", str(geometry))
        results = {}
        for buffered in (False, True):
            case = tmp_path / ("%s-%s" % (geometry.name, buffered))
            dest, work = case / "events", case / "work"
            dest.mkdir(parents=True)
            work.mkdir()
            monkeypatch.setenv("EV_DEST_DIR", str(dest))
            capfd.readouterr()
            files = export(ev, chosen, buffered, dest, work)
            said = capfd.readouterr()
            results[buffered] = (files, said.out, said.err)
            # Nothing is left behind: no data file, no temporary event file.
            assert os.listdir(work) == []
            assert all(name.startswith("OSKEEvent_") for name in files)
        default, buffered = results[False], results[True]
        assert sorted(buffered[0]) == sorted(default[0]), geometry
        for name, data in default[0].items():
            assert buffered[0][name] == data, "%s differs on %s" % (name, geometry)
        assert buffered[1:] == default[1:], geometry
        total += len(default[0])
    assert total >= 600


@pytest.mark.parametrize("value, buffered", [(True, True), (False, False), (None, False),
                                             ("absent", False)])
def test_the_datacard_chooses_the_mode(ev, workdir, spill, capfd, value, buffered):
    cards = {"EVOnlineSpillStep": 1}
    if value != "absent":
        cards["EVBufferedOutput"] = value
    # Only the default mode needs this name for its data file.
    (workdir.work / "data.heprep" / "keep").mkdir(parents=True)
    reducer = ev.ReduceCppEVExport()
    reducer.birth(json.dumps(cards))
    if buffered:
        reducer.process(spill)
    else:
        with pytest.raises(RuntimeError, match="cannot write the data file data.heprep"):
            reducer.process(spill)
    out = capfd.readouterr().out
    assert ("Unable to write to file data.heprep" in out) != buffered
    assert bool(os.listdir(workdir.dest)) == buffered


@pytest.mark.parametrize("value", [1, "true", [True], {}])
def test_a_datacard_that_is_no_boolean_is_refused(ev, value):
    reducer = ev.ReduceCppEVExport()
    with pytest.raises(ValueError, match='"EVBufferedOutput" must be true or false'):
        reducer.birth(json.dumps({"EVOnlineSpillStep": 1, "EVBufferedOutput": value}))
