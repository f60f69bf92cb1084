#ifndef TAVO_CONVERTERS_ICONVERTER_H
#define TAVO_CONVERTERS_ICONVERTER_H

namespace TAVO {

// A one-way conversion from IN to a new OUT that the caller owns.
template <typename IN, typename OUT>
class IConverter {
 public:
  virtual ~IConverter() = default;
  virtual OUT* operator()(const IN* input) const = 0;
  virtual OUT* convert(const IN* input) const = 0;
};

}  // namespace TAVO

#endif
