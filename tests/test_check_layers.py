"""The direction check: passes on the tree, and on a small tree of two layers fails on each kind
of fault it exists for (an upward include, an upward link, Python in a layer without it, a file
in no target, a target without a layer)."""

import subprocess
import sys
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[1]
CHECK = REPO / "tools" / "check_layers.py"

LOW = """# Layer: framework - records.
add_library(low STATIC Low.h Low.cpp)
"""
HIGH = """# Layer: event-viewer - users of the records.
add_library(high STATIC High.h High.cpp)
target_link_libraries(high PUBLIC low)
"""


def check(root):
    return subprocess.run([sys.executable, str(CHECK), str(root)], capture_output=True, text=True,
                          timeout=60)


def make_tree(root, low_cmake=LOW, low_header="", high_header=""):
    for name, cmake, header, source in (("low", low_cmake, low_header, '#include "low/Low.h"\n'),
                                        ("high", HIGH, high_header, '#include "high/High.h"\n')):
        d = root / name
        d.mkdir(parents=True)
        (d / "CMakeLists.txt").write_text(cmake)
        (d / (name.capitalize() + ".h")).write_text(header)
        (d / (name.capitalize() + ".cpp")).write_text(source)


def test_the_tree_runs_one_way():
    result = check(REPO)
    assert result.returncode == 0, result.stdout + result.stderr


@pytest.mark.parametrize("change, fault", [
    (dict(low_header='#include "high/High.h"\n'),
     'low/Low.h:1: low (layer framework) includes high/High.h of high (layer event-viewer), '
     'against the direction'),
    (dict(low_cmake=LOW + "target_link_libraries(low PRIVATE high)\n"),
     "low/CMakeLists.txt:3: low (layer framework) links high (layer event-viewer), against the "
     "direction"),
    (dict(high_header="#include <Python.h>\n"),
     "high/High.h: high (layer event-viewer) includes Python.h: this layer knows no Python"),
    (dict(low_cmake=LOW.replace(" Low.h Low.cpp", " Low.cpp")),
     "low/Low.h: in no target"),
    (dict(low_cmake=LOW.replace("# Layer: framework - records.\n", "")),
     "low/CMakeLists.txt:1: target low names no layer"),
])
def test_each_fault_fails_the_check(tmp_path, change, fault):
    make_tree(tmp_path / "sound")
    assert check(tmp_path / "sound").returncode == 0
    make_tree(tmp_path / "faulty", **change)
    result = check(tmp_path / "faulty")
    assert result.returncode == 1
    assert fault in result.stdout
