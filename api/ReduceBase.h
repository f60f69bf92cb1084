#ifndef TAVO_API_REDUCEBASE_H
#define TAVO_API_REDUCEBASE_H

#include <string>

#include "api/IReduce.h"
#include "api/NullInputException.h"
#include "framework/ModuleBase.h"

// Python's object type, named for process_pyobj's declaration only: the reducers and their
// C++ users need no Python header.
typedef struct _object PyObject;

namespace TAVO {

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
  // UnhandledException), are thrown. Defined in api/ReduceBasePython.h, for the module
  // entry.
  PyObject* process_pyobj(PyObject* py_input);

 protected:
  T_OUT* _output;
  bool _ownsOutput;
};

}  // namespace TAVO

#endif
