/*
 * Puts JSON text parsing behind the common converter interface: callers use the inherited public
 * convert, which leaves the parsing to the protected override.
 */
#ifndef TAVO_CONVERTERS_STRINGJSONCONVERTER_H
#define TAVO_CONVERTERS_STRINGJSONCONVERTER_H

#include <string>

#include <json/value.h>

#include "converters/ConverterBase.h"

namespace TAVO {

// Parses JSON text into a new Json::Value.
class StringJsonConverter : public ConverterBase<std::string, Json::Value> {
 public:
  StringJsonConverter() : ConverterBase<std::string, Json::Value>("StringJsonConverter") {}
  ~StringJsonConverter() override = default;

 protected:
  // The returned tree is a new object owned by the caller.
  Json::Value* _convert(const std::string* input) const override;
};

}  // namespace TAVO

#endif
