/*
 * Parses the whole text into one heap-allocated tree.
 */
#include "converters/StringJsonConverter.h"

#include "fastjson/SpillTextReader.h"

namespace TAVO {

Json::Value* StringJsonConverter::_convert(const std::string* input) const {
  // Dereferenced unchecked, so input must not be null.
  return new Json::Value(FastJson::TreeFromText(*input));
}

}  // namespace TAVO
