velko_add_test(common_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/json_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/text_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/shortcut_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp
  LIBS velko_common)
