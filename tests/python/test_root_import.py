"""When the module "ROOT" cannot be imported, every process() call fails at the hand-over,
after the reducer has processed the spill, and the import is never tried again."""

import json
import subprocess
import sys

from reducer_support import PYTHON_DIR, cards, event_files

SCRIPT = r'''
import json, sys
sys.path.insert(0, sys.argv[1])
sys.modules["ROOT"] = None  # makes "import ROOT" fail
import _ReduceCppEVExport
r = _ReduceCppEVExport.ReduceCppEVExport()
r.birth(sys.argv[2])
spill = json.loads(sys.stdin.read())
for attempt in range(3):
    try:
        r.process(spill)
        print("returned", flush=True)
    except RuntimeError as e:
        print("RuntimeError:", e, flush=True)
    if attempt == 0:
        del sys.modules["ROOT"]  # importable from now on
print("imported later:", "ROOT" in sys.modules, flush=True)
'''


def test_failed_root_import_is_final(workdir, spill_text):
    result = subprocess.run([sys.executable, "-c", SCRIPT, str(PYTHON_DIR), cards(1)],
                            input=spill_text, capture_output=True, text=True, cwd=workdir.work)
    assert result.returncode == 0, result.stderr
    error = ("RuntimeError: Failed to import ROOT at "
             "PyObjectWrapper::wrap_root_object_proxy<TAVO::ImageData>")
    lines = [line for line in result.stdout.splitlines() if not line.startswith("EVExporter")]
    assert lines == [error, error, error, "imported later: False"]
    assert result.stderr.count("Exporting spill no: 6\n") == 3
    assert event_files(workdir.dest) == ["OSKEEvent_77_6_%d.heprep" % i for i in range(3)]
