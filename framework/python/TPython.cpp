/*
 * Forwards both static entry points to the TAVO::PyRoot proxy functions and adds no checks or
 * state of its own.
 */
#include "framework/python/TPython.h"

#include "framework/python/ObjectProxy.h"

bool TPython::ObjectProxy_Check(PyObject* object) {
  return TAVO::PyRoot::IsObjectProxy(object);
}

PyObject* TPython::ObjectProxy_FromVoidPtr(void* address, const char* className, bool pythonOwns) {
  return TAVO::PyRoot::NewObjectProxy(address, className, pythonOwns);
}
