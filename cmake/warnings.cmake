# Warnings for every target of ours, and the sanitizer switch.
add_library(velko_build_flags INTERFACE)
target_compile_options(velko_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast -Wcast-align
  -Woverloaded-virtual -Wconversion -Wsign-conversion -Wimplicit-fallthrough
  -Wno-missing-field-initializers)
if(VELKO_WERROR)
  target_compile_options(velko_build_flags INTERFACE -Werror)
endif()
if(VELKO_SANITIZE)
  target_compile_options(velko_build_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(velko_build_flags INTERFACE -fsanitize=address,undefined)
endif()

# velko_add_test(<name> SOURCES ... LIBS ... [LABELS ...]): one GoogleTest program.
function(velko_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  # Shared test helpers are included from the top of tests/.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main velko_build_flags)
  if(NOT ARG_LABELS)
    set(ARG_LABELS unit)
  endif()
  gtest_discover_tests(${name} PROPERTIES LABELS "${ARG_LABELS}" DISCOVERY_TIMEOUT 60)
endfunction()
