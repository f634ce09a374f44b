# Small helpers every subsystem uses to declare its tests and fuzz targets the
# same way.

# The sanitizer runtime, for tests whose host process (the JVM, Apache httpd)
# is not itself instrumented and must preload it.
set(TW_SANITIZER_PRELOAD "")
set(TW_SANITIZER_ENV "")
if(TW_SANITIZE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
                  OUTPUT_VARIABLE _asan OUTPUT_STRIP_TRAILING_WHITESPACE)
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libubsan.so
                  OUTPUT_VARIABLE _ubsan OUTPUT_STRIP_TRAILING_WHITESPACE)
  set(TW_SANITIZER_PRELOAD "${_asan}:${_ubsan}")
  set(TW_SANITIZER_ENV
      "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1:abort_on_error=1"
      "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endif()

# tw_skip_or_fail(reason)
# For a folder that cannot build what it holds on this machine: call it where
# the folder would stop. With TW_REQUIRE_ALL on (CI, scripts/test, scripts/demo)
# it stops configuration with an error, so a missing package can never make a
# deliverable and its tests vanish from an otherwise green run; with it off it
# warns and leaves the rest of the folder out. A macro, so that its return()
# leaves the calling folder.
macro(tw_skip_or_fail reason)
  if(TW_REQUIRE_ALL)
    message(FATAL_ERROR "${reason}\n"
            "TW_REQUIRE_ALL is on: install what is missing (scripts/install-deps) "
            "or configure with -DTW_REQUIRE_ALL=OFF to build without it.")
  endif()
  message(WARNING "${reason}")
  return()
endmacro()

# A hung unit test fails instead of holding up the whole run.
set(TW_UNIT_TEST_TIMEOUT 60 CACHE STRING "Time limit of each GoogleTest case, in seconds")

# tw_add_gtest(NAME name SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS unit] [TIMEOUT s])
# One GoogleTest executable; every TEST in it becomes a CTest test with a time
# limit of TIMEOUT (default TW_UNIT_TEST_TIMEOUT) seconds.
function(tw_add_gtest)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${TW_UNIT_TEST_TIMEOUT})
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(${T_NAME} PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT}
                       DISCOVERY_TIMEOUT 60)
endfunction()

# tw_add_fuzzer(NAME fuzz_x SOURCES f.cpp LIBS lib [CORPUS dir])
# Built only with TW_FUZZ=ON (clang); registered as a test that runs the
# fuzzer for TW_FUZZ_SECONDS and fails on any crash or sanitizer report.
function(tw_add_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS" "SOURCES;LIBS" ${ARGN})
  if(NOT TW_FUZZ)
    return()
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_compile_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${F_NAME})
  set(_work ${CMAKE_BINARY_DIR}/fuzz-corpus/${F_NAME})
  file(MAKE_DIRECTORY ${_work})
  set(_seed "")
  if(F_CORPUS)
    set(_seed ${F_CORPUS})
  endif()
  add_test(NAME ${F_NAME}
           COMMAND ${F_NAME} -max_total_time=${TW_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                   -print_final_stats=1 ${_work} ${_seed})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()
