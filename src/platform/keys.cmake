# Key and button snapshots for the keyboard watchers.
find_package(X11 REQUIRED)
target_sources(velko_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/key_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/key_state_x11.cpp)
target_link_libraries(velko_platform PRIVATE X11::X11)
