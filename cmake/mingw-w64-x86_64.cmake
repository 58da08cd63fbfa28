# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (posix threads,
# so std::thread and std::mutex work), linking the C and C++ runtimes
# statically: the programs then need no MinGW DLL beside them.
#
# Libraries built for Windows elsewhere (libtorrent, the Boost headers) are
# found through MIREL_WINDOWS_DEPS, a prefix taken from the environment so
# that CMake's own trial builds see it too.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MIREL_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MIREL_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MIREL_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${MIREL_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MIREL_MINGW_TRIPLE})
if(DEFINED ENV{MIREL_WINDOWS_DEPS})
  list(PREPEND CMAKE_FIND_ROOT_PATH $ENV{MIREL_WINDOWS_DEPS})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++")


# The test programs run under Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
