# Cross-compiling for 64-bit Windows with Debian's MinGW-w64 (packages
# g++-mingw-w64-x86-64-posix, libz-mingw-w64-dev):
#
#   cmake -S . -B build-windows -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The "-posix" variant of the compiler uses the POSIX thread model
# (winpthreads), which std::thread, std::mutex and the rest of <thread> need.
# Every program is linked statically: the C++ and GCC runtimes and
# winpthreads go into the executable, so it needs nothing beyond the DLLs
# that come with Windows.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILVANE_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILVANE_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILVANE_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILVANE_MINGW_PREFIX}-windres)

# Headers and libraries come only from the MinGW tree, never from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${QUILVANE_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
