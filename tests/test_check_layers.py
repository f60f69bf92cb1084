"""The direction check: passes on the tree, and on a small CMake project of two layers fails on
each kind of fault it exists for (an upward include, an upward link, Python in a layer without
it, a file of one layer in another layer's directory, a file in no target, a directory without
a layer)."""

import subprocess
import sys
from pathlib import Path

import pytest

from tavo_testing import BUILD_DIR, REPO

CHECK = REPO / "tools" / "check_layers.py"

TOP = """cmake_minimum_required(VERSION 3.20)
project(layers LANGUAGES CXX)
include(%s)
add_subdirectory(low)
add_subdirectory(high)
tavo_write_layers()
""" % (REPO / "cmake" / "TavoLayers.cmake")
LOW = """tavo_layer(framework)
add_library(low STATIC Low.h Low.cpp Stray.cpp)
"""
HIGH = """tavo_layer(event-viewer)
add_library(high STATIC High.h High.cpp)
target_link_libraries(high PUBLIC low)
"""


def check(build):
    return subprocess.run([sys.executable, str(CHECK), str(build)], capture_output=True, text=True,
                          timeout=60)


def make_tree(root, low_cmake=LOW, high_cmake=HIGH, low_header="", high_header=""):
    """The project, configured into root/build; returns the build directory."""
    (root / "CMakeLists.txt").parent.mkdir(parents=True)
    (root / "CMakeLists.txt").write_text(TOP)
    for name, cmake, header in (("low", low_cmake, low_header), ("high", high_cmake, high_header)):
        d = root / name
        d.mkdir()
        (d / "CMakeLists.txt").write_text(cmake)
        (d / (name.capitalize() + ".h")).write_text(header)
        (d / (name.capitalize() + ".cpp")).write_text('#include "%s/%s.h"\n'
                                                       % (name, name.capitalize()))
    (root / "low" / "Stray.cpp").write_text("")
    build = root / "build"
    done = subprocess.run(["cmake", "-S", str(root), "-B", str(build)], capture_output=True,
                          text=True, timeout=120)
    assert done.returncode == 0, done.stdout + done.stderr
    return build


def test_the_tree_runs_one_way():
    result = check(BUILD_DIR)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("change, fault", [
    (dict(low_header='#include "high/High.h"\n'),
     "low/Low.h:1: low (layer framework) includes high/High.h of high (layer event-viewer), "
     "against the direction"),
    (dict(low_cmake=LOW + "target_link_libraries(low PRIVATE high)\n"),
     "low: low (layer framework) links high (layer event-viewer), against the direction"),
    (dict(high_header="#include <Python.h>\n"),
     "high/High.h: high (layer event-viewer) includes Python.h: this layer knows no Python"),
    (dict(high_cmake=HIGH.replace(" High.h High.cpp", " High.h High.cpp ../low/Stray.cpp")),
     "low/Stray.cpp: a file of high (layer event-viewer) in low, a directory of layer framework"),
    (dict(low_cmake=LOW.replace(" Low.h Low.cpp", " Low.cpp")),
     "low/Low.h: in no target"),
    (dict(low_cmake=LOW.replace("tavo_layer(framework)\n", "")),
     "low: target low has no layer"),
])
def test_each_fault_fails_the_check(tmp_path, change, fault):
    sound = make_tree(tmp_path / "sound")
    assert check(sound).returncode == 0, check(sound).stdout
    faulty = make_tree(tmp_path / "faulty", **change)
    result = check(faulty)
    assert result.returncode == 1
    assert fault in result.stdout
    assert "1 fault(s)" in result.stdout, result.stdout
