"""When the module "ROOT" cannot be imported, every process() call fails at the hand-over,
after the reducer has processed the spill, and the import is never tried again. Threads that
hand over their first result while the import runs wait for it instead of hanging."""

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


RACE_SCRIPT = r"""
import importlib.abc, json, sys, threading, time
sys.path.insert(0, sys.argv[1])
import _ReduceCppEVExport

entered = threading.Event()

class SlowRoot(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "ROOT":
            entered.set()
            time.sleep(0.5)  # lets the other thread run in the middle of the import
        return None

sys.meta_path.insert(0, SlowRoot())
spill = {"run_number": 1, "spill_number": 1, "daq_event_type": "start_of_burst"}
names = []

def hand_over():
    r = _ReduceCppEVExport.ReduceCppEVExport()
    r.birth(sys.argv[2])
    names.append(r.process(spill).Class_Name())

first = threading.Thread(target=hand_over)
first.start()
entered.wait()
second = threading.Thread(target=hand_over)
second.start()
first.join()
second.join()
print(names)
"""


def test_second_thread_waits_for_the_root_import_of_the_first(workdir):
    # A hang here shows as the timeout; the import itself takes half a second.
    result = subprocess.run([sys.executable, "-c", RACE_SCRIPT, str(PYTHON_DIR), cards(1)],
                            capture_output=True, text=True, cwd=workdir.work, timeout=20)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "['TAVO::ImageData', 'TAVO::ImageData']\n"


INTERRUPT_SCRIPT = r"""
import importlib.abc, json, os, signal, sys, time
sys.path.insert(0, sys.argv[1])
import _ReduceCppEVExport

class CtrlCDuringImport(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "ROOT":
            sys.meta_path.remove(self)  # once
            os.kill(os.getpid(), signal.SIGINT)  # the user's Ctrl-C, in the middle
            time.sleep(5)
        return None

sys.meta_path.insert(0, CtrlCDuringImport())
r = _ReduceCppEVExport.ReduceCppEVExport()
r.birth(sys.argv[2])
spill = json.loads(sys.stdin.read())
try:
    r.process(spill)
    print("returned")
except KeyboardInterrupt:
    print("KeyboardInterrupt")
print(r.process(spill).Class_Name())
"""


def test_ctrl_c_during_the_first_import_propagates_and_is_not_final(workdir, spill_text):
    result = subprocess.run([sys.executable, "-c", INTERRUPT_SCRIPT, str(PYTHON_DIR), cards(1)],
                            input=spill_text, capture_output=True, text=True, cwd=workdir.work,
                            timeout=20)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if not line.startswith("EVExporter")]
    assert lines == ["KeyboardInterrupt", "TAVO::ImageData"]
    assert result.stderr.count("Exporting spill no: 6\n") == 2


FAILING_RACE_SCRIPT = r"""
import importlib.abc, sys, threading, time
sys.path.insert(0, sys.argv[1])
import _ReduceCppEVExport

entered = threading.Event()
attempts = []

class SlowBrokenRoot(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path, target=None):
        if name == "ROOT":
            attempts.append(name)
            entered.set()
            time.sleep(0.5)  # the other thread arrives while this import runs
            raise ImportError("no ROOT here")
        return None

sys.meta_path.insert(0, SlowBrokenRoot())
spill = {"run_number": 1, "spill_number": 1, "daq_event_type": "start_of_burst"}
errors = []

def hand_over():
    r = _ReduceCppEVExport.ReduceCppEVExport()
    r.birth(sys.argv[2])
    try:
        r.process(spill)
    except RuntimeError as e:
        errors.append(str(e).split(" at ")[0])

threads = [threading.Thread(target=hand_over) for _ in range(2)]
threads[0].start()
entered.wait()
threads[1].start()
for t in threads:
    t.join()
print(len(attempts), errors)
"""


def test_two_threads_first_processing_at_once_import_once(workdir):
    result = subprocess.run([sys.executable, "-c", FAILING_RACE_SCRIPT, str(PYTHON_DIR), cards(1)],
                            capture_output=True, text=True, cwd=workdir.work, timeout=20)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "1 ['Failed to import ROOT', 'Failed to import ROOT']\n"

