#ifndef TAVO_CONVERTERS_TESTS_PYTESTSUPPORT_H
#define TAVO_CONVERTERS_TESTS_PYTESTSUPPORT_H

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "base/PyRef.h"
#include "framework/Data.h"
#include "framework/Exception.h"

// The tests' own namespace: inside TAVO, a namespace "testing" would hide gtest's.
namespace TavoTest {

using namespace TAVO;

// Evaluates a Python expression in a namespace shared by all tests (statements go through
// pyExec). Fails the test and returns null when Python raises.
inline PyObject* testNamespace() {
  static PyObject* const globals = [] {
    PyObject* dict = PyDict_New();
    PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins());
    return dict;
  }();
  return globals;
}

inline PyRef pyEval(const std::string& expression) {
  PyRef result(PyRun_String(expression.c_str(), Py_eval_input, testNamespace(), testNamespace()));
  if (!result) {
    PyErr_Print();
    ADD_FAILURE() << "Python raised on: " << expression;
  }
  return result;
}

inline void pyExec(const std::string& code) {
  const PyRef result(PyRun_String(code.c_str(), Py_file_input, testNamespace(), testNamespace()));
  if (!result) {
    PyErr_Print();
    ADD_FAILURE() << "Python raised on: " << code;
  }
}

// Lets the interpreter import the Python modules of this build (ROOT among them).
inline void pyImportFromBuild() {
  pyExec("import sys\nsys.path.insert(0, r'''" TAVO_BINARY_DIR "/python''')\n");
}

// Runs `action`, which must throw Exceptions::Exception with this message and location.
inline void expectException(const std::function<void()>& action, const std::string& message,
                            const std::string& location) {
  try {
    action();
    ADD_FAILURE() << "nothing thrown, expected: " << message;
  } catch (const Exceptions::Exception& e) {
    EXPECT_EQ(e.GetMessage(), message);
    EXPECT_EQ(e.GetLocation(), location);
  }
}

// The spill content of a record, in a form that compares by value.
inline std::string describe(const Data& data) {
  const Spill* spill = data.GetSpill();
  if (!spill) return "no spill";
  std::ostringstream out;
  out << spill->GetRunNumber() << '/' << spill->GetSpillNumber() << '/' << spill->GetDaqEventType();
  const ReconEventPArray* events = spill->GetReconEvents();
  if (!events) return out.str() + " no events";
  for (const auto& event : *events) {
    out << " [";
    if (!event) {
      out << "null]";
      continue;
    }
    if (const TOFEvent* tof = event->GetTOFEvent()) {
      for (const TOFSpacePoint& p : tof->GetTOFEventSpacePoint().GetTOF1SpacePointArray()) {
        out << "tof1(" << p.GetGlobalPosX() << ',' << p.GetGlobalPosY() << ',' << p.GetGlobalPosZ()
            << ')';
      }
    }
    if (const SciFiEvent* scifi = event->GetSciFiEvent()) {
      for (const auto& track : scifi->scifitracks()) {
        for (const auto& point : track->track_points) {
          out << "tp(" << point->tracker << ',' << point->station << ',' << point->momentum.z()
              << ')';
        }
      }
    }
    out << ']';
  }
  return out.str();
}

// One physics spill with two events, written the way json.dumps writes it.
constexpr const char kSpillText[] =
    R"({"run_number": 12, "spill_number": 6, "daq_event_type": "physics_event", )"
    R"("recon_events": [{"tof_event": {"tof_space_points": {"tof1": [{"global_pos_x": 1.5, )"
    R"("global_pos_y": -2.0, "global_pos_z": 8000.0}]}}}, {"sci_fi_event": {"tracks": )"
    R"([{"tracker": 1, "track_points": [{"tracker": 1, "station": 4, "plane": 0, "position": )"
    R"({"x": 1.0, "y": 2.0, "z": 3.0}, "momentum": {"x": 0.5, "y": 0.25, "z": 210.0}}]}]}}]})";

constexpr const char kSpillDescription[] = "12/6/physics_event [tof1(1.5,-2,8000)] [tp(1,4,210)]";

// Binds `spill` in the test namespace to kSpillText as json.loads reads it; json is
// imported too.
inline void pyDefineSpill() {
  pyExec(std::string("import json\nspill = json.loads(r'''") + kSpillText + "''')\n");
}

}  // namespace TavoTest

#endif
