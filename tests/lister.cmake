# The lister's tests: one binary per module, on the memory device, with a shared harness.
add_library(lister_harness STATIC ${CMAKE_CURRENT_LIST_DIR}/lister_fixtures/harness.cc)
target_link_libraries(lister_harness PUBLIC lister_core quilby_testsupport GTest::gtest)

foreach(module view loader commands help endings startup)
  add_executable(lister_${module}_test ${CMAKE_CURRENT_LIST_DIR}/lister_${module}_test.cc)
  target_link_libraries(lister_${module}_test PRIVATE lister_harness GTest::gtest_main)
  gtest_discover_tests(lister_${module}_test TEST_PREFIX "lister_${module}.")
endforeach()
