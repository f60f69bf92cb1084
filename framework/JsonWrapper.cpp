/*
 * Parses text into a jsoncpp tree under fixed reader settings and turns a parse failure into the
 * framework's exception, its errors folded onto one line.
 */
#include "framework/JsonWrapper.h"

#include <memory>

#include <json/reader.h>

#include "framework/Exception.h"
#include "framework/OneLine.h"

namespace JsonWrapper {

Json::Value StringToJson(const std::string& json_in) {
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;
  // Without this, text after the first complete value, as in "{} x", would pass unnoticed.
  builder["failIfExtra"] = true;
  // Comments in the text are not stored in the tree.
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  const char* begin = json_in.data();
  if (!reader->parse(begin, begin + json_in.size(), &value, &errors)) {
    throw TAVO::Exceptions::Exception(TAVO::Exceptions::recoverable,
                                      "Failed to parse Json string: " + TAVO::OneLine(errors),
                                      "JsonWrapper::StringToJson");
  }
  return value;
}

}  // namespace JsonWrapper
