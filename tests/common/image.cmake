find_package(GIF REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(VELKO_IMAGE_TEST_LIBS REQUIRED IMPORTED_TARGET libwebp libtiff-4)
velko_add_test(image_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_test.cpp
  LIBS velko_image GIF::GIF ZLIB::ZLIB PkgConfig::VELKO_IMAGE_TEST_LIBS)
