# Layer: tools - building a web-display site from event files, against its I/O floor.
add_executable(tavo_bench_web web_site.cpp)
target_link_libraries(tavo_bench_web PRIVATE tavo_display)
target_compile_definitions(tavo_bench_web PRIVATE TAVO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
