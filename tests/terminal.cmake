# The text terminal as a display: the cell reader, the key decoder, and the lister run in tmux.
foreach(module termcells termkeys)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${module}_test.cc)
    add_executable(${module}_test ${CMAKE_CURRENT_SOURCE_DIR}/${module}_test.cc)
    target_link_libraries(${module}_test PRIVATE platform_graph GTest::gtest_main)
    gtest_discover_tests(${module}_test)
  endif()
endforeach()

# The program in a real terminal: a private tmux server runs it, types and reads the screen.
add_executable(terminal_e2e_test ${CMAKE_CURRENT_LIST_DIR}/terminal_e2e_test.cc)
target_link_libraries(terminal_e2e_test PRIVATE platform_graph GTest::gtest_main)
target_compile_definitions(terminal_e2e_test PRIVATE QUILBY_PROGRAM="$<TARGET_FILE:quilby>")
add_dependencies(terminal_e2e_test quilby)
gtest_discover_tests(terminal_e2e_test TEST_PREFIX "terminal_e2e." PROPERTIES TIMEOUT 120)
