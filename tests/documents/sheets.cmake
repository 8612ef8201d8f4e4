# Spreadsheets: grids, readers, analysis, review and rendering.
find_package(ZLIB REQUIRED)
velko_add_test(sheets_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/sheets/table_sources_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sheets/table_analysis_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sheets/sheet_review_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sheets/sheet_rows_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sheets/workbook_readers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sheets/xlsb_records_test.cpp
  LIBS velko_sheets ZLIB::ZLIB)
target_compile_definitions(sheets_tests PRIVATE VELKO_FIXTURES_DIR="${VELKO_FIXTURES_DIR}")

if(TARGET velko-call)
  add_test(NAME velko_call_sheets
    COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/sheets/velko_call_sheets.sh $<TARGET_FILE:velko-call> ${VELKO_FIXTURES_DIR})
  set_tests_properties(velko_call_sheets PROPERTIES LABELS integration TIMEOUT 60)
endif()
