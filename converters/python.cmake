# The concrete converters, the converter factory and the unwrapping of Python objects.
add_library(tavo_converters STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/DataDataConverter.h
  ${CMAKE_CURRENT_SOURCE_DIR}/PyDictDataConverter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/PyDictStringConverter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/PyObjectWrapper.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StringDataConverter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/StringJsonConverter.cpp)
target_include_directories(tavo_converters PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_converters PUBLIC tavo_converter_base tavo_framework tavo_pyroot
  Python3::Module)

# The Python converters need a live interpreter: the tests embed one.
tavo_add_tests(converters_tests tavo_converters Python3::Python)
# Handing a record to Python imports the module ROOT of this build.
if(TARGET converters_tests)
  add_dependencies(converters_tests ROOT)
endif()
