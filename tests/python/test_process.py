"""process(): every accepted input form reaches the reducer and is exported."""

import copy
import json
import sys

import pytest

from reducer_support import assert_well_formed, cards, event_files

EXPECTED_FILES = ["OSKEEvent_77_6_0.heprep", "OSKEEvent_77_6_1.heprep", "OSKEEvent_77_6_2.heprep"]


def exported(dest):
    """The exported files with their content; the directory is emptied for the next call."""
    files = {}
    for name in event_files(dest):
        path = dest / name
        assert_well_formed(path)
        files[name] = path.read_bytes()
        path.unlink()
    return files


@pytest.fixture
def inputs(ROOT, spill, spill_text):
    """The same spill in each accepted form, with a check that the form was left alone."""
    data = ROOT.TAVO.Data()
    data.FromJson(spill_text)
    pristine = copy.deepcopy(spill)

    class SpillDict(dict):
        pass

    return {
        "dict": (spill, lambda: spill == pristine),
        "dict subclass": (SpillDict(spill), lambda: True),
        "str": (spill_text, lambda: True),
        "bytes": (spill_text.encode(), lambda: True),
        "str cut at NUL": (spill_text + "\0 not JSON", lambda: True),
        "JsonCpp capsule": (ROOT.make_jsoncpp_capsule(spill_text), lambda: True),
        "TAVO::Data proxy": (data, lambda: data.Summary() == {
            "run_number": 77, "spill_number": 6, "daq_event_type": "physics_event",
            "recon_event_count": 3}),
    }


def test_every_form_exports_the_same_events(reducer, workdir, inputs, capfd):
    reference = None
    for form, (value, untouched) in inputs.items():
        before = sys.getrefcount(value)
        out = reducer.process(value)
        assert sys.getrefcount(value) == before, form
        assert untouched(), form
        assert out.Class_Name() == "TAVO::ImageData", form
        assert out.HasImage(), form

        files = exported(workdir.dest)
        assert sorted(files) == EXPECTED_FILES, form
        if reference is None:
            reference = files
        assert files == reference, form
        assert event_files(workdir.work) == [], form  # no temporary file left behind

        captured = capfd.readouterr()
        assert captured.err.count("Exporting spill no: 6\n") == 1, form
        for event in range(3):
            assert "EVExporter: processing spill 6   event: %d\n" % event in captured.out, form


def test_data_keyword_and_output_copies_are_independent(reducer, workdir, spill):
    first = reducer.process(data=spill)
    second = reducer.process(spill)
    assert first is not second
    assert first.HasImage() and second.HasImage()
    del first
    assert second.HasImage()
    assert reducer.process(spill).HasImage()


def test_only_physics_spills_numbered_a_multiple_of_the_step_are_exported(ev, workdir, spill, capfd):
    r = ev.ReduceCppEVExport()
    r.birth(cards(-2))
    announced = []
    for number, kind in [(1, "physics_event"), (2, "physics_event"), (0, "physics_event"),
                         (-4, "physics_event"), (4, "start_of_burst"), (5, "physics_event")]:
        spill["spill_number"] = number
        spill["daq_event_type"] = kind
        assert r.process(spill).HasImage()
        err = capfd.readouterr().err
        announced += [int(line.split(": ")[1]) for line in err.splitlines()
                      if line.startswith("Exporting spill no: ")]
    assert announced == [2, -4]
    assert event_files(workdir.dest) == ["OSKEEvent_77_-4_%d.heprep" % i for i in range(3)] + \
        ["OSKEEvent_77_2_%d.heprep" % i for i in range(3)]


def test_non_physics_spill_without_event_list_is_ignored(reducer, workdir):
    assert reducer.process({"run_number": 1, "spill_number": 1,
                            "daq_event_type": "end_of_run"}).HasImage()
    assert event_files(workdir.dest) == []


def test_process_before_birth_exports_nothing(ev, workdir, spill):
    r = ev.ReduceCppEVExport()
    out = r.process(spill)
    assert out.HasImage() is False
    assert event_files(workdir.dest) == []
