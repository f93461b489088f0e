# End-to-end tests: the built program in a private X server, driven by real key and mouse events.
add_executable(e2e_lister_test ${CMAKE_CURRENT_LIST_DIR}/e2e_lister_test.cc)
target_link_libraries(e2e_lister_test PRIVATE quilby_testsupport GTest::gtest_main)
target_compile_definitions(e2e_lister_test PRIVATE QUILBY_PROGRAM="$<TARGET_FILE:quilby>")
add_dependencies(e2e_lister_test quilby)
gtest_discover_tests(e2e_lister_test TEST_PREFIX "e2e_lister." PROPERTIES TIMEOUT 120)

# The built program with no display and no terminal: options and the usage line.
add_executable(e2e_options_test ${CMAKE_CURRENT_LIST_DIR}/e2e_options_test.cc)
target_link_libraries(e2e_options_test PRIVATE GTest::gtest_main)
target_compile_definitions(e2e_options_test PRIVATE QUILBY_PROGRAM="$<TARGET_FILE:quilby>"
                                                    QUILBY_VERSION="${PROJECT_VERSION}")
add_dependencies(e2e_options_test quilby)
gtest_discover_tests(e2e_options_test TEST_PREFIX "e2e_options.")
