# The test-support library: reading text back from screens and screenshots with the program's own
# font, and a private X server (Xvfb, xdotool, xwd) for tests of the real window.
add_library(quilby_testsupport STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/screentext.cc
  ${CMAKE_CURRENT_LIST_DIR}/support/xsession.cc)
target_include_directories(quilby_testsupport PUBLIC ${PROJECT_SOURCE_DIR})
# The font table lives in the graphics library.
target_link_libraries(quilby_testsupport PUBLIC platform_graph)

add_executable(support_test ${CMAKE_CURRENT_LIST_DIR}/support_test.cc)
target_link_libraries(support_test PRIVATE quilby_testsupport GTest::gtest_main)
gtest_discover_tests(support_test)
