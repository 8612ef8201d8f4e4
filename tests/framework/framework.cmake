# Tests of the desktop framework. Plain parts run as unit tests under the
# sanitizers; everything that starts Qt, a web engine or Xvfb is labelled
# integration and runs on the optimised build only.
set(framework_tests ${CMAKE_CURRENT_LIST_DIR})

velko_add_test(framework_core_tests
  SOURCES ${framework_tests}/app_context_test.cpp ${framework_tests}/asset_table_test.cpp
          ${framework_tests}/minisign_test.cpp ${framework_tests}/desktop_entries_test.cpp
  LIBS velko_framework_core velko_framework_test_pages PkgConfig::SODIUM)
target_compile_definitions(framework_core_tests PRIVATE VELKO_FIXTURES_DIR="${VELKO_FIXTURES_DIR}")

velko_add_asset_table(velko_framework_test_pages framework_test_pages ${framework_tests}/pages)

if(NOT VELKO_SANITIZE)
  velko_add_test(framework_page_tests
    SOURCES ${framework_tests}/framework_page_test.cpp
    LIBS velko_framework velko_framework_test_pages
    LABELS integration)
endif()
