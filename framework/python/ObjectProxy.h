#ifndef TAVO_FRAMEWORK_PYTHON_OBJECTPROXY_H
#define TAVO_FRAMEWORK_PYTHON_OBJECTPROXY_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

namespace TAVO {
namespace PyRoot {

// One native record class that a proxy can stand for.
struct RecordClass {
  const char* name;  // e.g. "TAVO::Data"
  void* (*make)();   // a new default record
  void (*destroy)(void* record);
};

// The record class of that name, or null when the binding does not know it.
const RecordClass* FindRecordClass(const char* name);

// The Python object that stands for one native record. A proxy made by Python code
// itself (ROOT.ObjectProxy() or a subclass) stands for nothing: null address and class.
struct ObjectProxy {
  PyObject_HEAD void* address;
  const RecordClass* recordClass;
  bool owns;  // the proxy deletes the record when it dies
};

// The proxy type, readied on first use. Null with a Python error set if that fails.
PyTypeObject* ObjectProxyType();

bool IsObjectProxy(PyObject* object);

// A new proxy of the record at `address`; otherwise null with a Python error set: ValueError
// for an unknown class name or a null address, or the error of a failed allocation.
PyObject* NewObjectProxy(void* address, const char* className, bool owns);

// The native address behind a proxy; null for anything else.
void* ObjectProxyAddress(PyObject* object);

// Builds the Python module "ROOT": the proxy type, the record makers under ROOT.TAVO,
// and make_jsoncpp_capsule. A new reference, or null with a Python error set.
PyObject* CreateRootModule();

}  // namespace PyRoot
}  // namespace TAVO

#endif
