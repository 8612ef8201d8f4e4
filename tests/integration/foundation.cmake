add_test(NAME velko_call_settings
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/velko_call_settings.sh $<TARGET_FILE:velko-call>)
set_tests_properties(velko_call_settings PROPERTIES LABELS integration TIMEOUT 60)
add_test(NAME velko_call_scenario
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/velko_call_scenario.sh $<TARGET_FILE:velko-call>)
set_tests_properties(velko_call_scenario PROPERTIES LABELS integration TIMEOUT 60)
