#include "converters/PyDictDataConverter.h"

#include <memory>
#include <string_view>

#include "converters/PyDictSpillReader.h"
#include "converters/PyDictStringConverter.h"
#include "base/PyRef.h"
#include "fastjson/SpillTextReader.h"

namespace TAVO {

// Straight from the dict's objects where that gives what the text would; else the text is
// read where json.dumps left it, and goes as soon as the record exists.
Data* PyDictDataConverter::_convert(const PyObject* input) const {
  PyObject* const dict = const_cast<PyObject*>(input);
  if (PyDict_CheckExact(dict) && PyDictStringConverter::DumpsIsJsonsOwn()) {
    if (std::unique_ptr<Data> data = SpillFromPlainDict(dict)) return data.release();
  }
  PyRef holder;
  const std::string_view text = PyDictStringConverter::dumps(input, holder);
  return FastJson::SpillFromText(text);
}

}  // namespace TAVO
