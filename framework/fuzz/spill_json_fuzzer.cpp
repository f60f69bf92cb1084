// Feeds arbitrary text through the spill path of the framework: parse, then convert.
// Only the framework's own exception may come out; anything else (another exception,
// a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <json/value.h>

#include "framework/Data.h"
#include "framework/Exception.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/JsonWrapper.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Json::Value document;
  try {
    document = JsonWrapper::StringToJson(text);
  } catch (const TAVO::Exceptions::Exception&) {
    return 0;
  }
  const TAVO::JsonCppSpillConverter converter;
  try {
    const std::unique_ptr<TAVO::Data> spill(converter.convert(&document));
    // A converted spill must copy deeply without trouble.
    const TAVO::Data copy(*spill);
    (void)copy;
  } catch (const TAVO::Exceptions::Exception&) {
  }
  return 0;
}
