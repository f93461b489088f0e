# The graphics library, its devices (the SDL2 window, the memory device for tests) and the keyboard
# and mouse input.
find_package(SDL2 REQUIRED)
add_library(platform_graph STATIC
  ${CMAKE_CURRENT_LIST_DIR}/cp437.cc
  ${CMAKE_CURRENT_LIST_DIR}/font8x8.cc
  ${CMAKE_CURRENT_LIST_DIR}/graph.cc
  ${CMAKE_CURRENT_LIST_DIR}/graphdrivers.cc
  ${CMAKE_CURRENT_LIST_DIR}/grapherrors.cc
  ${CMAKE_CURRENT_LIST_DIR}/input.cc
  ${CMAKE_CURRENT_LIST_DIR}/memorydevice.cc
  ${CMAKE_CURRENT_LIST_DIR}/sdldevice.cc
  ${CMAKE_CURRENT_LIST_DIR}/sdlkeys.cc)
target_include_directories(platform_graph PUBLIC ${PROJECT_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(platform_graph PUBLIC platform_base PRIVATE SDL2::SDL2 Threads::Threads)
target_link_libraries(platform INTERFACE platform_graph)
