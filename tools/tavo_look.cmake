# Layer: tools - looking at HepRep files: `tavo_look COMMAND ...`, one source file per command.
add_executable(tavo_look
  tavo_look/main.cpp
  tavo_look/Commands.h
  tavo_look/ListCommand.cpp
  tavo_look/SvgCommand.cpp
  tavo_look/WebCommand.cpp
  tavo_look/ServeCommand.cpp
  tavo_look/LiveCommand.cpp)
target_link_libraries(tavo_look PRIVATE tavo_display tavo_http tavo_live tavo_tool_support)
