velko_add_test(dispatcher_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatcher_test.cpp
  LIBS velko_command_rows)
