# Looking at HepRep files: `tavo_look COMMAND ...`, one source file per command.
file(GLOB _tavo_look_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tavo_look/*.cpp)
add_executable(tavo_look ${_tavo_look_sources})
target_link_libraries(tavo_look PRIVATE tavo_display tavo_tool_support)
