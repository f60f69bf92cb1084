"""The installed tree: `cmake --install` into a temporary prefix, the tree moved elsewhere, and the
installed tools run with an environment that names nothing of the checkout or the build."""

import filecmp
import os
import re
import subprocess
from pathlib import Path

import pytest

from tavo_testing import BUILD_DIR, PYTHON, PYTHON_DIR, REPO, RUNNER, SAMPLE

VERSION = (REPO / "VERSION").read_text().strip()
DATA = Path("share/tavo-event-viewer")
MODULES = Path("lib/tavo/python")


def bare_env():
    """Only what any shell has: no variable of the export, the build or the checkout."""
    return {"PATH": "/usr/bin:/bin", "HOME": os.environ.get("HOME", "/"), "LANG": "C.UTF-8"}


@pytest.fixture(scope="module")
def moved(tmp_path_factory):
    if not (BUILD_DIR / "cmake_install.cmake").is_file():
        pytest.fail("build the project first (./setup); no %s/cmake_install.cmake" % BUILD_DIR)
    base = tmp_path_factory.mktemp("install")
    prefix = base / "prefix"
    result = subprocess.run(["cmake", "--install", str(BUILD_DIR), "--prefix", str(prefix)],
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stdout + result.stderr
    moved = base / "elsewhere" / "tavo"
    moved.parent.mkdir()
    prefix.rename(moved)
    return moved


def test_installed_layout_and_relative_run_paths(moved):
    for path in ["bin/tavo-run-ev", "bin/tavo_export_event", "bin/tavo-generate-spills",
                 "bin/make_detector_geometry", "bin/tavo_look", "lib/libtavo_framework.so", "lib/libtavo_pyroot.so",
                 DATA / "geometry/ParentGeometryFile.dat", DATA / "DetectorGeometry.heprep",
                 DATA / "sample_spills.jsonl"]:
        assert (moved / path).is_file(), path
    assert {p.name.split(".")[0] for p in (moved / MODULES).glob("*.so")} == {
        "_ReduceCppEVExport", "ROOT"}
    # Nothing on Python's default path of a /usr-like prefix: no module there shadows PyROOT.
    assert not (moved / "lib/python3").exists()
    # Scripts and data name no path of the checkout or the build (binaries are checked by their
    # run paths below; their debug information may name the sources).
    for path in (p for p in moved.rglob("*") if p.is_file()):
        content = path.read_bytes()
        if not content.startswith(b"\x7fELF"):
            for origin in {str(REPO), str(BUILD_DIR), str(REPO.resolve())}:
                assert origin.encode() not in content, (path, origin)
    elf = [moved / "bin/tavo_export_event", *(moved / "lib").glob("*.so"),
           *(moved / MODULES).glob("*.so")]
    for path in elf:
        dynamic = subprocess.run(["readelf", "-d", str(path)], capture_output=True, text=True,
                                 check=True).stdout
        paths = re.findall(r"\((?:RUNPATH|RPATH)\)\s+Library r(?:un)?path: \[(.*)\]", dynamic)
        assert paths and all(p.startswith("$ORIGIN") for p in ":".join(paths).split(":")), \
            (path, paths)


def test_every_installed_tool_prints_the_version(moved):
    for tool in ["tavo-run-ev", "tavo_export_event", "tavo-generate-spills",
                 "make_detector_geometry", "tavo_look"]:
        result = subprocess.run([str(moved / "bin" / tool), "--version"], env=bare_env(),
                                capture_output=True, text=True, timeout=60)
        assert result.returncode == 0, result.stderr
        assert re.fullmatch(r"\S+ %s\n" % re.escape(VERSION), result.stdout), result.stdout
    # The module and the libraries it loads are the moved tree's own.
    probe = ("import sys; sys.path.insert(0, %r); import _ReduceCppEVExport as m; "
             "print(m.__version__); print(m.__file__); "
             "print(open('/proc/self/maps').read())" % str(moved / MODULES))
    result = subprocess.run([PYTHON, "-c", probe], env=bare_env(), capture_output=True,
                            text=True, timeout=60, check=True)
    version, module, maps = result.stdout.split("\n", 2)
    assert version == VERSION and module.startswith(str(moved))
    loaded = set(re.findall(r"(/\S*libtavo_\w+\.so)", maps))
    assert loaded == {str(moved / "lib/libtavo_framework.so"), str(moved / "lib/libtavo_pyroot.so")}


def test_moved_runner_on_the_installed_sample_writes_the_build_trees_files(moved, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    result = subprocess.run([str(moved / "bin/tavo-run-ev"), "--quiet", "--output-dir", "installed",
                             str(moved / DATA / "sample_spills.jsonl")], cwd=work, env=bare_env(),
                            capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    env = dict(bare_env(), TAVO_PYTHON_DIR=str(PYTHON_DIR))
    result = subprocess.run([PYTHON, str(RUNNER), "--quiet", "--output-dir", "built", str(SAMPLE)],
                            cwd=work, env=env, capture_output=True, text=True, timeout=300)
    assert result.returncode == 0, result.stderr
    installed = sorted(os.listdir(work / "installed"))
    assert installed == sorted(os.listdir(work / "built"))
    assert "OSKEEvent_4021_2_0.heprep" in installed
    match, mismatch, errors = filecmp.cmpfiles(work / "installed", work / "built", installed,
                                               shallow=False)
    assert (mismatch, errors) == ([], [])


def test_moved_single_event_tool_uses_the_installed_data(moved, tmp_path):
    result = subprocess.run([str(moved / "bin/tavo_export_event"), "--line", "2",
                             str(moved / DATA / "sample_spills.jsonl")], cwd=tmp_path,
                            env=bare_env(), capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert "wrote ./OSKEEvent_4021_2_0.heprep" in result.stdout


def test_moved_look_tool_builds_a_site_from_the_installed_page(moved, tmp_path):
    page = moved / DATA / "web/page/viewer.js"
    page.write_text(page.read_text() + "// installed copy\n")
    events = tmp_path / "events"
    events.mkdir()
    done = subprocess.run([str(moved / "bin/tavo_export_event"), "--line", "2", "-o", str(events),
                           str(moved / DATA / "sample_spills.jsonl")], cwd=tmp_path,
                          env=bare_env(), capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    done = subprocess.run([str(moved / "bin/tavo_look"), "web", str(events), "-o",
                           str(tmp_path / "site")], cwd=tmp_path, env=bare_env(),
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert (tmp_path / "site/viewer.js").read_text().endswith("// installed copy\n")
    assert (tmp_path / "site/lib/three/three.module.js").is_file()
    assert "MIT" in (tmp_path / "site/lib/three/LICENSE").read_text()
    assert not (tmp_path / "site/lib/phoenix").exists()
