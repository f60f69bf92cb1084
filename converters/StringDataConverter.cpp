#include "converters/StringDataConverter.h"

#include "fastjson/SpillTextReader.h"

namespace TAVO {

// The text's tree is made and released one event at a time; the result and the errors
// are those of the tree of the whole text through the framework's spill converter.
Data* StringDataConverter::_convert(const std::string* input) const {
  return FastJson::SpillFromText(*input);
}

}  // namespace TAVO
