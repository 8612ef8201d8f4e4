# The microphone recorder.
target_sources(velko_desktop PRIVATE ${CMAKE_CURRENT_LIST_DIR}/recorder.cpp)
