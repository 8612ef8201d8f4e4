# The microphone recorder: every rule on the scripted device, then real
# recordings through a PulseAudio daemon of the test's own.
velko_add_test(recorder_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/recorder_test.cpp
  LIBS velko_desktop)

add_test(NAME recorder_pulseaudio
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/recorder_pulseaudio.sh $<TARGET_FILE:velko-call>)
set_tests_properties(recorder_pulseaudio PROPERTIES LABELS integration TIMEOUT 120 SKIP_RETURN_CODE 77)
