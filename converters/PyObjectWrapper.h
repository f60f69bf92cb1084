#ifndef TAVO_CONVERTERS_PYOBJECTWRAPPER_H
#define TAVO_CONVERTERS_PYOBJECTWRAPPER_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <string>

#include <json/value.h>

#include "base/PyRef.h"
#include "base/PythonErrorPending.h"
#include "framework/Data.h"
#include "framework/Exception.h"
#include "framework/ImageData.h"
#include "framework/RunRecords.h"
#include "framework/python/TPyReturn.h"
#include "framework/python/TPython.h"

namespace TAVO {

// Turns the Python objects that the job runner hands a reducer into native records, and
// native records into Python objects. Every operation needs the interpreter lock.
class PyObjectWrapper {
 public:
  // Classifies `py_cpp` (borrowed) and copies its payload into the one matching slot:
  // a proxy of one of the six record classes, a "JsonCpp" capsule, a str or bytes (JSON
  // text, cut at the first NUL), or a dict (copied into a plain dict). The filled slot
  // belongs to the caller. A proxy of any other class leaves every slot null. All slots
  // must be null on entry.
  static void lazy_unwrap(PyObject* py_cpp, PyObject** pyDict, std::string** jsonText,
                          Json::Value** jsonValue, Data** data, JobHeaderData** jobHeader,
                          JobFooterData** jobFooter, RunHeaderData** runHeader,
                          RunFooterData** runFooter, ImageData** image);

  // Fills `slot` with a copy of the record behind the proxy `py_cpp` when the proxy's
  // Class_Name() is exactly `className`; leaves it alone otherwise.
  template <typename T>
  static void unwrap_root_object_proxy(PyObject* py_cpp, T** slot, const std::string& className);

  // A new Data record converted from `py_cpp` (borrowed), owned by the caller.
  static Data* unwrap_pyobject(PyObject* py_cpp);

  // A new reference to a proxy that takes over `record`; on failure the record stays the
  // caller's. The module "ROOT" is imported once in the life of the process.
  template <typename T>
  static PyObject* wrap_root_object_proxy(T* record, const std::string& className);

  // The module "ROOT" (borrowed, kept to the end of the process), or null when its import
  // failed. The first call imports it and every later call, in any thread, has that
  // import's result without importing again; one that comes while the import runs waits
  // for it. An import stopped by a KeyboardInterrupt (or another exception that is no
  // Exception, SystemExit say) counts as not tried: PythonErrorPending is thrown with
  // that Python exception left set, and the next call imports again.
  static PyObject* import_root_once();
};

template <typename T>
void PyObjectWrapper::unwrap_root_object_proxy(PyObject* py_cpp, T** slot,
                                               const std::string& className) {
  const char* location = "PyObjectWrapper::lazy_unwrap";
  const PyRef name(PyObject_CallMethod(py_cpp, "Class_Name", nullptr));
  if (!name) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Class_Name method could not be called on ObjectProxy", location);
  }
  const char* text = nullptr;
  if (!PyArg_Parse(name.get(), "s", &text)) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Class_Name method did not return a string", location);
  }
  if (className != text) return;

  void* address = nullptr;
  {
    const TPyReturn proxy(Py_NewRef(py_cpp));  // gives the reference back when it goes
    address = proxy;
  }
  // A proxy that claims the class but stands for no record has nothing to copy.
  if (!address) {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "ObjectProxy of " + className + " holds no object", location);
  }
  *slot = new T(*static_cast<const T*>(address));
}

template <typename T>
PyObject* PyObjectWrapper::wrap_root_object_proxy(T* record, const std::string& className) {
  PyObject* const root_module = import_root_once();
  const std::string location = "PyObjectWrapper::wrap_root_object_proxy<" + className + ">";
  if (!root_module) {
    throw Exceptions::Exception(Exceptions::recoverable, "Failed to import ROOT", location);
  }
  PyObject* proxy = TPython::ObjectProxy_FromVoidPtr(record, className.c_str(), true);
  if (!proxy) {
    PyErr_Clear();  // the exception below says what failed
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Could not convert " + className + " to PyRoot", location);
  }
  return proxy;
}

}  // namespace TAVO

#endif
