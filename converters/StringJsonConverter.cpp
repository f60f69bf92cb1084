#include "converters/StringJsonConverter.h"

#include "framework/JsonWrapper.h"

namespace TAVO {

Json::Value* StringJsonConverter::_convert(const std::string* input) const {
  return new Json::Value(JsonWrapper::StringToJson(*input));
}

}  // namespace TAVO
