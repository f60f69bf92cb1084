# Layer: tools - the file-writing floors of the two output modes, for bench/export_modes.py.
add_executable(tavo_bench_write_floor write_floor.cpp)
