find_package(ZLIB REQUIRED)
find_package(LibArchive REQUIRED)
velko_add_test(documents_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/heading_level_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paged_loading_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/paged_rendering_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/document_reading_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/archive_listing_test.cpp
  LIBS velko_documents velko_app ZLIB::ZLIB LibArchive::LibArchive)
target_include_directories(documents_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(documents_tests PRIVATE VELKO_FIXTURES_DIR="${VELKO_FIXTURES_DIR}")

add_test(NAME velko_call_documents
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/velko_call_documents.sh $<TARGET_FILE:velko-call>)
set_tests_properties(velko_call_documents PROPERTIES LABELS integration TIMEOUT 60)
