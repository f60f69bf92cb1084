#ifndef TAVO_FASTJSON_SPILLTEXTREADER_H
#define TAVO_FASTJSON_SPILLTEXTREADER_H

#include <string_view>

#include <json/value.h>

#include "framework/Data.h"

namespace FastJson {

// The tree of a JSON text: ReadTree's, or for a text it refuses, the framework's parser's
// (JsonWrapper::StringToJson), whose exceptions pass through.
Json::Value TreeFromText(std::string_view text);

// A new spill record of a JSON text, the same as TAVO::JsonCppSpillConverter makes of
// TreeFromText(text), with the same errors. Each reconstructed event is converted as
// soon as its part of the text has been read and its tree released at once, so the
// whole document never stands as a tree (a tree takes about ten times its text).
TAVO::Data* SpillFromText(std::string_view text);

}  // namespace FastJson

#endif
