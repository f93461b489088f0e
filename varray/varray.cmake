# The virtual array store: the paged line store behind varray/varray.h.
add_library(varray STATIC
  create.cc
  flush.cc
  page_cache.cc
  planner.cc
  report.cc
  swap_file.cc
  swap_format.cc)
target_link_libraries(varray PUBLIC platform)
