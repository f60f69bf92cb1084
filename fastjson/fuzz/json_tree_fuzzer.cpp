// Differential target: the quick JSON reader against the framework's parser. Whatever
// the quick reader takes, the framework's parser must take into the same tree (types,
// bits of every double, bytes of every string); streaming the root's "recon_events"
// must hand over the same elements; and the spill read from the text must succeed or
// fail exactly as the framework's parser and converter do, with the same records or the
// same message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>

#include <json/value.h>

#include "fastjson/JsonTreeReader.h"
#include "fastjson/SpillTextReader.h"
#include "fastjson/tests/SameTree.h"
#include "fastjson/tests/SpillDescription.h"
#include "framework/Data.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"

namespace {

[[noreturn]] void finding(const std::string& what) {
  std::fprintf(stderr, "finding: %s\n", what.c_str());
  std::abort();
}

// Everything the spill made holds, else the message of the failure.
template <typename F>
std::string outcome(F f) {
  try {
    const std::unique_ptr<TAVO::Data> data(f());
    return "made: " + FastJson::Description(*data).text();
  } catch (const std::exception& e) {
    return std::string("failed: ") + e.what();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  const std::string text(reinterpret_cast<const char*>(bytes), size);

  Json::Value framework;
  bool frameworkTakes = true;
  try {
    framework = JsonWrapper::StringToJson(text);
  } catch (const std::exception&) {
    frameworkTakes = false;
  }

  Json::Value fast;
  std::string where;
  if (FastJson::ReadTree(text, fast)) {
    if (!frameworkTakes) finding("taken by the quick reader only");
    if (!FastJson::SameTree(fast, framework, where)) finding("trees differ at " + where);
  }

  Json::Value root;
  Json::Value elements(Json::arrayValue);
  bool streamed = false;
  if (FastJson::ReadTreeStreaming(
          text, root, "recon_events",
          [&](Json::ArrayIndex, Json::Value& element) { elements.append(element); }, streamed)) {
    if (!frameworkTakes) finding("taken by the streaming reader only");
    if (streamed) root["recon_events"] = elements;
    if (!FastJson::SameTree(root, framework, where)) finding("streamed trees differ at " + where);
  }

  const std::string quick = outcome([&] { return FastJson::SpillFromText(text); });
  const std::string chain = outcome([&] {
    const Json::Value tree = JsonWrapper::StringToJson(text);
    return TAVO::JsonCppSpillConverter().convert(&tree);
  });
  if (quick != chain) finding("spill outcomes differ: '" + quick + "' and '" + chain + "'");
  return 0;
}
