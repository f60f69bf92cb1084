"""Shared fixtures of the Python tests of the _ReduceCppEVExport module.

The built modules are taken from $TAVO_PYTHON_DIR (default: build/python of this checkout).
"""

import json
import sys
import types

import pytest

from reducer_support import DETECTOR_GEOMETRY, GEOMETRY_DIR, PYTHON_DIR, TESTDATA, cards

if str(PYTHON_DIR) not in sys.path:
    sys.path.insert(0, str(PYTHON_DIR))


@pytest.fixture(scope="session")
def ev():
    import _ReduceCppEVExport
    return _ReduceCppEVExport


@pytest.fixture(scope="session")
def ROOT():
    import ROOT
    return ROOT


@pytest.fixture(scope="session")
def spill_text():
    return (TESTDATA / "spill.json").read_text(encoding="utf-8")


@pytest.fixture
def spill(spill_text):
    return json.loads(spill_text)


@pytest.fixture
def workdir(tmp_path, monkeypatch):
    """A fresh working directory and destination directory, with the geometry the export
    needs; the viewer launch stays off."""
    if not (GEOMETRY_DIR / "ParentGeometryFile.dat").is_file() or not DETECTOR_GEOMETRY.is_file():
        pytest.skip("the shipped geometry (data/geometry, data/DetectorGeometry.heprep) is missing")
    work = tmp_path / "work"
    dest = tmp_path / "events"
    work.mkdir()
    dest.mkdir()
    monkeypatch.chdir(work)
    monkeypatch.setenv("EV_DEST_DIR", str(dest))
    monkeypatch.setenv("EV_GEOM_HOME", str(GEOMETRY_DIR))
    monkeypatch.setenv("EV_DETGEOM_FILE", str(DETECTOR_GEOMETRY))
    for name in ("EV_JAVA_DIR", "EV_HEPRAPP_DIR", "TAVO_ROOT_DIR"):
        monkeypatch.delenv(name, raising=False)
    return types.SimpleNamespace(work=work, dest=dest)


@pytest.fixture
def reducer(ev, workdir):
    """A reducer born with a spill step of 1."""
    r = ev.ReduceCppEVExport()
    r.birth(cards(1))
    yield r
    r.death()
