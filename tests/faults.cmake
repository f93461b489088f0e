# End-to-end fault tests: the built program as a child on bad files, failing swap files and bursts
# of keys, in a private X server; and the same key burst on the memory device.
add_executable(e2e_faults_test ${CMAKE_CURRENT_LIST_DIR}/e2e_faults_test.cc)
target_link_libraries(e2e_faults_test PRIVATE lister_core quilby_testsupport GTest::gtest_main)
target_compile_definitions(e2e_faults_test PRIVATE QUILBY_PROGRAM="$<TARGET_FILE:quilby>")
add_dependencies(e2e_faults_test quilby)
gtest_discover_tests(e2e_faults_test PROPERTIES TIMEOUT 300)
