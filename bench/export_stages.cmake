find_package(benchmark REQUIRED)
# Layer: tools - stage-by-stage timing of the event export, and its file-writing floor.
add_executable(tavo_bench_export export_stages.cpp)
target_link_libraries(tavo_bench_export PRIVATE benchmark::benchmark tavo_event_viewer tavo_framework
                      PkgConfig::JSONCPP)
target_compile_definitions(tavo_bench_export PRIVATE TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
