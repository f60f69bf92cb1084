#include "framework/python/TPyReturn.h"

#include "framework/python/ObjectProxy.h"

TPyReturn::TPyReturn() : fPyObject(Py_None) {
  Py_INCREF(fPyObject);
}

TPyReturn::TPyReturn(PyObject* object) : fPyObject(object) {
  if (!fPyObject) {
    fPyObject = Py_None;
    Py_INCREF(fPyObject);
  }
}

TPyReturn::TPyReturn(const TPyReturn& other) : fPyObject(other.fPyObject) {
  Py_INCREF(fPyObject);
}

TPyReturn& TPyReturn::operator=(const TPyReturn& other) {
  if (this != &other) {
    PyObject* old = fPyObject;
    fPyObject = other.fPyObject;
    Py_INCREF(fPyObject);
    Py_DECREF(old);
  }
  return *this;
}

TPyReturn::~TPyReturn() {
  Py_DECREF(fPyObject);
}

TPyReturn::operator void*() const {
  return TAVO::PyRoot::ObjectProxyAddress(fPyObject);
}
