# Screen capture, images for viewing and the model, input injection and
# click waiting.
target_sources(velko_desktop PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/click_through.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop_backend_choice.cpp
  ${CMAKE_CURRENT_LIST_DIR}/injection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/monitors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_capture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/view_images.cpp)
