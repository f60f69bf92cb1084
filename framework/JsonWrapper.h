#ifndef TAVO_FRAMEWORK_JSONWRAPPER_H
#define TAVO_FRAMEWORK_JSONWRAPPER_H

#include <string>

#include <json/value.h>

namespace JsonWrapper {

// Parses a whole JSON document. NaN, Infinity and -Infinity are accepted as numbers.
// Throws TAVO::Exceptions::Exception with the parser's message and position otherwise.
Json::Value StringToJson(const std::string& json_in);

}  // namespace JsonWrapper

#endif
