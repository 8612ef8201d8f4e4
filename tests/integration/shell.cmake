# The program end to end on Xvfb, watched through the web engine's DevTools
# port with playwright-core from ui/node_modules. The web engine does not run
# under the sanitizers, so the optimised build runs it.
if(NOT VELKO_SANITIZE AND TARGET tarvin)
  add_test(NAME shell_end_to_end
    COMMAND node ${CMAKE_CURRENT_LIST_DIR}/shell_end_to_end.mjs $<TARGET_FILE:tarvin>)
  # Alone, so the key-hold timings are not starved by the other suites.
  set_tests_properties(shell_end_to_end PROPERTIES LABELS integration TIMEOUT 240 RUN_SERIAL TRUE)
endif()
