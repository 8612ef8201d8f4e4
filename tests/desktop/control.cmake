velko_add_test(control_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/control_test.cpp
  LIBS velko_command_rows velko_desktop velko_image)
