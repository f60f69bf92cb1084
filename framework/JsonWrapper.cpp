#include "framework/JsonWrapper.h"

#include <memory>

#include <json/reader.h>

#include "framework/Exception.h"

namespace JsonWrapper {

Json::Value StringToJson(const std::string& json_in) {
  Json::CharReaderBuilder builder;
  builder["allowSpecialFloats"] = true;
  builder["failIfExtra"] = true;
  builder["collectComments"] = false;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  Json::Value value;
  std::string errors;
  const char* begin = json_in.data();
  if (!reader->parse(begin, begin + json_in.size(), &value, &errors)) {
    // The parser reports over several lines; a log line must stay one line.
    std::string oneLine;
    bool blank = false;
    for (const char c : errors) {
      const bool space = c == '\n' || c == ' ' || c == '\t' || c == '\r';
      if (space) {
        blank = !oneLine.empty();
        continue;
      }
      if (blank) oneLine += ' ';
      blank = false;
      oneLine += c;
    }
    errors = oneLine;
    throw TAVO::Exceptions::Exception(TAVO::Exceptions::recoverable,
                                      "Failed to parse Json string: " + errors,
                                      "JsonWrapper::StringToJson");
  }
  return value;
}

}  // namespace JsonWrapper
