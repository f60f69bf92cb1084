# Layer: tools - reading and drawing one event file, against the parser alone and a byte floor.
add_executable(tavo_bench_look look_stages.cpp)
target_link_libraries(tavo_bench_look PRIVATE benchmark::benchmark tavo_display)
