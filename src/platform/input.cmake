# Screen capture and input injection: the interfaces, the simulated desktop
# and the X11 backend.
find_package(X11 REQUIRED)
if(NOT X11_XTest_FOUND OR NOT X11_Xrandr_FOUND OR NOT X11_XShm_FOUND)
  message(FATAL_ERROR "capture and injection need the XTest, XRandR and XShm development files")
endif()
target_sources(velko_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/input_device.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim_desktop.cpp
  ${CMAKE_CURRENT_LIST_DIR}/x11_desktop.cpp)
target_link_libraries(velko_platform PUBLIC velko_image PRIVATE X11::X11 X11::Xext X11::Xtst X11::Xrandr)
