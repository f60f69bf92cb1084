// Entry of the Python extension module _ReduceCppEVExport.
#include "api/PyWrapReduceBase.h"
#include "reduce/ReduceCppEVExport.h"

PyMODINIT_FUNC PyInit__ReduceCppEVExport() {
  PyObject* const module = TAVO::PyWrapReduceBase<TAVO::ReduceCppEVExport>::PyWrapReduceBaseModInit(
      "ReduceCppEVExport", "", "", "", "");
  // If the version cannot be added, the module's reference is dropped and the null return makes
  // the import fail with Python's error.
  if (module && PyModule_AddStringConstant(module, "__version__", TAVO_VERSION) < 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
