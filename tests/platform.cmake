# The graphics library, its devices and the keyboard and mouse input.
find_package(SDL2 REQUIRED)
foreach(module graph input sdlkeys)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${module}_test.cc)
    add_executable(${module}_test ${module}_test.cc)
    target_link_libraries(${module}_test PRIVATE platform_graph SDL2::SDL2 GTest::gtest_main)
    gtest_discover_tests(${module}_test)
  endif()
endforeach()

# A window that prints the codes it reads, driven by the X server tests.
add_executable(keyecho keyecho.cc)
target_link_libraries(keyecho PRIVATE platform_graph)

# Real key presses and clicks in a private X server.
if(TARGET quilby_testsupport)
  add_executable(x11_input_test x11_input_test.cc)
  target_link_libraries(x11_input_test PRIVATE quilby_testsupport GTest::gtest_main)
  target_compile_definitions(x11_input_test PRIVATE KEYECHO_PATH="$<TARGET_FILE:keyecho>")
  add_dependencies(x11_input_test keyecho)
  gtest_discover_tests(x11_input_test)
endif()
