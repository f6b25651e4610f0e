# Cross-builds the 64-bit Windows program with MinGW-w64 (Debian's package
# g++-mingw-w64-x86-64, Fedora's mingw64-gcc-c++):
#   cmake -S . -B build-win64 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The compilers are those the environment names in MINGW_CC and MINGW_CXX,
# else Debian's of the POSIX threads model (x86_64-w64-mingw32-g++-posix),
# else those named plainly, as Fedora names them (x86_64-w64-mingw32-g++).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(mingw x86_64-w64-mingw32)
if(DEFINED ENV{MINGW_CXX})
  set(CMAKE_CXX_COMPILER $ENV{MINGW_CXX})
else()
  find_program(mingw_cxx NAMES ${mingw}-g++-posix ${mingw}-g++ REQUIRED)
  set(CMAKE_CXX_COMPILER ${mingw_cxx})
endif()
if(DEFINED ENV{MINGW_CC})
  set(CMAKE_C_COMPILER $ENV{MINGW_CC})
else()
  find_program(mingw_cc NAMES ${mingw}-gcc-posix ${mingw}-gcc)
  if(mingw_cc)
    set(CMAKE_C_COMPILER ${mingw_cc})
  endif()
endif()
set(CMAKE_RC_COMPILER ${mingw}-windres)
# Debian's sysroot, and Fedora's.
set(CMAKE_FIND_ROOT_PATH /usr/${mingw} /usr/${mingw}/sys-root/mingw)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
