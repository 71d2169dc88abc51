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

# orvane_add_wine_test(NAME TARGET LANES LANE... [ARGS ARG...] [NEEDS TARGET...]
#                      [QUICK FILTER] [KIT_ENV VAR=value...]): the test NAME_<bitness>,
# TARGET run under Wine with the given arguments in that lane. Given N lanes, TARGET's
# cases are dealt out among them by GoogleTest's sharding, as the tests
# NAME_<bitness>_1ofN ... NAME_<bitness>_NofN, one in each lane.
# The same call puts the program into the check kit (tests/kit), which runs it whole on
# Windows: NEEDS are the targets whose files it needs beside it, QUICK the GoogleTest
# filter of the kit's quick run, KIT_ENV what the kit sets for it (@SCREEN_DPI@ becomes
# the screen's DPI).
function(orvane_add_wine_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 wine "" "QUICK" "LANES;ARGS;NEEDS;KIT_ENV")
  list(LENGTH wine_LANES shards)
  if(shards EQUAL 0)
    message(FATAL_ERROR "orvane_add_wine_test(${name}): no LANES given")
  endif()
  if(wine_NEEDS)
    add_dependencies(${target} ${wine_NEEDS})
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
  orvane_kit_program(${name}_${ORVANE_ARCH} ${target} "${wine_QUICK}" "${wine_KIT_ENV}" "${wine_ARGS}")
  orvane_kit_files(${target} ${wine_NEEDS})
endfunction()

# The check kit's list of programs, one line each, fields separated by tabs:
#   run  NAME  PROGRAM (relative to bin)  QUICK FILTER or -  ENV (VAR=value ...) or -  ARG...
#   skip NAME  REASON
# written at generation time into kit/checks.list, with kit/files.list, every file the
# programs need; see orvane_write_check_kit().
function(orvane_kit_program name target quick env args)
  get_target_property(folder ${target} RUNTIME_OUTPUT_DIRECTORY)
  if(NOT folder)
    set(folder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  endif()
  file(RELATIVE_PATH folder ${CMAKE_RUNTIME_OUTPUT_DIRECTORY} ${folder})
  if(folder)
    set(folder "${folder}/")
  endif()
  foreach(field quick env)
    if("${${field}}" STREQUAL "")
      set(${field} -)
    endif()
  endforeach()
  string(REPLACE ";" " " env "${env}")
  string(REPLACE ";" "\t" args "${args}")
  set(line "run\t${name}\t${folder}$<TARGET_FILE_NAME:${target}>\t${quick}\t${env}")
  if(NOT "${args}" STREQUAL "")
    string(APPEND line "\t${args}")
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVANE_KIT_LINES "${line}")
endfunction()

# A test of the suites that the kit cannot run on Windows, reported there as skipped
# with REASON, never passed.
function(orvane_kit_skip name reason)
  if(reason MATCHES "[;\t\n]")
    message(FATAL_ERROR "orvane_kit_skip(${name}): the reason must be one line without ';' or tabs")
  endif()
  set_property(GLOBAL APPEND PROPERTY ORVANE_KIT_LINES "skip\t${name}\t${reason}")
endfunction()

# The targets' files go into the kit, under bin/ as they lie in the build's bin.
function(orvane_kit_files)
  foreach(target IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY ORVANE_KIT_FILES "$<TARGET_FILE:${target}>")
    set_property(GLOBAL APPEND PROPERTY ORVANE_KIT_TARGETS ${target})
  endforeach()
endfunction()

function(orvane_write_check_kit)
  get_property(lines GLOBAL PROPERTY ORVANE_KIT_LINES)
  get_property(files GLOBAL PROPERTY ORVANE_KIT_FILES)
  list(REMOVE_DUPLICATES files)
  string(JOIN "\n" lines ${lines})
  string(JOIN "\n" files ${files})
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kit/checks.list CONTENT "${lines}\n")
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/kit/files.list CONTENT "${files}\n")
endfunction()
