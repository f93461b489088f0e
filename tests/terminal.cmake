# The text terminal as a display: the cell reader, the key decoder, and the lister run in tmux.
foreach(module termcells termkeys)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${module}_test.cc)
    add_executable(${module}_test ${CMAKE_CURRENT_SOURCE_DIR}/${module}_test.cc)
    target_link_libraries(${module}_test PRIVATE platform_graph GTest::gtest_main)
    gtest_discover_tests(${module}_test)
  endif()
endforeach()
