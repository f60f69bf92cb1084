# Layer: tools - single-event export from a JSON Lines spill stream.
add_executable(tavo_export_event tavo_export_event.cpp ExportEventOptions.h ExportEventOptions.cpp)
target_link_libraries(tavo_export_event PRIVATE tavo_event_viewer tavo_framework tavo_tool_support)
