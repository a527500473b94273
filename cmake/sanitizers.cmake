# Sanitizer and fuzzing builds, each in a build directory of its own:
#
#   -DQUILVANE_SANITIZE=address,undefined   AddressSanitizer + UBSan (build-asan/)
#   -DQUILVANE_SANITIZE=thread              ThreadSanitizer (build-tsan/)
#   -DQUILVANE_FUZZ=ON                      libFuzzer targets fuzz-song-19/24
#                                           (clang; build-fuzz/, see scripts/fuzz;
#                                           the targets are in tests/fuzz/)
#
# The flags go on everything the build compiles and links, so the core
# libraries, the renderer, the players and the tests are all instrumented.
# Every report is fatal (-fno-sanitize-recover), so a report fails its test.
# The debug information is what the build type gives (scripts/test: line
# tables, -g1). The tests' own code is compiled without optimisation there
# (QUILVANE_TEST_COMPILE_OPTIONS): optimising the instrumented checks of
# every test is most of such a build's time, and the code under test keeps
# the build type's optimisation. The default build sets none of this.

set(QUILVANE_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as for -fsanitize= (e.g. address,undefined or thread)")
option(QUILVANE_FUZZ "Build the libFuzzer targets in tests/fuzz (clang only)" OFF)

if(QUILVANE_SANITIZE)
  set(quilvane_sanitize_flags -fsanitize=${QUILVANE_SANITIZE} -fno-sanitize-recover=all)
  # GCC's undefined-behaviour checks leave out float-to-integer overflow,
  # which clang counts among them; ask for it by name.
  if(QUILVANE_SANITIZE MATCHES "undefined" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    list(APPEND quilvane_sanitize_flags -fsanitize=float-cast-overflow)
  endif()
  add_compile_options(${quilvane_sanitize_flags} -fno-omit-frame-pointer)
  add_link_options(${quilvane_sanitize_flags})
  set(QUILVANE_TEST_COMPILE_OPTIONS -O0)
endif()

if(QUILVANE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "QUILVANE_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  # Coverage feedback for the fuzzer from all code; libFuzzer's own main is
  # linked into the fuzz targets only.
  add_compile_options(-fsanitize=fuzzer-no-link)
  # The synthesis loops compare per sample; tracing those comparisons would
  # slow every input down without telling the fuzzer anything about it.
  set_source_files_properties(
    ${CMAKE_SOURCE_DIR}/synth/synthesizer.cpp ${CMAKE_SOURCE_DIR}/synth/synth_loop_avx2.cpp
    ${CMAKE_SOURCE_DIR}/synth/synth_loop_avx512.cpp
    PROPERTIES COMPILE_OPTIONS -fno-sanitize-coverage=trace-cmp)
endif()
