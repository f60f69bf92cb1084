# The reduce base and the Python reducer type: class templates over the converters.
add_library(tavo_reduce_base INTERFACE)
target_include_directories(tavo_reduce_base INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_reduce_base INTERFACE tavo_errors tavo_converters tavo_framework
  Python3::Module)

# The Python entry and the Python type, driven from C++ with a probe reducer in an embedded
# interpreter (the same one the converter tests use).
file(GLOB _tavo_api_python_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/python/*.cpp)
if(_tavo_api_python_tests)
  add_executable(api_python_tests ${_tavo_api_python_tests}
    ${CMAKE_SOURCE_DIR}/converters/tests/PythonEnvironment.cpp)
  target_include_directories(api_python_tests PRIVATE ${CMAKE_SOURCE_DIR}/converters/tests)
  target_link_libraries(api_python_tests PRIVATE tavo_reduce_base tavo_pyroot Python3::Python
    GTest::gtest GTest::gtest_main)
  target_compile_definitions(api_python_tests PRIVATE
    TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}" TAVO_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(api_python_tests ROOT)
  gtest_discover_tests(api_python_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endif()
