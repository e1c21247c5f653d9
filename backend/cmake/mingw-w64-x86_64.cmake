# Windows x64 through Debian's mingw-w64, POSIX thread model (its libstdc++ has std::thread and
# std::mutex; the win32 model's has not).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(_mingw x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_mingw}-windres)
set(CMAKE_AR ${_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_mingw}-gcc-ranlib-posix CACHE FILEPATH "")

# Where the cross-built third-party libraries are installed (scripts/windows-deps).
if(NOT DEFINED ORVANE_WIN_PREFIX)
  set(ORVANE_WIN_PREFIX "$ENV{ORVANE_WIN_PREFIX}")
endif()
set(CMAKE_FIND_ROOT_PATH /usr/${_mingw} ${ORVANE_WIN_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs (and test discovery) run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
