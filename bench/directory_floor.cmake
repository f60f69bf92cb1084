# Layer: tools - what writing a run's event files into one directory costs, for
# bench/runner_bench.py.
add_executable(tavo_bench_directory_floor directory_floor.cpp)
