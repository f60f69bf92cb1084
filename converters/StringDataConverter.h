#ifndef TAVO_CONVERTERS_STRINGDATACONVERTER_H
#define TAVO_CONVERTERS_STRINGDATACONVERTER_H

#include <string>

#include "converters/ConverterBase.h"
#include "framework/Data.h"

namespace TAVO {

// JSON text of one spill document to a new Data record.
class StringDataConverter : public ConverterBase<std::string, Data> {
 public:
  StringDataConverter() : ConverterBase<std::string, Data>("StringDataConverter") {}
  ~StringDataConverter() override = default;

 protected:
  Data* _convert(const std::string* input) const override;
};

}  // namespace TAVO

#endif
