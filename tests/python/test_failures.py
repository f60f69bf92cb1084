"""process(): every refused input and every failure is a RuntimeError, and the reducer
goes on working."""

import datetime
import json
import os
import sys

import pytest

from reducer_support import event_files

LAZY = "PyObjectWrapper::lazy_unwrap"
NOT_A_DATA_TYPE = "Could not parse PyObject as a valid data type at " + LAZY
DISALLOWED = "Attempt to make disallowed conversion between types at DisallowedConverter::convert"
NO_LAZY_CONVERSION = "Failed to do the lazy conversion at PyObjectWrapper::unwrap_pyobject"


def proxy_subclasses(ROOT):
    class Foreign(ROOT.ObjectProxy):
        def Class_Name(self):
            return "TAVO::Spill"

    class Raising(ROOT.ObjectProxy):
        def Class_Name(self):
            raise KeyError("no name")

    class NotAString(ROOT.ObjectProxy):
        def Class_Name(self):
            return 42

    class BytesName(ROOT.ObjectProxy):
        def Class_Name(self):
            return b"TAVO::Data"

    class Impostor(ROOT.ObjectProxy):
        # claims the class, but stands for no record
        def Class_Name(self):
            return "TAVO::Data"

    return [Foreign(), Raising(), NotAString(), BytesName(), Impostor(), ROOT.ObjectProxy()]


def assert_fails(reducer, value):
    """Runs process(value), which must raise RuntimeError, and checks that the call kept no
    reference to the value (not for shared singletons such as None, small ints or '', whose
    counts move with the interpreter's own work)."""
    shared = sys.getrefcount(value) > 100
    before = sys.getrefcount(value)
    with pytest.raises(RuntimeError) as info:
        reducer.process(value)
    assert shared or sys.getrefcount(value) == before, repr(value)
    return info.value


def assert_still_works(reducer, spill, workdir):
    assert reducer.process(spill).HasImage()
    assert len(event_files(workdir.dest)) == 3
    for path in workdir.dest.iterdir():
        path.unlink()


def test_objects_of_no_accepted_kind_are_refused(reducer, workdir, spill):
    for value in ([spill], 7, None, 1.5, object(), bytearray(b"{}"), (spill,),
                  datetime.datetime_CAPI):
        error = assert_fails(reducer, value)
        assert str(error) == NOT_A_DATA_TYPE, repr(value)
    assert event_files(workdir.dest) == []
    assert_still_works(reducer, spill, workdir)


def test_records_that_are_no_spill_are_refused(reducer, workdir, spill, ROOT):
    for make in (ROOT.TAVO.JobHeaderData, ROOT.TAVO.JobFooterData, ROOT.TAVO.RunHeaderData,
                 ROOT.TAVO.RunFooterData, ROOT.TAVO.ImageData):
        proxy = make()
        assert str(assert_fails(reducer, proxy)) == DISALLOWED
        assert proxy.Class_Name() == "TAVO::" + make.__name__
    assert_still_works(reducer, spill, workdir)


def test_proxies_of_other_classes_or_with_a_broken_class_name(reducer, workdir, spill, ROOT):
    for proxy in proxy_subclasses(ROOT):
        error = assert_fails(reducer, proxy)
        assert str(error) == NO_LAZY_CONVERSION, type(proxy).__name__
        # the Python error of a failed Class_Name call does not leak into the result
        assert error.__context__ is None and error.__cause__ is None
    assert_still_works(reducer, spill, workdir)


def test_proxy_class_cannot_be_forged_onto_a_record(ROOT):
    class Liar(ROOT.ObjectProxy):
        def Class_Name(self):
            return "TAVO::Data"

    image = ROOT.TAVO.ImageData()
    with pytest.raises(TypeError):
        image.__class__ = Liar


def test_dicts_that_cannot_be_serialised(reducer, workdir, spill):
    for bad in ({"run_number": {1, 2}}, dict(spill, extra=object()), {(1, 2): "tuple key"}):
        error = assert_fails(reducer, bad)
        assert str(error) == ("Failed to extract string from dumps output at "
                              "PyDictStringConverter::_convert")
    assert_still_works(reducer, spill, workdir)


def test_text_that_is_no_spill_document(reducer, workdir, spill):
    cases = [
        ("{", "at JsonWrapper::StringToJson"),
        ("", "at JsonWrapper::StringToJson"),
        ("\0" + json.dumps(spill), "at JsonWrapper::StringToJson"),
        (b"[1, 2]", "at JsonCppSpillConverter::_convert"),
        ({}, "run_number"),
        ("\ud800", "Could not read the str as UTF-8 text at " + LAZY),
    ]
    for value, part in cases:
        error = assert_fails(reducer, value)
        assert part in str(error), repr(value)
    assert_still_works(reducer, spill, workdir)


@pytest.mark.parametrize("path, value", [
    ("run_number", "77"),
    ("recon_events[0].tof_event.tof_space_points.tof1[0].global_pos_x", "thirty"),
    ("recon_events[0].sci_fi_event.tracks[0].track_points[1].momentum.z", [1]),
    ("recon_events[0].sci_fi_event.helical_pr_tracks[0].tracker", 0.5),
    ("recon_events[2].tof_event", 3),
])
def test_wrong_type_in_the_spill_names_its_path(reducer, workdir, spill, path, value, ROOT):
    node = spill
    keys = [int(k) if k.isdigit() else k
            for k in path.replace("[", ".").replace("]", "").split(".")]
    for key in keys[:-1]:
        node = node[key]
    node[keys[-1]] = value
    for form in (spill, json.dumps(spill), ROOT.make_jsoncpp_capsule(json.dumps(spill))):
        error = assert_fails(reducer, form)
        assert str(error).startswith(path + ": "), str(error)
        assert str(error).endswith(" at JsonCppSpillConverter::_convert")
    assert event_files(workdir.dest) == []
    assert event_files(workdir.work) == []


def test_reducer_failures_are_runtime_errors(reducer, workdir, spill):
    del spill["recon_events"]
    error = assert_fails(reducer, spill)
    assert str(error) == "ReconEvents were NULL at ReduceCppEVExport::_process"
    spill["recon_events"] = None
    assert str(assert_fails(reducer, spill)) == \
        "ReconEvents were NULL at ReduceCppEVExport::_process"
    assert event_files(workdir.dest) == []


def test_a_failing_export_keeps_the_reducer_usable(reducer, workdir, spill, monkeypatch, tmp_path):
    geometry = os.environ["EV_GEOM_HOME"]
    monkeypatch.setenv("EV_GEOM_HOME", str(tmp_path / "nowhere"))
    error = assert_fails(reducer, spill)
    assert "OskeModule" in str(error)
    assert event_files(workdir.dest) == []
    monkeypatch.setenv("EV_GEOM_HOME", geometry)
    assert_still_works(reducer, spill, workdir)


def test_ctrl_c_while_a_dict_is_converted_propagates(reducer, spill, workdir):
    class Interrupted(dict):
        def items(self):  # what the JSON encoder asks a dict subclass for
            raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        reducer.process(dict(spill, extra=Interrupted(a=1)))
    assert reducer.process(spill).Class_Name() == "TAVO::ImageData"
