#include "converters/StringDataConverter.h"

#include <memory>

#include "converters/StringJsonConverter.h"
#include "framework/JsonCppSpillConverter.h"

namespace TAVO {

Data* StringDataConverter::_convert(const std::string* input) const {
  const std::unique_ptr<Json::Value> json(StringJsonConverter().convert(input));
  return JsonCppSpillConverter().convert(json.get());
}

}  // namespace TAVO
