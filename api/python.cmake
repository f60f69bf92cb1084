# Layer: reduce-base - the reduce base and the Python reducer type, class templates over the
# converters.
add_library(tavo_reduce_base INTERFACE ReduceBase.h PyWrapReduceBase.h)
target_include_directories(tavo_reduce_base INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_reduce_base INTERFACE tavo_errors tavo_module_interfaces
  tavo_converters tavo_framework Python3::Module)

# The Python entry and the Python type, driven from C++ with a probe reducer in an embedded
# interpreter (the same one the converter tests use).
tavo_add_tests(api_python_tests tavo_reduce_base tavo_pyroot Python3::Python
  TESTS_IN tests/python WITH ${CMAKE_SOURCE_DIR}/converters/tests/PythonEnvironment.cpp)
target_include_directories(api_python_tests PRIVATE ${CMAKE_SOURCE_DIR}/converters/tests)
add_dependencies(api_python_tests ROOT)
