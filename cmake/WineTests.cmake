# Windows test programs run under Wine, in a private prefix inside the build tree. The
# x64 and x86 builds run the same suites; each test's name ends in the build's bitness.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_ARCH x64)
else()
  set(ORVANE_ARCH x86)
endif()
set(ORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# Each test's deadline, longer for x86 where the machine can only emulate it.
set(ORVANE_WINE_TEST_TIMEOUT 300)
if(ORVANE_ARCH STREQUAL x86)
  include(${CMAKE_CURRENT_LIST_DIR}/X86TimeoutFactor.cmake)
  math(EXPR ORVANE_WINE_TEST_TIMEOUT "${ORVANE_WINE_TEST_TIMEOUT} * ${ORVANE_X86_TIMEOUT_FACTOR}")
endif()
set(ORVANE_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)

add_test(NAME wine_prefix_boot_${ORVANE_ARCH} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh boot ${ORVANE_ARCH})
add_test(NAME wine_prefix_stop_${ORVANE_ARCH} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh stop)
set_tests_properties(wine_prefix_boot_${ORVANE_ARCH} PROPERTIES FIXTURES_SETUP wine
  ENVIRONMENT "WINEPREFIX=${ORVANE_WINEPREFIX}" TIMEOUT ${ORVANE_WINE_TEST_TIMEOUT})
set_tests_properties(wine_prefix_stop_${ORVANE_ARCH} PROPERTIES FIXTURES_CLEANUP wine
  ENVIRONMENT "WINEPREFIX=${ORVANE_WINEPREFIX}" TIMEOUT ${ORVANE_WINE_TEST_TIMEOUT})

# GoogleTest for mingw, built from Debian's sources.
# Its targets already mark their headers as system headers, so the SYSTEM keyword
# (CMake 3.25) is not needed and CMake 3.22 (Ubuntu 22.04) can build it.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Adds the test NAME_<bitness>: TARGET run under Wine with the given arguments.
function(orvane_add_wine_test name target)
  add_test(NAME ${name}_${ORVANE_ARCH} COMMAND ${ORVANE_WINE_RUN} $<TARGET_FILE:${target}> ${ARGN})
  set_tests_properties(${name}_${ORVANE_ARCH} PROPERTIES
    FIXTURES_REQUIRED wine
    ENVIRONMENT "WINEPREFIX=${ORVANE_WINEPREFIX}"
    TIMEOUT ${ORVANE_WINE_TEST_TIMEOUT})
endfunction()
