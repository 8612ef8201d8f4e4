# The X11 capture and injection backend under a private Xvfb.
find_package(X11 REQUIRED)
velko_add_test(input_xvfb_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_xvfb_test.cpp
  LIBS velko_desktop velko_platform velko_image X11::X11
  LABELS integration)
