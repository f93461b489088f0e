# The store's benchmarks, each measured beside a plain baseline in the same run; the run ends with
# the ratios.
add_executable(varray_bench varray_bench.cc)
target_link_libraries(varray_bench PRIVATE varray benchmark::benchmark)
