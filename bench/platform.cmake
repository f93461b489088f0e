# The platform's benchmarks: the terminal's frames against plain writes of the same text.
add_executable(platform_bench platform_bench.cc)
target_link_libraries(platform_bench PRIVATE platform_graph benchmark::benchmark)
