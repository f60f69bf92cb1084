#include "converters/PyDictDataConverter.h"

#include <string_view>

#include "converters/PyDictStringConverter.h"
#include "base/PyRef.h"
#include "fastjson/SpillTextReader.h"

namespace TAVO {

// The text is read where json.dumps left it, and goes as soon as the record exists.
Data* PyDictDataConverter::_convert(const PyObject* input) const {
  PyRef holder;
  const std::string_view text = PyDictStringConverter::dumps(input, holder);
  return FastJson::SpillFromText(text);
}

}  // namespace TAVO
