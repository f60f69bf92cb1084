#ifndef TAVO_BASE_PYREF_H
#define TAVO_BASE_PYREF_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

namespace TAVO {

// Owns one strong reference to a Python object (or none) and gives it back on scope exit.
// Must only be created, moved and destroyed with the interpreter lock held.
class PyRef {
 public:
  PyRef() noexcept = default;
  // Takes over a new reference (as returned by most of the C API); null is allowed.
  explicit PyRef(PyObject* newReference) noexcept : _object(newReference) {}
  // Adds a reference of its own to a borrowed object.
  static PyRef borrow(PyObject* borrowed) noexcept {
    Py_XINCREF(borrowed);
    return PyRef(borrowed);
  }

  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  PyRef(PyRef&& other) noexcept : _object(other.release()) {}
  PyRef& operator=(PyRef&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~PyRef() { Py_XDECREF(_object); }

  PyObject* get() const noexcept { return _object; }
  explicit operator bool() const noexcept { return _object != nullptr; }

  // Hands the reference over to the caller.
  PyObject* release() noexcept {
    PyObject* object = _object;
    _object = nullptr;
    return object;
  }

  void reset(PyObject* newReference = nullptr) noexcept {
    PyObject* old = _object;
    _object = newReference;
    Py_XDECREF(old);
  }

 private:
  PyObject* _object = nullptr;
};

}  // namespace TAVO

#endif
