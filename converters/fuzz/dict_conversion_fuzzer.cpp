// Differential target: a Python value built from the input by the embedded interpreter goes
// to the direct reading of spill dicts and to json.dumps followed by the reading of its
// text. Where the direct reading takes the value, both must give the same record (every
// double by its bits) or the same error; the dict converter, which falls back on the text,
// must always end as the text's way ends. No Python error may be left set by the direct
// reading, and no reference may be gained or lost.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "converters/PyDictDataConverter.h"
#include "converters/PyDictSpillReader.h"
#include "converters/PyDictStringConverter.h"
#include "base/PyRef.h"
#include "fastjson/SpillTextReader.h"
#include "fastjson/tests/SpillDescription.h"
#include "framework/Exception.h"

namespace {

// Builds a value from the bytes: a sample spill or a small document, then edits steered by
// the bytes (replace, delete, insert, wrap, cycle, deep nesting) with atoms chosen to sit on
// every edge of the two ways (odd numbers, ints beyond 64 bits and beyond a double,
// surrogates, NULs, subclasses, unserialisable objects, non-str keys).
const char kBuilder[] = R"PY(
import json, struct
SAMPLES = [l for l in open(SOURCE_DIR + "/data/sample_spills.jsonl") if l.strip()]
class IntSub(int): pass
class FloatSub(float):
    def __repr__(self): return "1.0"
class DictSub(dict): pass
class ListSub(list):
    def __iter__(self): return iter([1])
class StrSub(str): pass
KEYS = ["run_number", "spill_number", "daq_event_type", "recon_events", "tof_event",
        "tof_space_points", "tof0", "tof1", "tof2", "global_pos_x", "global_pos_y",
        "global_pos_z", "sci_fi_event", "clusters", "space_points", "straight_pr_tracks",
        "helical_pr_tracks", "tracks", "tracker", "station", "plane", "alpha", "position",
        "x", "y", "z", "x0", "mx", "y0", "my", "R", "dsdz", "line_sz_c", "circle_x0",
        "circle_y0", "reference_position", "track_points", "momentum", "", "x\x00",
        "\ud800", "\u00e9", "tracker\x00"]
ATOMS = [lambda t: None, lambda t: True, lambda t: False, lambda t: 0, lambda t: 1,
    lambda t: -1, lambda t: 2**31 - 1, lambda t: 2**31, lambda t: -2**31, lambda t: -2**31 - 1,
    lambda t: 2**63 - 1, lambda t: 2**63, lambda t: 2**64 - 1, lambda t: 2**64,
    lambda t: -2**63, lambda t: -2**63 - 1, lambda t: 10**30, lambda t: -10**30,
    lambda t: 2**1024 - 2**970 - 1, lambda t: 2**1024 - 2**970, lambda t: -10**400,
    lambda t: 2**53 + 1, lambda t: 3.0, lambda t: -0.0, lambda t: 0.0, lambda t: float("nan"),
    lambda t: -float("nan"), lambda t: float("inf"), lambda t: -float("inf"),
    lambda t: 1e308, lambda t: 5e-324, lambda t: 2.5, lambda t: 1e16, lambda t: 2147483647.0,
    lambda t: 2147483648.0, lambda t: -2147483648.5, lambda t: "", lambda t: "physics_event",
    lambda t: "\u00e9\U0001f600", lambda t: "\ud800", lambda t: "a\x00b", lambda t: [],
    lambda t: {}, lambda t: (1, 2), lambda t: {1, 2}, lambda t: b"x", lambda t: object(),
    lambda t: IntSub(3), lambda t: FloatSub(2.5), lambda t: DictSub(x=1.0), lambda t: ListSub(),
    lambda t: StrSub("physics_event"), lambda t: {1: 2.0}, lambda t: {True: 1},
    lambda t: {None: 1}, lambda t: {(1,): 2}, lambda t: {1.5: 0},
    lambda t: struct.unpack("<d", bytes(t() for _ in range(8)))[0],
    lambda t: int.from_bytes(bytes(t() for _ in range(t() % 160)), "little", signed=True),
    lambda t: {"x": t() - 128, "y": t() / 7.0, "z": float(t())},
    lambda t: KEYS[t() % len(KEYS)]]

def written(v, budget, within=()):
    """The values json.dumps would write for v, counting stops past budget: shared parts
    are written again each time, so a few edits can ask for gigabytes."""
    if not isinstance(v, (dict, list, tuple)):
        return 1
    if id(v) in within:
        return 1  # a cycle: both ways refuse it at once
    n = 1
    for c in (v.values() if isinstance(v, dict) else v):
        n += written(c, budget - n, within + (id(v),))
        if n > budget:
            break
    return n

def build(data):
    root = edited(data)
    try:
        if written(root, 100000) > 100000:
            return {}
    except RecursionError:
        pass  # deep rather than wide: the depth limit of both ways is what it meets
    return root

def edited(data):
    pos = 0
    def take():
        nonlocal pos
        if pos >= len(data):
            return 0
        pos += 1
        return data[pos - 1]
    first = take()
    root = json.loads(SAMPLES[(first >> 1) % len(SAMPLES)]) if first & 1 else \
        {"run_number": 1, "spill_number": 2, "daq_event_type": "physics_event",
         "recon_events": [{"tof_event": None, "sci_fi_event": {}}]}
    while pos < len(data):
        op, walk = take(), take()
        parent, key, node = None, None, root
        for _ in range(walk % 9):
            b = take()
            if type(node) is dict and node:
                k = list(node)[b % len(node)]
                parent, key, node = node, k, node[k]
            elif type(node) is list and node:
                i = b % len(node)
                parent, key, node = node, i, node[i]
            else:
                break
        kind, b = op % 8, take()
        if kind == 0:
            if parent is None:
                root = ATOMS[b % len(ATOMS)](take)
            else:
                parent[key] = ATOMS[b % len(ATOMS)](take)
        elif kind == 1 and parent is not None:
            del parent[key]
        elif kind == 2 and type(node) is dict:
            node[KEYS[b % len(KEYS)]] = ATOMS[take() % len(ATOMS)](take)
        elif kind == 3 and type(node) is list:
            node.append(ATOMS[b % len(ATOMS)](take))
        elif kind == 4 and parent is not None:
            parent[key] = [node] if b & 1 else {KEYS[(b >> 1) % len(KEYS)]: node}
        elif kind == 5 and parent is not None:
            parent[key] = root
        elif kind == 6 and parent is not None:
            v = node
            for i in range(b * 2):
                v = [v] if i & 1 else {"x": v}
            parent[key] = v
        elif kind == 7 and type(node) is list and node:
            node.append(node[b % len(node)])
    return root
)PY";

// Ends the process with abort(), which the fuzzing engine treats as a crash, keeping the input. It
// does not return, so the checks in LLVMFuzzerTestOneInput stop at the first one that fails.
[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

// The location is added for the framework's own exceptions, so two ways that fail with the same
// message in different places still compare as different. Other exceptions compare by what()
// alone.
std::string failure(const std::exception& e) {
  std::string text = std::string("failed: ") + e.what();
  if (const auto* t = dynamic_cast<const TAVO::Exceptions::Exception*>(&e))
    text += " at " + t->GetLocation();
  return text;
}

// The record's description, or the failure. Any Python error the way leaves is cleared.
template <typename Make>
std::string outcome(Make make) {
  std::string text;
  try {
    // Direct initialisation lets `make` hand over either a raw owning pointer or a unique_ptr. A
    // null result becomes the text "not taken", which LLVMFuzzerTestOneInput excuses for the
    // direct reading alone.
    const std::unique_ptr<TAVO::Data> data(make());
    text = data ? FastJson::Description(*data).text() : "not taken";
  } catch (const std::exception& e) {
    text = failure(e);
  }
  // A Python error left set would disturb the calls into the interpreter that follow, those of the
  // next way included. Since it is gone after this line, a caller that wants to know of it has to
  // look inside `make`.
  PyErr_Clear();
  return text;
}

// `holder` owns the string that `text` views, so it is declared outside the call and lives until
// SpillFromText has returned. Both are gone before the caller compares anything or looks at
// reference counts.
std::string textWay(PyObject* value) {
  return outcome([&] {
    TAVO::PyRef holder;
    const std::string_view text = TAVO::PyDictStringConverter::dumps(value, holder);
    return FastJson::SpillFromText(text);
  });
}

// Starts the interpreter and runs kBuilder on the first call only; the static keeps the `build`
// function for later inputs. The argument 0 to Py_InitializeEx leaves Python's signal handlers
// uninstalled, so those of the fuzzing engine stay in place.
PyObject* builder() {
  static PyObject* const build = [] {
    Py_InitializeEx(0);
    TAVO::PyRef globals(PyDict_New());
    PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
    TAVO::PyRef source(PyUnicode_FromString(TAVO_SOURCE_DIR));
    // Set before the script runs, because its top level already opens the sample file below
    // SOURCE_DIR.
    PyDict_SetItemString(globals.get(), "SOURCE_DIR", source.get());
    TAVO::PyRef done(PyRun_String(kBuilder, Py_file_input, globals.get(), globals.get()));
    if (!done) {
      PyErr_Print();
      std::abort();
    }
    // The lookup gives a borrowed reference. The added one keeps the function after `globals` is
    // released here, and the function in turn keeps that dict, which holds the SAMPLES, KEYS and
    // ATOMS it needs on each call.
    PyObject* f = PyDict_GetItemString(globals.get(), "build");
    Py_INCREF(f);
    return f;
  }();
  return build;
}

}  // namespace

// Bytes past the end read as 0 in the builder, so an empty input gives the small document with run
// 1 and spill 2. The value need not be a dict: three zero bytes choose the small document, then an
// edit of kind 0 with no walk, which replaces the root by ATOMS[0], None.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  PyObject* const build = builder();
  TAVO::PyRef data(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes),
                                             static_cast<Py_ssize_t>(size)));
  TAVO::PyRef value(PyObject_CallFunctionObjArgs(build, data.get(), nullptr));
  if (!value) {
    PyErr_Print();
    finding("the builder failed");
  }
  // Read before the first way runs and compared after the last, when the strings, records and
  // holders of all three are released. It is the count of the outermost object.
  const Py_ssize_t references = Py_REFCNT(value.get());
  const std::string text = textWay(value.get());

  bool errorLeft = false;
  const std::string direct = outcome([&] {
    std::unique_ptr<TAVO::Data> data = TAVO::SpillFromPlainDict(value.get());
    // Read inside the lambda, after the call and before outcome() clears the error. If the call
    // throws, this line is skipped and errorLeft stays false, so the check below concerns normal
    // returns.
    errorLeft = PyErr_Occurred() != nullptr;
    return data;
  });
  if (errorLeft) finding("the direct reading left a Python error set");
  // A refusal is no finding, since the direct reading may leave a value to the text. Whatever it
  // does take, be it a record or an error, has to match the text's outcome exactly.
  if (direct != "not taken" && direct != text)
    finding("outcomes differ:\n direct: " + direct + "\n text: " + text);
  // "not taken" is not excused here: the converter gets the same value and has to match the text
  // whether or not the direct reading took it.
  const std::string converter =
      outcome([&] { return TAVO::PyDictDataConverter().convert(value.get()); });
  if (converter != text)
    finding("converter differs:\n converter: " + converter + "\n text: " + text);
  if (Py_REFCNT(value.get()) != references) finding("reference count changed");
  return 0;
}
