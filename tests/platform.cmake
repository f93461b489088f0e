# The graphics library, its devices and the keyboard and mouse input.
foreach(module graph input sdlkeys)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${module}_test.cc)
    add_executable(${module}_test ${module}_test.cc)
    target_link_libraries(${module}_test PRIVATE platform_graph GTest::gtest_main)
    gtest_discover_tests(${module}_test)
  endif()
endforeach()

# A window that prints the codes it reads, driven by the X server tests.
add_executable(keyecho keyecho.cc)
target_link_libraries(keyecho PRIVATE platform_graph)
