#ifndef TAVO_API_REDUCEBASEPYTHON_H
#define TAVO_API_REDUCEBASEPYTHON_H

// The Python side of ReduceBase: process_pyobj, for the module entry of a reducer.

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <exception>
#include <memory>
#include <mutex>

#include "api/ReduceBase.h"
#include "api/UnhandledException.h"
#include "converters/PyObjectWrapper.h"
#include "framework/Exception.h"

namespace TAVO {

// The class name under which an output record is handed to Python.
template <typename T>
struct RootClassName;

template <>
struct RootClassName<ImageData> {
  static constexpr const char* value = "TAVO::ImageData";
};

// A reducer's work on the converted input runs without the interpreter lock, so that the
// process's other threads go on meanwhile: one that reads a pipe the work writes to must,
// or a full pipe stops both. The work itself stays one at a time in the process, as under
// the lock: reducers share the standard streams.
class ReducerTurn {
 public:
  ReducerTurn() : _thread(PyEval_SaveThread()), _turn(turns()) {}
  ReducerTurn(const ReducerTurn&) = delete;
  ReducerTurn& operator=(const ReducerTurn&) = delete;
  ~ReducerTurn() {
    _turn.unlock();
    PyEval_RestoreThread(_thread);
  }

 private:
  static std::mutex& turns() {
    static std::mutex m;
    return m;
  }
  PyThreadState* const _thread;
  std::unique_lock<std::mutex> _turn;
};

template <typename T_IN, typename T_OUT>
PyObject* ReduceBase<T_IN, T_OUT>::process_pyobj(PyObject* py_input) {
  std::unique_ptr<T_OUT> output;
  try {
    const std::unique_ptr<T_IN> input(PyObjectWrapper::unwrap_pyobject(py_input));
    {
      const ReducerTurn turn;
      _process(input.get());
    }
    if (!_output) {
      throw Exceptions::Exception(Exceptions::nonRecoverable, "The output is disconnected.",
                                  "ReduceBase::process_pyobj");
    }
    output = std::make_unique<T_OUT>(*_output);
  } catch (const std::exception& e) {
    // A Ctrl-C (or sys.exit) that stopped the Python code of a conversion goes on as it
    // is: it is the user's, not a failure of the spill.
    if (PyErr_Occurred() && !PyErr_ExceptionMatches(PyExc_Exception)) return nullptr;
    PyErr_SetString(PyExc_RuntimeError, e.what());
    return nullptr;
  } catch (...) {
    throw UnhandledException(_classname);
  }
  PyObject* proxy =
      PyObjectWrapper::wrap_root_object_proxy<T_OUT>(output.get(), RootClassName<T_OUT>::value);
  output.release();  // the proxy owns it now
  return proxy;
}

}  // namespace TAVO

#endif
