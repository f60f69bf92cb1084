/*
 * Routes both ways of calling a converter through one null check before the subclass's own
 * conversion runs.
 */
#ifndef TAVO_CONVERTERS_CONVERTERBASE_H
#define TAVO_CONVERTERS_CONVERTERBASE_H

#include <string>

#include "api/NullInputException.h"
#include "converters/IConverter.h"

namespace TAVO {

// Shared null-input rule of every converter; subclasses implement _convert.
template <typename IN, typename OUT>
class ConverterBase : public IConverter<IN, OUT> {
 public:
  explicit ConverterBase(const std::string& name) : converterName(name) {}
  ~ConverterBase() override = default;

  OUT* operator()(const IN* input) const override { return convert(input); }

  OUT* convert(const IN* input) const override {
    if (!input) throw NullInputException(converterName);
    return _convert(input);
  }

 protected:
  // Reached from convert once null is ruled out, so an override can dereference input at once, as
  // DataDataConverter does.
  virtual OUT* _convert(const IN* input) const = 0;

  // Set by the subclass's constructor; identifies the converter in NullInputException.
  std::string converterName;
};

}  // namespace TAVO

#endif
