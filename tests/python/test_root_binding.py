"""The stand-in Python binding of the native records."""

import json

import pytest

RECORDS = ["Data", "JobHeaderData", "JobFooterData", "RunHeaderData", "RunFooterData", "ImageData"]


def test_makers_give_owning_proxies_of_their_class(ROOT):
    for name in RECORDS:
        proxy = getattr(ROOT.TAVO, name)()
        assert type(proxy) is ROOT.ObjectProxy
        assert proxy.Class_Name() == "TAVO::" + name
        assert ("TAVO::%s at 0x" % name) in repr(proxy)
    assert ROOT.ObjectProxy().Class_Name() == ""
    assert ROOT.TAVO.ImageData().HasImage() is False


def test_data_is_filled_from_a_spill_document(ROOT, spill_text, spill):
    data = ROOT.TAVO.Data()
    assert data.Summary() is None
    data.FromJson(spill_text)
    summary = {"run_number": 77, "spill_number": 6, "daq_event_type": "physics_event",
               "recon_event_count": 3}
    assert data.Summary() == summary

    del spill["recon_events"][0]["tof_event"]["tof_space_points"]["tof0"][0]["global_pos_y"]
    with pytest.raises(RuntimeError, match=r"^recon_events\[0\]\.tof_event\.tof_space_points"
                                           r"\.tof0\[0\]\.global_pos_y: "):
        data.FromJson(json.dumps(spill))
    with pytest.raises(RuntimeError, match="StringToJson"):
        data.FromJson("{")
    assert data.Summary() == summary  # a failed fill keeps the record as it was

    data.FromJson('{"run_number": 1, "spill_number": 2, "daq_event_type": "x"}')
    assert data.Summary() == {"run_number": 1, "spill_number": 2, "daq_event_type": "x",
                              "recon_event_count": None}


def test_methods_check_the_record_class_and_arguments(ROOT):
    image, data = ROOT.TAVO.ImageData(), ROOT.TAVO.Data()
    with pytest.raises(TypeError, match="TAVO::Data"):
        image.FromJson("{}")
    with pytest.raises(TypeError, match="TAVO::ImageData"):
        data.HasImage()
    with pytest.raises(TypeError):
        data.FromJson(b"{}")
    with pytest.raises(TypeError):
        ROOT.ObjectProxy().Summary()


def test_jsoncpp_capsules(ROOT):
    capsule = ROOT.make_jsoncpp_capsule('{"a": [1, 2]}')
    assert type(capsule).__name__ == "PyCapsule"
    assert '"JsonCpp"' in repr(capsule)
    with pytest.raises(RuntimeError, match="StringToJson"):
        ROOT.make_jsoncpp_capsule("[1,")
    with pytest.raises(TypeError):
        ROOT.make_jsoncpp_capsule(None)
