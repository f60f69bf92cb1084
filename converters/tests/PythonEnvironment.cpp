// One embedded interpreter for every test of this binary, isolated from the environment
// of the shell that runs it.
#include <gtest/gtest.h>

#include "converters/PyRef.h"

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

::testing::Environment* const kPython =
    ::testing::AddGlobalTestEnvironment(new PythonEnvironment);

}  // namespace
