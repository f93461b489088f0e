# The lister: everything but main in lister_core, so that tests can run the whole program
# in-process on the memory device.
add_library(lister_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/commands.cc
  ${CMAKE_CURRENT_LIST_DIR}/endings.cc
  ${CMAKE_CURRENT_LIST_DIR}/help.cc
  ${CMAKE_CURRENT_LIST_DIR}/linetext.cc
  ${CMAKE_CURRENT_LIST_DIR}/loader.cc
  ${CMAKE_CURRENT_LIST_DIR}/options.cc
  ${CMAKE_CURRENT_LIST_DIR}/startup.cc
  ${CMAKE_CURRENT_LIST_DIR}/state.cc
  ${CMAKE_CURRENT_LIST_DIR}/view.cc)
target_include_directories(lister_core PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(lister_core PUBLIC varray platform)
target_compile_definitions(lister_core PUBLIC QUILBY_VERSION="${PROJECT_VERSION}")

add_executable(quilby ${CMAKE_CURRENT_LIST_DIR}/main.cc)
target_link_libraries(quilby PRIVATE lister_core)
set_target_properties(quilby PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
