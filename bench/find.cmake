# Find against the machine's floor: a search through the whole store for a text that is in no
# line, beside the same case-folding scan over one flat array of the lines.
add_executable(find_bench find_bench.cc)
target_link_libraries(find_bench PRIVATE lister_core benchmark::benchmark)
