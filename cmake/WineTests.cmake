# Windows test programs run under Wine, in a private prefix inside the build tree. The
# x64 and x86 builds run the same suites; each test's name ends in the build's bitness.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_ARCH x64)
else()
  set(ORVANE_ARCH x86)
endif()
set(ORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# The tests wait mostly on the tool's own timers, so they run side by side in lanes: each
# lane a copy of the booted prefix, made afresh each run, and its tests one after another
# (its RESOURCE_LOCK), each on a display of its own (wine-run.sh). A test is given its
# lane where it is added; a program given several lanes has its cases dealt out among
# them. The suites' test presets run one test per lane at a time.
set(ORVANE_WINE_LANES 1 2 3 4 144dpi)
if(ORVANE_ARCH STREQUAL x86)
  # The x86 package's installer check (tests/e2e) changes its prefix for good.
  list(APPEND ORVANE_WINE_LANES installer)
endif()
set(ORVANE_WINE_LANE_PREFIXES "")
foreach(lane IN LISTS ORVANE_WINE_LANES)
  list(APPEND ORVANE_WINE_LANE_PREFIXES ${ORVANE_WINEPREFIX}-${lane})
endforeach()
# Each test's deadline, longer for x86 where the machine can only emulate it.
set(ORVANE_WINE_TEST_TIMEOUT 300)
if(ORVANE_ARCH STREQUAL x86)
  include(${CMAKE_CURRENT_LIST_DIR}/X86TimeoutFactor.cmake)
  math(EXPR ORVANE_WINE_TEST_TIMEOUT "${ORVANE_WINE_TEST_TIMEOUT} * ${ORVANE_X86_TIMEOUT_FACTOR}")
endif()
set(ORVANE_WINE_RUN ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)

add_test(NAME wine_prefix_boot_${ORVANE_ARCH}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-display.sh ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh boot ${ORVANE_ARCH} ${ORVANE_WINE_LANE_PREFIXES})
add_test(NAME wine_prefix_stop_${ORVANE_ARCH}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh stop ${ORVANE_WINEPREFIX} ${ORVANE_WINE_LANE_PREFIXES})
set_tests_properties(wine_prefix_boot_${ORVANE_ARCH} PROPERTIES FIXTURES_SETUP wine
  ENVIRONMENT "WINEPREFIX=${ORVANE_WINEPREFIX}" TIMEOUT ${ORVANE_WINE_TEST_TIMEOUT})
set_tests_properties(wine_prefix_stop_${ORVANE_ARCH} PROPERTIES FIXTURES_CLEANUP wine
  ENVIRONMENT "WINEPREFIX=${ORVANE_WINEPREFIX}" TIMEOUT ${ORVANE_WINE_TEST_TIMEOUT})

# GoogleTest for mingw, built from Debian's sources.
# Its targets already mark their headers as system headers, so the SYSTEM keyword
# (CMake 3.25) is not needed and CMake 3.22 (Ubuntu 22.04) can build it.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# orvane_wine_lane(TEST LANE [VAR=value...]): TEST runs in LANE's prefix, after the boot
# and never beside another test of that lane.
function(orvane_wine_lane test lane)
  set_tests_properties(${test} PROPERTIES
    FIXTURES_REQUIRED wine
    RESOURCE_LOCK wine_lane_${lane}
    ENVIRONMENT "WINEPREFIX=${ORVANE_WINEPREFIX}-${lane};${ARGN}"
    TIMEOUT ${ORVANE_WINE_TEST_TIMEOUT})
endfunction()

# orvane_add_wine_test(NAME TARGET LANES LANE... [ARGS ARG...]): the test NAME_<bitness>,
# TARGET run under Wine with the given arguments in that lane. Given N lanes, TARGET's
# cases are dealt out among them by GoogleTest's sharding, as the tests
# NAME_<bitness>_1ofN ... NAME_<bitness>_NofN, one in each lane.
function(orvane_add_wine_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 wine "" "" "LANES;ARGS")
  list(LENGTH wine_LANES shards)
  if(shards EQUAL 0)
    message(FATAL_ERROR "orvane_add_wine_test(${name}): no LANES given")
  endif()
  set(index 0)
  foreach(lane IN LISTS wine_LANES)
    if(shards EQUAL 1)
      set(test ${name}_${ORVANE_ARCH})
      set(shard "")
    else()
      math(EXPR number "${index} + 1")
      set(test ${name}_${ORVANE_ARCH}_${number}of${shards})
      set(shard "GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
    endif()
    add_test(NAME ${test} COMMAND ${ORVANE_WINE_RUN} $<TARGET_FILE:${target}> ${wine_ARGS})
    orvane_wine_lane(${test} ${lane} ${shard})
    math(EXPR index "${index} + 1")
  endforeach()
endfunction()
