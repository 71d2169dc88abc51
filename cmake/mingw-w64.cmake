# Cross-compiling for Windows with Debian's mingw-w64, for the target ORVANE_MINGW_TRIPLE
# that the preset names (x86_64-w64-mingw32 or i686-w64-mingw32). The -posix compilers
# give std::thread and std::mutex through winpthread.
if(NOT ORVANE_MINGW_TRIPLE MATCHES "^(x86_64|i686)-w64-mingw32$")
  message(FATAL_ERROR "ORVANE_MINGW_TRIPLE must be x86_64-w64-mingw32 or i686-w64-mingw32, got '${ORVANE_MINGW_TRIPLE}'")
endif()
# CMake's own compiler checks read this file again in projects of their own.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ORVANE_MINGW_TRIPLE)
set(CMAKE_SYSTEM_NAME Windows)
string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR ${ORVANE_MINGW_TRIPLE})

set(CMAKE_C_COMPILER   ${ORVANE_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORVANE_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${ORVANE_MINGW_TRIPLE}-windres)
set(CMAKE_DLLTOOL      ${ORVANE_MINGW_TRIPLE}-dlltool)

set(CMAKE_FIND_ROOT_PATH /usr/${ORVANE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)

# Every test program of the tree runs under Wine through this one runner, which CTest
# puts before the program: a fresh prefix and a display of its own for each test.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
