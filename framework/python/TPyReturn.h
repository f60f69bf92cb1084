#ifndef TAVO_FRAMEWORK_PYTHON_TPYRETURN_H
#define TAVO_FRAMEWORK_PYTHON_TPYRETURN_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

// Holds a Python result for native code. It takes over the reference it is built with and
// gives it back when it dies. Use with the interpreter lock held.
class TPyReturn {
 public:
  TPyReturn();  // holds None
  // Takes over the caller's reference; a null object is taken as None.
  explicit TPyReturn(PyObject* object);
  TPyReturn(const TPyReturn& other);
  TPyReturn& operator=(const TPyReturn& other);
  virtual ~TPyReturn();

  // The native record behind a proxy; null for any other object.
  operator void*() const;

 private:
  PyObject* fPyObject;
};

#endif
