# Layer: bottom - the holder of one Python reference, ours and not the platform's: the ROOT
# stand-in and the converters both use it. It knows Python and no records.
add_library(tavo_pyref INTERFACE PyRef.h)
target_include_directories(tavo_pyref INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_pyref INTERFACE Python3::Module)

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
  PythonErrorPending.h
  StringDataConverter.h StringDataConverter.cpp
  StringJsonConverter.h StringJsonConverter.cpp)
target_include_directories(tavo_converters PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_converters PUBLIC tavo_converter_base tavo_pyref tavo_framework
  tavo_fastjson tavo_pyroot Python3::Module)

# The Python converters need a live interpreter: the tests embed one. Handing a record to
# Python imports the module ROOT of this build.
tavo_add_tests(converters_tests tavo_converters Python3::Python)
add_dependencies(converters_tests ROOT)

if(TAVO_FUZZ)
  add_subdirectory(fuzz)
endif()
