# Start-up, the panel windows and the tray of the program.
velko_add_test(shell_startup_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/startup_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/panels_test.cpp
  LIBS velko_shell)
