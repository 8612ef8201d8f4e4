velko_add_test(files_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/user_paths_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/path_guard_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/output_naming_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/folder_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/open_target_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/system_and_log_test.cpp
  LIBS velko_files)
target_include_directories(files_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})

# The harness end to end; the chat log lives beside the executable, so the
# script runs a copy of velko-call from a temporary folder.
add_test(NAME velko_call_files
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/velko_call_files.sh $<TARGET_FILE:velko-call>)
set_tests_properties(velko_call_files PROPERTIES LABELS integration TIMEOUT 120)
