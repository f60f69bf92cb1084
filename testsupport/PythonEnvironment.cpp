// One embedded interpreter for every test of this binary, isolated from the environment
// of the shell that runs it.
#include <gtest/gtest.h>

#include "base/PyRef.h"

// The interpreter keeps some of its own allocations past finalisation. They are not ours:
// the leak checker of the sanitizer build leaves out whatever libpython allocated itself.
// (Python objects the tests leak are caught by their reference-count checks instead.)
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libpython3.11.so\n";
}

namespace {

class PythonEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    PyConfig config;
    PyConfig_InitIsolatedConfig(&config);
    const PyStatus status = Py_InitializeFromConfig(&config);
    PyConfig_Clear(&config);
    ASSERT_FALSE(PyStatus_Exception(status)) << (status.err_msg ? status.err_msg : "");
  }
  void TearDown() override { ASSERT_EQ(Py_FinalizeEx(), 0); }
};

::testing::Environment* const kPython = ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

}  // namespace
