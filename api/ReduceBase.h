#ifndef TAVO_API_REDUCEBASE_H
#define TAVO_API_REDUCEBASE_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <exception>
#include <memory>
#include <string>

#include "api/IReduce.h"
#include "api/NullInputException.h"
#include "api/UnhandledException.h"
#include "converters/PyObjectWrapper.h"
#include "framework/Exception.h"
#include "framework/ImageData.h"
#include "framework/ModuleBase.h"

namespace TAVO {

// The class name under which an output record is handed to Python.
template <typename T>
struct RootClassName;

template <>
struct RootClassName<ImageData> {
  static constexpr const char* value = "TAVO::ImageData";
};

// Base of the reducers: routes spills to the reducer's _process and owns its output record.
template <typename T_IN, typename T_OUT>
class ReduceBase : public virtual IReduce<T_IN, T_OUT>, public ModuleBase {
 public:
  explicit ReduceBase(const std::string& className)
      : ModuleBase(className), _output(new T_OUT()), _ownsOutput(true) {}
  ReduceBase(const ReduceBase&) = delete;
  ReduceBase& operator=(const ReduceBase&) = delete;
  ~ReduceBase() override {
    if (_output && _ownsOutput) delete _output;
  }

  // Runs the reducer on a record that stays the caller's.
  void process(T_IN* data) override {
    if (!data) throw NullInputException(_classname);
    _process(data);
  }

  virtual void _process(T_IN* data) = 0;

  // The Python entry: converts `py_input` (borrowed) into a record of its own, runs
  // _process on it and returns a new reference to a proxy owning a copy of the output
  // record. Failures of the conversion and of the reducer come back as null with a Python
  // RuntimeError set; a failure to hand the copy to Python, and a foreign exception (as
  // UnhandledException), are thrown.
  PyObject* process_pyobj(PyObject* py_input);

 protected:
  T_OUT* _output;
  bool _ownsOutput;
};

template <typename T_IN, typename T_OUT>
PyObject* ReduceBase<T_IN, T_OUT>::process_pyobj(PyObject* py_input) {
  std::unique_ptr<T_OUT> output;
  try {
    const std::unique_ptr<T_IN> input(PyObjectWrapper::unwrap_pyobject(py_input));
    _process(input.get());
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
