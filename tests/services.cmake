# Tests of the console services: file search, path parts, tabs, upper-casing, the environment,
# child processes, and the text file reader.
add_executable(services_test services_test.cc)
target_link_libraries(services_test PRIVATE platform_services GTest::gtest_main)
# The search's second place is the running program's own directory: the test checks it against
# the directory the build put the test program in.
target_compile_definitions(services_test PRIVATE QUILBY_TEST_PROGRAM_DIR="$<TARGET_FILE_DIR:services_test>")
gtest_discover_tests(services_test)

add_executable(textfile_test textfile_test.cc)
target_link_libraries(textfile_test PRIVATE platform_services GTest::gtest_main)
gtest_discover_tests(textfile_test)
