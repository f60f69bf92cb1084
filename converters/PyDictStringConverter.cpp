#include "converters/PyDictStringConverter.h"

#include <cstring>

#include "base/PyRef.h"
#include "framework/Exception.h"

namespace TAVO {

namespace {

[[noreturn]] void fail(const char* message) {
  throw Exceptions::Exception(Exceptions::recoverable, message, "PyDictStringConverter::_convert");
}

// json.dumps; `own` tells whether it is the json module's own function, which writes
// only what its defaults make of each type (a replacement may write anything).
PyRef dumpsFunction(bool& own) {
  const PyRef json(PyImport_ImportModule("json"));
  if (!json) fail("Failed to import json");
  PyRef dumps(PyObject_GetAttrString(json.get(), "dumps"));
  if (!dumps || !PyCallable_Check(dumps.get())) fail("Failed to get dumps function");
  own = PyFunction_Check(dumps.get()) &&
        PyFunction_GET_GLOBALS(dumps.get()) == PyModule_GetDict(json.get());
  return dumps;
}

}  // namespace

std::string_view PyDictStringConverter::dumps(const PyObject* input, PyRef& holder) {
  // The C API takes non-const objects; nothing below modifies the dict.
  PyObject* dict = const_cast<PyObject*>(input);
  if (!PyDict_Check(dict)) fail("PyDict was NULL");
  bool own = false;
  PyRef dumps = dumpsFunction(own);
  PyRef text(PyObject_CallFunction(dumps.get(), "O", dict));
  dumps.reset();
  // dumps gives a str; its UTF-8 form is the JSON text.
  Py_ssize_t size = 0;
  const char* chars = text ? PyUnicode_AsUTF8AndSize(text.get(), &size) : nullptr;
  if (!chars) fail("Failed to extract string from dumps output");
  holder = std::move(text);
  return std::string_view(chars, strnlen(chars, static_cast<std::size_t>(size)));
}

bool PyDictStringConverter::DumpsIsJsonsOwn() {
  bool own = false;
  dumpsFunction(own);
  return own;
}

std::string* PyDictStringConverter::_convert(const PyObject* input) const {
  PyRef holder;
  return new std::string(dumps(input, holder));
}

}  // namespace TAVO
