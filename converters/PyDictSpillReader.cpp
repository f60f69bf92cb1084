#include "converters/PyDictSpillReader.h"

#include <array>
#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "base/PyRef.h"
#include "framework/SpillDocumentReader.h"

namespace TAVO {

namespace {

// The recursion levels kept free for json.dumps' own Python frames: a dict that comes this
// close to the interpreter's limit goes the text's way, which then fails as it must.
constexpr int kRecursionHeadroom = 16;

bool plainString(PyObject* s) {
  if (PyUnicode_IS_ASCII(s)) return true;
  Py_ssize_t size = 0;
  if (PyUnicode_AsUTF8AndSize(s, &size)) return true;
  PyErr_Clear();  // a lone surrogate: json.dumps writes it, a JSON reader may not take it
  return false;
}

// An int the text would give as a number: any beyond the range of a double is written by
// json.dumps but refused by the reading.
bool plainInt(PyObject* i) {
#if PY_VERSION_HEX < 0x030C0000
  // Two 30-bit digits fit any 64-bit value: the common small int needs no conversion.
  if (Py_SIZE(i) >= -2 && Py_SIZE(i) <= 2) return true;
#endif
  int overflow = 0;
  PyLong_AsLongLongAndOverflow(i, &overflow);
  if (overflow == 0) return true;
  PyLong_AsDouble(i);
  if (!PyErr_Occurred()) return true;
  PyErr_Clear();
  return false;
}

bool plainValue(PyObject* v, int depth);

bool plainContainer(PyObject* v, int depth) {
  if (depth >= kPlainDictMaxDepth) return false;
  if (Py_EnterRecursiveCall(" while reading a spill dict")) {
    PyErr_Clear();
    return false;
  }
  bool plain = true;
  if (PyDict_CheckExact(v)) {
    Py_ssize_t pos = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (plain && PyDict_Next(v, &pos, &key, &value))
      plain = PyUnicode_CheckExact(key) && plainString(key) && plainValue(value, depth + 1);
  } else {
    const Py_ssize_t size = PyList_GET_SIZE(v);
    for (Py_ssize_t i = 0; plain && i < size; ++i)
      plain = plainValue(PyList_GET_ITEM(v, i), depth + 1);
  }
  Py_LeaveRecursiveCall();
  return plain;
}

// Exactly one of the types json.dumps writes without calling anything of the value's own.
bool plainValue(PyObject* v, int depth) {
  if (PyFloat_CheckExact(v) || v == Py_None || PyBool_Check(v)) return true;
  if (PyLong_CheckExact(v)) return plainInt(v);
  if (PyUnicode_CheckExact(v)) return plainString(v);
  if (PyDict_CheckExact(v) || PyList_CheckExact(v)) return plainContainer(v, depth);
  return false;
}

// The interpreter's objects of a plain dict, typed as the reading of json.dumps' text types
// them.
class PyDocument {
 public:
  using Value = PyObject*;

  PyDocument() {
    for (std::size_t k = 0; k < _keys.size(); ++k)
      _keys[k].reset(PyUnicode_InternFromString(NameOf(static_cast<SpillKey>(k))));
  }
  bool ready() const {
    for (const PyRef& key : _keys)
      if (!key) return false;
    return true;
  }

  static Json::ValueType type(Value v) {
    if (PyDict_CheckExact(v)) return Json::objectValue;
    if (PyList_CheckExact(v)) return Json::arrayValue;
    if (PyFloat_CheckExact(v)) return Json::realValue;
    if (PyBool_Check(v)) return Json::booleanValue;
    if (PyLong_CheckExact(v)) return Json::intValue;
    if (PyUnicode_CheckExact(v)) return Json::stringValue;
    return Json::nullValue;
  }
  Value member(Value object, SpillKey key) const {
    // Every key is an exact str: the lookup runs no Python code and cannot fail.
    return PyDict_GetItemWithError(object, _keys[static_cast<std::size_t>(key)].get());
  }
  static Json::ArrayIndex size(Value array) {
    return static_cast<Json::ArrayIndex>(PyList_GET_SIZE(array));
  }
  static Value element(Value array, Json::ArrayIndex i) {
    return PyList_GET_ITEM(array, static_cast<Py_ssize_t>(i));
  }
  // As the text's reading decodes what json.dumps wrote: repr of a float read back is the
  // float itself, every NaN reads as the one quiet NaN; an int is a signed 64-bit value when
  // it fits, else an unsigned one, else the correctly rounded double.
  static Json::Value number(Value v) {
    if (PyFloat_CheckExact(v)) {
      const double d = PyFloat_AS_DOUBLE(v);
      return Json::Value(std::isnan(d) ? std::numeric_limits<double>::quiet_NaN() : d);
    }
    int overflow = 0;
    const long long i = PyLong_AsLongLongAndOverflow(v, &overflow);
    if (overflow == 0) return Json::Value(static_cast<Json::Int64>(i));
    if (overflow > 0) {
      const unsigned long long u = PyLong_AsUnsignedLongLong(v);
      if (!PyErr_Occurred()) return Json::Value(static_cast<Json::UInt64>(u));
      PyErr_Clear();
    }
    return Json::Value(PyLong_AsDouble(v));
  }
  static double real(Value v) {
    if (!PyFloat_CheckExact(v)) return number(v).asDouble();
    const double d = PyFloat_AS_DOUBLE(v);
    return std::isnan(d) ? std::numeric_limits<double>::quiet_NaN() : d;
  }
  static bool smallInt(Value v, int& out) {
    if (!PyLong_CheckExact(v)) return false;
    int overflow = 0;
    const long n = PyLong_AsLongAndOverflow(v, &overflow);
    if (overflow != 0 || n < INT_MIN || n > INT_MAX) return false;
    out = static_cast<int>(n);
    return true;
  }
  static std::string string(Value v) {
    Py_ssize_t size = 0;
    const char* chars = PyUnicode_AsUTF8AndSize(v, &size);
    return std::string(chars, static_cast<std::size_t>(size));
  }

 private:
  std::array<PyRef, static_cast<std::size_t>(SpillKey::count)> _keys;
};

}  // namespace

std::unique_ptr<Data> SpillFromPlainDict(PyObject* dict) {
  if (!PyDict_CheckExact(dict)) return nullptr;
  int held = 0;
  while (held < kRecursionHeadroom && !Py_EnterRecursiveCall(" while reading a spill dict")) ++held;
  if (held < kRecursionHeadroom) PyErr_Clear();
  const bool plain = held == kRecursionHeadroom && plainValue(dict, 0);
  for (; held > 0; --held) Py_LeaveRecursiveCall();
  if (!plain) return nullptr;
  const PyDocument document;
  if (!document.ready()) {
    PyErr_Clear();
    return nullptr;
  }
  return SpillDocumentReader<PyDocument>(document).Read(dict);
}

}  // namespace TAVO
