# The reduce base and the Python reducer type: class templates over the converters.
add_library(tavo_reduce_base INTERFACE)
target_include_directories(tavo_reduce_base INTERFACE ${CMAKE_SOURCE_DIR})
target_link_libraries(tavo_reduce_base INTERFACE tavo_errors tavo_converters tavo_framework
  Python3::Module)
