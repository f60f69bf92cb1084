#ifndef TAVO_CONVERTERS_DATADATACONVERTER_H
#define TAVO_CONVERTERS_DATADATACONVERTER_H

#include "converters/ConverterBase.h"
#include "framework/Data.h"

namespace TAVO {

// A deep, independent copy of a Data record.
class DataDataConverter : public ConverterBase<Data, Data> {
 public:
  DataDataConverter() : ConverterBase<Data, Data>("DataDataConverter") {}
  ~DataDataConverter() override = default;

 protected:
  Data* _convert(const Data* input) const override { return new Data(*input); }
};

}  // namespace TAVO

#endif
