# SPDX-License-Identifier: MIT
# 64-bit Windows with MinGW-w64. On Linux a cross build with Debian's
# MinGW-w64 (posix threads variant: g++-mingw-w64-x86-64-posix); on Windows,
# in an MSYS2 UCRT64 or MINGW64 shell, that shell's own gcc. The runtime is
# linked statically, so the .exe files run under Wine or on Windows without
# any MinGW DLL next to them.
if(CMAKE_HOST_WIN32)
  find_program(CMAKE_C_COMPILER NAMES gcc REQUIRED)
  find_program(CMAKE_CXX_COMPILER NAMES g++ REQUIRED)
  find_program(CMAKE_RC_COMPILER NAMES windres)
else()
  set(CMAKE_SYSTEM_NAME Windows)
  set(CMAKE_SYSTEM_PROCESSOR x86_64)

  set(ZARN_MINGW_TRIPLE x86_64-w64-mingw32)
  find_program(CMAKE_C_COMPILER NAMES ${ZARN_MINGW_TRIPLE}-gcc-posix REQUIRED)
  find_program(CMAKE_CXX_COMPILER NAMES ${ZARN_MINGW_TRIPLE}-g++-posix REQUIRED)
  find_program(CMAKE_RC_COMPILER NAMES ${ZARN_MINGW_TRIPLE}-windres)
  find_program(CMAKE_STRIP NAMES ${ZARN_MINGW_TRIPLE}-strip)

  set(CMAKE_FIND_ROOT_PATH /usr/${ZARN_MINGW_TRIPLE})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

  # GoogleTest for this target is built from Debian's sources (package googletest).
  set(ZARN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources to build with the project")
endif()

# -static also takes libwinpthread, which the posix variant of libstdc++ needs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
