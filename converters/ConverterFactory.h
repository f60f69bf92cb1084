#ifndef TAVO_CONVERTERS_CONVERTERFACTORY_H
#define TAVO_CONVERTERS_CONVERTERFACTORY_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include <memory>
#include <string>

#include <json/value.h>

#include "converters/DataDataConverter.h"
#include "converters/DisallowedConverter.h"
#include "converters/PyDictDataConverter.h"
#include "converters/StringDataConverter.h"
#include "framework/Data.h"
#include "framework/ImageData.h"
#include "framework/JsonCppSpillConverter.h"
#include "framework/RunRecords.h"

namespace TAVO {

// Which converter turns an IN into an OUT. Only the pairs below exist; any other pair
// fails to compile.
template <typename IN, typename OUT>
struct ConverterFor;

template <>
struct ConverterFor<PyObject, Data> {
  using type = PyDictDataConverter;
};
template <>
struct ConverterFor<std::string, Data> {
  using type = StringDataConverter;
};
template <>
struct ConverterFor<Json::Value, Data> {
  using type = JsonCppSpillConverter;
};
template <>
struct ConverterFor<Data, Data> {
  using type = DataDataConverter;
};
template <>
struct ConverterFor<JobHeaderData, Data> {
  using type = DisallowedConverter<JobHeaderData, Data>;
};
template <>
struct ConverterFor<JobFooterData, Data> {
  using type = DisallowedConverter<JobFooterData, Data>;
};
template <>
struct ConverterFor<RunHeaderData, Data> {
  using type = DisallowedConverter<RunHeaderData, Data>;
};
template <>
struct ConverterFor<RunFooterData, Data> {
  using type = DisallowedConverter<RunFooterData, Data>;
};
template <>
struct ConverterFor<ImageData, Data> {
  using type = DisallowedConverter<ImageData, Data>;
};

// Picks the converter for a pair of types, runs it once on the input and disposes of it.
class ConverterFactory {
 public:
  // A new OUT owned by the caller. Whatever the converter throws reaches the caller
  // unchanged, after the converter is gone.
  template <typename IN, typename OUT>
  OUT* convert(IN* input) const {
    const std::unique_ptr<IConverter<IN, OUT>> converter =
        std::make_unique<typename ConverterFor<IN, OUT>::type>();
    return converter->convert(input);
  }
};

}  // namespace TAVO

#endif
