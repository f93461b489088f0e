# The text terminal as a display: reading the screen as character cells, the terminal's key and
# mouse sequences, the device itself, and the choice between the window and the terminal.
target_sources(platform_graph PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/displaychoice.cc
  ${CMAKE_CURRENT_LIST_DIR}/termcells.cc
  ${CMAKE_CURRENT_LIST_DIR}/termdevice.cc
  ${CMAKE_CURRENT_LIST_DIR}/termkeys.cc)
