# Layer: reduce-base - the Python side of the reduce base (process_pyobj) and the Python
# reducer type, class templates over the converters, for a reducer's module entry.
add_library(tavo_reduce_python INTERFACE ReduceBasePython.h PyWrapReduceBase.h)
target_include_directories(tavo_reduce_python INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_reduce_python INTERFACE tavo_reduce_base tavo_converters
  Python3::Module)

# The Python entry and the Python type, driven from C++ with a probe reducer in an embedded
# interpreter (the same one the converter tests use).
tavo_add_tests(api_python_tests tavo_reduce_python tavo_pyroot tavo_test_python
  TESTS_IN tests/python)
if(TAVO_BUILD_TESTS)
  target_include_directories(api_python_tests PRIVATE ${CMAKE_SOURCE_DIR}/converters/tests)
  add_dependencies(api_python_tests ROOT)
endif()
