"""The Python face of the reducer: names, texts, construction, birth and death."""

import gc
import json
import sys

import pytest

from reducer_support import cards, event_files

NOT_INITIALISED = "self was not initialised properly"


def test_module_and_type_names_and_texts(ev):
    cls = ev.ReduceCppEVExport
    assert ev.__doc__ == "Please import the class directly from the TAVO module."
    assert ev.__name__ == "_ReduceCppEVExport"
    assert [n for n in dir(ev) if not n.startswith("__")] == ["ReduceCppEVExport"]
    assert cls.__module__ == "_ReduceCppEVExport"
    assert cls.__name__ == "ReduceCppEVExport"
    assert repr(cls) == "<class '_ReduceCppEVExport.ReduceCppEVExport'>"
    assert cls.__doc__ == ("Class for processing the TAVO data.\n\n"
                           "  def __init__(self)\n"
                           "    Initialise the class\n")
    assert cls.birth.__doc__ == ("Initialise the reducer based on datacards\n\n"
                                 " - datacards: string representation of the control variables\n")
    assert cls.death.__doc__ == "Deinitialise the reducer ready for the next run\n"
    assert cls.process.__doc__ == (
        "Process the data\n\n"
        " - data: a TAVO::Data event, either in json, string or TAVO\n"
        " native representation.\n"
        "Returns a TAVO object, typically of TAVO::ImageData type.\n")
    assert cls.can_convert.__doc__ == (
        "Returns true if the module can do conversions, else false (or non-existent)")


def test_constructor_arguments_are_ignored(ev):
    r = ev.ReduceCppEVExport(1, 2, x=3)
    assert r.can_convert is True


def test_uninitialised_instance_refuses_everything(ev):
    r = ev.ReduceCppEVExport.__new__(ev.ReduceCppEVExport)
    for call in (lambda: r.birth(cards(1)), lambda: r.death(), lambda: r.process({})):
        with pytest.raises(ValueError, match="^%s$" % NOT_INITIALISED):
            call()
    with pytest.raises(AttributeError):
        r.can_convert
    del r


def test_birth_arguments_are_parsed_before_the_reducer_is_called(ev, capfd):
    r = ev.ReduceCppEVExport()
    for args, kwargs in [((), {}), ((5,), {}), ((None,), {}), ((b"{}",), {}),
                         ((cards(1), 2), {}), ((), {"cards": cards(1)})]:
        with pytest.raises(TypeError):
            r.birth(*args, **kwargs)
    with pytest.raises(ValueError, match="embedded null"):
        r.birth(cards(1) + "\0")
    # None of those reached the reducer: it is still unborn and exports nothing.
    out = r.process(json.dumps({"run_number": 1, "spill_number": 1,
                                "daq_event_type": "physics_event", "recon_events": []}))
    assert out.HasImage() is False
    assert "Exporting" not in capfd.readouterr().err
    assert r.birth(datacards=cards(2)) is None


def test_process_arguments_are_parsed_before_the_reducer_is_called(ev, workdir, spill, capfd):
    r = ev.ReduceCppEVExport()
    r.birth(cards(1))
    for args, kwargs in [((), {}), ((spill, spill), {}), ((), {"spill": spill}),
                         ((spill,), {"data": spill})]:
        with pytest.raises(TypeError):
            r.process(*args, **kwargs)
    assert "Exporting" not in capfd.readouterr().err
    assert event_files(workdir.dest) == []


def test_birth_failures_become_value_errors(ev):
    r = ev.ReduceCppEVExport()
    bad_step = 'The datacard "EVOnlineSpillStep" must be a non-zero integer at ReduceCppEVExport::_birth'
    cases = [
        ("{}", bad_step),
        (cards(0), bad_step),
        (cards(1.5), bad_step),
        (cards(True), bad_step),
        ("[1]", "The datacards must be a JSON object at ReduceCppEVExport::_birth"),
        ('{"EVOnlineSpillStep": "3"}', "Value is not convertible to Int."),
        ("{", "Failed to parse Json string"),
    ]
    for text, message in cases:
        with pytest.raises(ValueError) as info:
            r.birth(text)
        assert message in str(info.value), text
    assert r.birth(cards(-4)) is None


def test_death_ignores_its_arguments(ev):
    r = ev.ReduceCppEVExport()
    assert r.death() is None
    assert r.death(1, 2) is None
    assert r.death(1, x=2) is None


def test_can_convert_is_true_and_belongs_to_python(ev):
    r = ev.ReduceCppEVExport()
    assert r.can_convert is True
    marker = object()
    before = sys.getrefcount(marker)
    r.can_convert = marker
    assert r.can_convert is marker
    assert sys.getrefcount(marker) == before + 1
    r.can_convert = False
    assert sys.getrefcount(marker) == before
    del r.can_convert
    with pytest.raises(AttributeError):
        r.can_convert
    with pytest.raises(AttributeError):
        del r.can_convert
    del r  # deleting an instance without the attribute is fine


def test_second_init_keeps_the_reducer_and_the_attribute(ev, workdir, spill, capfd):
    r = ev.ReduceCppEVExport()
    r.birth(cards(4))
    r.can_convert = False
    r.__init__()
    assert r.can_convert is False
    spill["recon_events"] = []
    r.process(spill)  # spill 6 is no multiple of the step 4 read before
    assert "Exporting" not in capfd.readouterr().err
    del r.can_convert
    r.__init__()
    assert r.can_convert is True


def test_python_subclasses_work_and_give_back_their_type(ev, workdir, spill):
    class Sub(ev.ReduceCppEVExport):
        def extra(self):
            return "extra"

    class Uninitialised(ev.ReduceCppEVExport):
        def __init__(self):
            pass

    spill["recon_events"] = []
    gc.collect()
    before = sys.getrefcount(Sub)
    for _ in range(50):
        s = Sub()
        s.birth(cards(1))
        assert s.process(spill).HasImage()
        assert s.extra() == "extra"
        s.anything = 1
        del s
    gc.collect()
    assert sys.getrefcount(Sub) == before

    u = Uninitialised()
    with pytest.raises(ValueError, match=NOT_INITIALISED):
        u.process(spill)
    del u
