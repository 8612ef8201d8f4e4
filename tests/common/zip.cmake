find_package(ZLIB REQUIRED)
velko_add_test(zip_reader_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zip_reader_test.cpp
  LIBS velko_common ZLIB::ZLIB)
