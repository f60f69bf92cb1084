/*
 * Keeps one strong reference in fPyObject, which is never null because None stands in for a
 * missing object.
 */
#include "framework/python/TPyReturn.h"

#include "framework/python/ObjectProxy.h"

TPyReturn::TPyReturn() : fPyObject(Py_NewRef(Py_None)) {}

TPyReturn::TPyReturn(PyObject* object) : fPyObject(object ? object : Py_NewRef(Py_None)) {}

TPyReturn::TPyReturn(const TPyReturn& other) : fPyObject(Py_NewRef(other.fPyObject)) {}

TPyReturn& TPyReturn::operator=(const TPyReturn& other) {
  // The new reference is stored before the old one is released, since that release may run Python
  // code.
  if (this != &other) Py_SETREF(fPyObject, Py_NewRef(other.fPyObject));
  return *this;
}

TPyReturn::~TPyReturn() {
  Py_DECREF(fPyObject);
}

TPyReturn::operator void*() const {
  return TAVO::PyRoot::ObjectProxyAddress(fPyObject);
}
