#ifndef TAVO_CONVERTERS_PYDICTSTRINGCONVERTER_H
#define TAVO_CONVERTERS_PYDICTSTRINGCONVERTER_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <string>
#include <string_view>

#include "converters/ConverterBase.h"
#include "base/PyRef.h"

namespace TAVO {

// Serialises a Python dict (or an instance of a dict subclass) to JSON text with the
// interpreter's own json.dumps. Needs the interpreter lock.
class PyDictStringConverter : public ConverterBase<PyObject, std::string> {
 public:
  PyDictStringConverter() : ConverterBase<PyObject, std::string>("PyDictStringConverter") {}
  ~PyDictStringConverter() override = default;

  // The same text without a copy: it lives in `holder`, the result of json.dumps. Fails as
  // _convert does.
  static std::string_view dumps(const PyObject* input, PyRef& holder);
  // Whether json.dumps is the json module's own function; fails as _convert does when there
  // is no json.dumps to call.
  static bool DumpsIsJsonsOwn();

 protected:
  std::string* _convert(const PyObject* input) const override;
};

}  // namespace TAVO

#endif
