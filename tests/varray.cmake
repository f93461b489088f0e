# The store's tests, one binary per module, and the tests of the memory and file services it uses.
add_library(varray_fixture STATIC varray_fixture.cc)
target_link_libraries(varray_fixture PUBLIC varray GTest::gtest)

foreach(module report planner swap_format create page_cache flush)
  add_executable(varray_${module}_test varray_${module}_test.cc)
  target_link_libraries(varray_${module}_test PRIVATE varray_fixture GTest::gtest_main)
  gtest_discover_tests(varray_${module}_test TEST_PREFIX "varray_${module}.")
endforeach()

foreach(module memory file)
  add_executable(platform_${module}_test platform_${module}_test.cc)
  target_link_libraries(platform_${module}_test PRIVATE varray_fixture GTest::gtest_main)
  gtest_discover_tests(platform_${module}_test TEST_PREFIX "platform_${module}.")
endforeach()
