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

# Services against real processes, Xvfb and a loopback update feed.
if(NOT VELKO_SANITIZE)
  find_package(Qt6 REQUIRED COMPONENTS Core Network)
  find_package(X11 REQUIRED)
  add_executable(framework_service_host ${framework_tests}/service_host.cpp)
  target_link_libraries(framework_service_host PRIVATE velko_framework velko_framework_test_pages Qt6::Core
                        velko_build_flags)
  velko_add_test(framework_service_tests
    SOURCES ${framework_tests}/services_test.cpp
    LIBS velko_framework velko_framework_test_pages Qt6::Core Qt6::Network X11::X11 X11::Xtst PkgConfig::SODIUM
    LABELS integration)
  target_compile_definitions(framework_service_tests PRIVATE VELKO_SERVICE_HOST="$<TARGET_FILE:framework_service_host>")
  add_dependencies(framework_service_tests framework_service_host)
  # `emit` is a method of the application handle, not Qt's macro.
  target_compile_definitions(framework_service_host PRIVATE QT_NO_KEYWORDS)
  target_compile_definitions(framework_service_tests PRIVATE QT_NO_KEYWORDS)
endif()
