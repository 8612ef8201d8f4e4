velko_add_test(shell_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/keyboard_watchers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/overlay_tracking_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tray_color_test.cpp
  LIBS velko_app)
