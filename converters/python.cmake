# Layer: converters - the concrete converters, the converter factory and the unwrapping of
# Python objects.
add_library(tavo_converters STATIC
  ConverterFactory.h
  DataDataConverter.h
  DisallowedConverter.h
  PyDictDataConverter.h PyDictDataConverter.cpp
  PyDictSpillReader.h PyDictSpillReader.cpp
  PyDictStringConverter.h PyDictStringConverter.cpp
  PyObjectWrapper.h PyObjectWrapper.cpp
  StringDataConverter.h StringDataConverter.cpp
  StringJsonConverter.h StringJsonConverter.cpp)
target_include_directories(tavo_converters PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_converters PUBLIC tavo_converter_base tavo_pyref tavo_framework
  tavo_fastjson tavo_pyroot Python3::Module)

# The Python converters need a live interpreter: the tests embed one. Handing a record to
# Python imports the module ROOT of this build.
tavo_add_tests(converters_tests tavo_converters tavo_test_python)
if(TAVO_BUILD_TESTS)
  add_dependencies(converters_tests ROOT)
endif()

if(TAVO_FUZZ)
  add_subdirectory(fuzz)
endif()
