#ifndef TAVO_FRAMEWORK_PYTHON_TPYTHON_H
#define TAVO_FRAMEWORK_PYTHON_TPYTHON_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

// Entry points of the Python binding used by native code. Call with the interpreter lock held.
class TPython {
 public:
  // True when `object` is a proxy of a native record (or of a Python subclass of the proxy type).
  static bool ObjectProxy_Check(PyObject* object);

  // A new reference to a proxy of the record at `address`, of the class `className` (one of
  // the six TAVO record classes). With `pythonOwns` the proxy takes the record over and
  // deletes it when it dies. Null with a Python error set (ValueError for an unknown class
  // name or a null address) otherwise.
  static PyObject* ObjectProxy_FromVoidPtr(void* address, const char* className,
                                           bool pythonOwns = false);
};

#endif
