# The lister's benchmarks against the machine's floor: loading, redrawing and paging down, each
# beside its baseline in the same run; the run ends with the ratios.
add_executable(lister_bench lister_bench.cc)
target_link_libraries(lister_bench PRIVATE lister_core benchmark::benchmark)
