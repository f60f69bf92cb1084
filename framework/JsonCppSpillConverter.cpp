/*
 * Lets SpillDocumentReader walk a Json::Value tree by answering its questions about kinds, members
 * and elements with pointers into that tree, so no subtree is copied on the way.
 */
#include "framework/JsonCppSpillConverter.h"

#include <cstring>

#include "framework/SpillDocumentReader.h"

namespace TAVO {
namespace {

// A Json::Value tree as the spill reader sees it.
struct JsonDocument {
  using Value = const Json::Value*;

  static Json::ValueType type(Value v) { return v->type(); }
  static Value member(Value object, SpillKey key) {
    const char* const name = NameOf(key);
    return object->find(name, name + std::strlen(name));
  }
  static Json::ArrayIndex size(Value array) { return array->size(); }
  static Value element(Value array, Json::ArrayIndex i) { return &(*array)[i]; }
  static const Json::Value& number(Value v) { return *v; }
  static double real(Value v) { return v->asDouble(); }
  // Declines every value, which sends readInt on to its own kind and range checks.
  static bool smallInt(Value, int&) { return false; }
  static std::string string(Value v) {
    const char* begin = nullptr;
    const char* end = nullptr;
    v->getString(&begin, &end);
    return std::string(begin, end);
  }
};

}  // namespace

Data* JsonCppSpillConverter::_convert(const Json::Value* input) const {
  const JsonDocument document;
  // The caller receives ownership as a raw pointer.
  return SpillDocumentReader<JsonDocument>(document).Read(input).release();
}

}  // namespace TAVO
