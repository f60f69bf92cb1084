// Entry of the Python module "ROOT". Everything it holds lives in the shared binding
// library, so that every extension module in the process sees the same proxy type.
#include "framework/python/ObjectProxy.h"

PyMODINIT_FUNC PyInit_ROOT() {
  return TAVO::PyRoot::CreateRootModule();
}
