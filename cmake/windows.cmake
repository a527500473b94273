# The Windows build, cross-compiled with MinGW-w64 (see
# cmake/mingw-w64-x86_64.cmake) and run under Wine. Included by the top
# CMakeLists.txt before any target is made; quilvane_windows_player makes a
# variant's player and quilvane_windows_finish runs after every target.
#
# - Dependencies: CLI11 is the host's header-only package, GoogleTest is
#   built from the sources of Debian's googletest package, zlib is
#   libz-mingw-w64-dev. Google Benchmark stays Linux-only.
# - Every program is static (the toolchain links with -static) and gets
#   platform/win32/win32_binary_streams.cpp, so files and standard streams
#   hold bytes as on Linux.
# - The programs run under Wine through ${CMAKE_BINARY_DIR}/wine-run (the
#   emulator CMake uses for the test discovery and the tests), in a Wine
#   prefix of the build's own.

set(QUILVANE_BUILD_BENCH OFF CACHE BOOL "Build the benchmarks" FORCE)
# zlib into the programs, not zlib1.dll beside them.
set(ZLIB_USE_STATIC_LIBS ON)

# The same printf as glibc's (C99 formats: %zu, %llu, two-digit exponents),
# 64-bit file sizes from stat/fstat, the API of Windows 7 and later.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _FILE_OFFSET_BITS=64 _WIN32_WINNT=0x0601
                        NOMINMAX)
# Windows gives a thread's stack only 16-byte alignment, while GCC assumes
# 32 or 64 bytes for the spills of AVX registers; unaligned moves for every
# vector load and store keep the AVX2 and AVX-512 loops safe.
add_compile_options(-Wa,-muse-unaligned-vector-move)

set(WIN32_SYSTEM_SOURCES
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_thread.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_memory.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_exit.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_child_process.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_stop_requests.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_files.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_song_file.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_terminal.cpp)
set(WIN32_PLAYER_SOURCES
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_window.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_sound.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_dialogs.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_new_start.cpp
  ${CMAKE_SOURCE_DIR}/platform/win32/win32_clock.cpp)

# CLI11 from the host, through a folder that holds only its headers (the
# host's /usr/include must not come before the MinGW headers).
find_path(QUILVANE_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH
          NO_DEFAULT_PATH REQUIRED)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/cli11-include)
file(CREATE_LINK ${QUILVANE_CLI11_INCLUDE}/CLI ${CMAKE_BINARY_DIR}/cli11-include/CLI SYMBOLIC)
add_library(CLI11::CLI11 INTERFACE IMPORTED)
set_target_properties(CLI11::CLI11 PROPERTIES
  INTERFACE_INCLUDE_DIRECTORIES ${CMAKE_BINARY_DIR}/cli11-include)


# GoogleTest from source, static, with the build's own flags.
if(QUILVANE_BUILD_TESTS)
  set(QUILVANE_GTEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${QUILVANE_GTEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  # (GoogleTest names its targets GTest::gtest and GTest::gtest_main itself.)
endif()

# The Windows-side helpers of the tests: the player's window probe
# (tests/scripts/windows_player.sh) and a child program (the platform's
# child-process tests, the stand-in encoder of the video test). The tests of
# the POSIX platform that need signals, setenv or utimensat are not built;
# tests/platform/win32_platform_test.cpp tests the Windows operations. And the
# Linux build the scripts compare with (its renderer, player and X helper).
if(QUILVANE_BUILD_TESTS)
  add_executable(quilvane-win32-probe ${CMAKE_SOURCE_DIR}/tests/support/win32_window_probe.cpp)
  target_link_libraries(quilvane-win32-probe PRIVATE user32)
  add_executable(quilvane-win32-child ${CMAKE_SOURCE_DIR}/tests/support/win32_child.cpp)
endif()
set(QUILVANE_POSIX_ONLY_TESTS
    "/tests/platform/(child_process|platform_files|stop_requests)_test\\.cpp$")
set(QUILVANE_HOST_BUILD_DIR "" CACHE PATH
    "The Linux build whose outputs the Windows scripts compare with")

# Wine as the emulator of every program this build makes.
set(QUILVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH
    "Wine prefix for running the Windows programs")
configure_file(${CMAKE_SOURCE_DIR}/cmake/wine-run.in ${CMAKE_BINARY_DIR}/wine-run
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
               GROUP_EXECUTE WORLD_READ WORLD_EXECUTE @ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_BINARY_DIR}/wine-run)

# quilvane_windows_platform(): the players' platform over platform/win32
# (window, sound, dialogs, a new start, counter, and the system's services), one library
# for both builds.
function(quilvane_windows_platform)
  add_library(quilvane_win32 STATIC ${WIN32_PLAYER_SOURCES} $<TARGET_OBJECTS:quilvane_system>)
  target_include_directories(quilvane_win32 PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(quilvane_win32 PUBLIC user32 gdi32 winmm comdlg32 shell32 Threads::Threads)
endfunction()

# quilvane_windows_resources(): the icon and the version information of the
# four programs (packaging/windows/quilvane.rc.in through windres), the
# version from project(VERSION), the copyright line from LICENSE.
enable_language(RC)
function(quilvane_windows_resources)
  set(QUILVANE_ICON ${CMAKE_SOURCE_DIR}/assets/icons/quilvane.ico)
  file(STRINGS ${CMAKE_SOURCE_DIR}/LICENSE QUILVANE_COPYRIGHT REGEX "^Copyright " LIMIT_COUNT 1)
  foreach(STEPS 19 24)
    foreach(kind player renderer)
      if(kind STREQUAL "player")
        set(QUILVANE_PROGRAM quilvane-${STEPS})
        set(QUILVANE_DESCRIPTION "Quilvane ${STEPS}: MIDI player in ${STEPS} steps per octave")
      else()
        set(QUILVANE_PROGRAM quilvane-render-${STEPS})
        set(QUILVANE_DESCRIPTION "Quilvane ${STEPS} offline renderer")
      endif()
      if(TARGET ${QUILVANE_PROGRAM})
        set(script ${CMAKE_BINARY_DIR}/resources/${QUILVANE_PROGRAM}.rc)
        configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/quilvane.rc.in ${script} @ONLY)
        set_source_files_properties(${script} PROPERTIES OBJECT_DEPENDS ${QUILVANE_ICON})
        target_sources(${QUILVANE_PROGRAM} PRIVATE ${script})
      endif()
    endforeach()
  endforeach()
endfunction()

# Run after every target and test is made: every program of this folder gets
# the binary-streams set-up, every Windows script the Linux build's place.
function(quilvane_windows_finish)
  quilvane_windows_resources()
  quilvane_windows_release()
  # Only what the Windows tests and artifacts need: the song generators run
  # on Linux (the tests link their library).
  foreach(generator quilvane-gen-demo quilvane-gen-small-demo quilvane-gen-song)
    if(TARGET ${generator})
      set_target_properties(${generator} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  endforeach()
  get_property(targets DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/platform/win32/win32_binary_streams.cpp)
    endif()
  endforeach()
  foreach(STEPS 19 24)
    if(TARGET quilvane-tests-${STEPS})
      target_compile_definitions(quilvane-tests-${STEPS} PRIVATE
        QUILVANE_WIN32_CHILD="$<TARGET_FILE:quilvane-win32-child>")
      add_dependencies(quilvane-tests-${STEPS} quilvane-win32-child)
    endif()
  endforeach()
  get_property(tests DIRECTORY ${CMAKE_SOURCE_DIR} PROPERTY TESTS)
  foreach(test ${tests})
    if(test MATCHES "\\.script\\.windows_")
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "QUILVANE_HOST_BUILD=${QUILVANE_HOST_BUILD_DIR}")
    endif()
    # What the sound server heard is held to the sample: the player needs the
    # machine to itself, as the Linux sound-server test does.
    if(test MATCHES "\\.script\\.windows_player$")
      set_tests_properties(${test} PROPERTIES RUN_SERIAL TRUE)
    endif()
  endforeach()
endfunction()

# quilvane_windows_release(): the release artifacts in ${CMAKE_BINARY_DIR}/release:
# the NSIS installer Quilvane-VERSION-win64-setup.exe and the plain zip
# Quilvane-VERSION-win64.zip (one folder with the four programs, the demo
# song, a README.txt, the licence as LICENSE.txt and the notices of the
# others' code the programs are linked with, THIRD-PARTY-NOTICES.txt). Made
# with the build when makensis and zip are installed. Each program's linker
# map (quilvane-19.exe.map, ...) lists every piece of that code, for the
# test that the notices cover it (tests/scripts/windows_notices.sh).
set(QUILVANE_WINDOWS_DEMO ${CMAKE_SOURCE_DIR}/assets/cascade.mid CACHE FILEPATH
    "The demo song the Windows artifacts carry")
function(quilvane_windows_release)
  find_program(QUILVANE_MAKENSIS makensis)
  find_program(QUILVANE_ZIP zip)
  foreach(target quilvane-19 quilvane-24 quilvane-render-19 quilvane-render-24)
    if(NOT TARGET ${target})
      message(STATUS "Windows release artifacts: ${target} is not built, none made")
      return()
    endif()
  endforeach()
  if(NOT QUILVANE_MAKENSIS OR NOT QUILVANE_ZIP)
    message(STATUS "Windows release artifacts: makensis or zip is missing, none made")
    return()
  endif()
  foreach(target quilvane-19 quilvane-24 quilvane-render-19 quilvane-render-24)
    target_link_options(${target} PRIVATE "-Wl,-Map=$<TARGET_FILE:${target}>.map")
  endforeach()
  set(release ${CMAKE_BINARY_DIR}/release)
  set(name Quilvane-${PROJECT_VERSION}-win64)
  get_filename_component(demo_name ${QUILVANE_WINDOWS_DEMO} NAME)
  set(QUILVANE_VERSION ${PROJECT_VERSION})
  set(QUILVANE_DEMO_NAME ${demo_name})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/README.txt.in ${release}/README.txt @ONLY)
  set(licence ${release}/LICENSE.txt)
  set(notices ${CMAKE_SOURCE_DIR}/packaging/windows/THIRD-PARTY-NOTICES.txt)
  configure_file(${CMAKE_SOURCE_DIR}/LICENSE ${licence} COPYONLY)
  set(documents ${release}/README.txt ${licence} ${notices})
  set(programs $<TARGET_FILE:quilvane-19> $<TARGET_FILE:quilvane-24>
               $<TARGET_FILE:quilvane-render-19> $<TARGET_FILE:quilvane-render-24>)
  add_custom_command(
    OUTPUT ${release}/${name}-setup.exe
    COMMAND ${QUILVANE_MAKENSIS} -V2 -DVERSION=${PROJECT_VERSION} -DBUILD_DIR=${CMAKE_BINARY_DIR}
            -DDEMO=${QUILVANE_WINDOWS_DEMO} -DDEMO_NAME=${demo_name}
            -DREADME=${release}/README.txt -DLICENCE=${licence} -DNOTICES=${notices}
            -DICON=${CMAKE_SOURCE_DIR}/assets/icons/quilvane.ico
            -DOUTFILE=${release}/${name}-setup.exe
            ${CMAKE_SOURCE_DIR}/packaging/windows/quilvane.nsi
    DEPENDS ${programs} ${QUILVANE_WINDOWS_DEMO} ${documents}
            ${CMAKE_SOURCE_DIR}/assets/icons/quilvane.ico
            ${CMAKE_SOURCE_DIR}/packaging/windows/quilvane.nsi
    VERBATIM)
  add_custom_command(
    OUTPUT ${release}/${name}.zip
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${release}/${name} ${release}/${name}.zip
    COMMAND ${CMAKE_COMMAND} -E make_directory ${release}/${name}
    COMMAND ${CMAKE_COMMAND} -E copy ${programs} ${QUILVANE_WINDOWS_DEMO} ${documents}
            ${release}/${name}
    COMMAND ${QUILVANE_ZIP} -q -X -r ${name}.zip ${name}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${release}/${name}
    WORKING_DIRECTORY ${release}
    DEPENDS ${programs} ${QUILVANE_WINDOWS_DEMO} ${documents}
    VERBATIM)
  add_custom_target(windows-release ALL
                    DEPENDS ${release}/${name}-setup.exe ${release}/${name}.zip)
endfunction()
