// Entry of the Python extension module _ReduceCppEVExport.
#include "api/PyWrapReduceBase.h"
#include "reduce/ReduceCppEVExport.h"

PyMODINIT_FUNC PyInit__ReduceCppEVExport() {
  return TAVO::PyWrapReduceBase<TAVO::ReduceCppEVExport>::PyWrapReduceBaseModInit(
      "ReduceCppEVExport", "", "", "", "");
}
