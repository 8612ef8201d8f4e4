# Microphone input: the device seam, the PulseAudio backend and the scripted device.
pkg_check_modules(VELKO_LIBPULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
target_sources(velko_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_pulse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/audio_sim.cpp)
target_link_libraries(velko_platform PRIVATE PkgConfig::VELKO_LIBPULSE)
