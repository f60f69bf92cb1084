# The event-display reducer and its Python extension module _ReduceCppEVExport.
# The reducer's own code calls neither Python nor a converter: only the module entry
# instantiates the Python side of its base, so the reducer needs the Python headers only.
add_library(tavo_reduce STATIC ${CMAKE_CURRENT_SOURCE_DIR}/ReduceCppEVExport.cpp)
target_include_directories(tavo_reduce PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_reduce PUBLIC tavo_event_viewer tavo_framework tavo_errors
  Python3::Module)

# No libpython here: the interpreter that imports the module provides it.
Python3_add_library(_ReduceCppEVExport MODULE WITH_SOABI
  ${CMAKE_CURRENT_SOURCE_DIR}/ReduceCppEVExportModule.cpp)
target_link_libraries(_ReduceCppEVExport PRIVATE tavo_reduce tavo_reduce_base tavo_converters
  tavo_pyroot tavo_event_viewer tavo_framework tavo_errors tavo_version)
set_target_properties(_ReduceCppEVExport PROPERTIES
  LIBRARY_OUTPUT_DIRECTORY ${TAVO_PYTHON_DIR}
  BUILD_RPATH "$<TARGET_FILE_DIR:tavo_pyroot>;$<TARGET_FILE_DIR:tavo_framework>")

# Pure C++: the reducer and its base, without an interpreter.
tavo_add_tests(reduce_tests tavo_reduce)
