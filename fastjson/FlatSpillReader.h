#ifndef TAVO_FASTJSON_FLATSPILLREADER_H
#define TAVO_FASTJSON_FLATSPILLREADER_H

#include <memory>
#include <string_view>

#include "framework/Data.h"

namespace FastJson {

// The spill record of a JSON text read through a flat tree of one event at a time, without
// any Json::Value: null (nothing thrown) for a text it does not take or whose reading fails,
// which SpillFromText then reads its own way. What it gives is what SpillFromText gives.
std::unique_ptr<TAVO::Data> FlatSpillFromText(std::string_view text);

}  // namespace FastJson

#endif
