#ifndef TAVO_CONVERTERS_DISALLOWEDCONVERTER_H
#define TAVO_CONVERTERS_DISALLOWEDCONVERTER_H

#include "converters/ConverterBase.h"
#include "framework/Exception.h"

namespace TAVO {

// Refuses a conversion that must never happen (a header, footer or image record is no
// spill). The input is not looked at.
template <typename IN, typename OUT>
class DisallowedConverter : public ConverterBase<IN, OUT> {
 public:
  DisallowedConverter() : ConverterBase<IN, OUT>("DisallowedConverter") {}
  ~DisallowedConverter() override = default;

 protected:
  OUT* _convert(const IN*) const override {
    throw Exceptions::Exception(Exceptions::recoverable,
                                "Attempt to make disallowed conversion between types",
                                "DisallowedConverter::convert");
  }
};

}  // namespace TAVO

#endif
