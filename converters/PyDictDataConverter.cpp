#include "converters/PyDictDataConverter.h"

#include <memory>
#include <string>

#include "converters/PyDictStringConverter.h"
#include "converters/StringDataConverter.h"

namespace TAVO {

Data* PyDictDataConverter::_convert(const PyObject* input) const {
  const std::unique_ptr<std::string> text(PyDictStringConverter().convert(input));
  return StringDataConverter().convert(text.get());
}

}  // namespace TAVO
