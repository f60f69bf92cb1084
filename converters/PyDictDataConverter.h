#ifndef TAVO_CONVERTERS_PYDICTDATACONVERTER_H
#define TAVO_CONVERTERS_PYDICTDATACONVERTER_H

#ifndef PY_SSIZE_T_CLEAN
#define PY_SSIZE_T_CLEAN
#endif
#include <Python.h>

#include "converters/ConverterBase.h"
#include "framework/Data.h"

namespace TAVO {

// A Python dict holding one spill document to a new Data record, by way of its JSON text.
// Needs the interpreter lock.
class PyDictDataConverter : public ConverterBase<PyObject, Data> {
 public:
  PyDictDataConverter() : ConverterBase<PyObject, Data>("PyDictDataConverter") {}
  ~PyDictDataConverter() override = default;

 protected:
  Data* _convert(const PyObject* input) const override;
};

}  // namespace TAVO

#endif
