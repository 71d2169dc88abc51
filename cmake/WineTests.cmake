# Windows test programs run under Wine. The x64 and x86 builds run the same suites; each
# test's name ends in the build's bitness.
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(ORVANE_ARCH x64)
else()
  set(ORVANE_ARCH x86)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/WineDeadline.cmake)
# The booted prefix inside the build tree. No test runs in it: the tree's runner
# (CMAKE_CROSSCOMPILING_EMULATOR, scripts/wine-run.sh) gives each test a fresh copy of
# its own and a display of its own, so the tests run side by side, as many at once as
# CTest is given jobs. A test may ask for a prefix of another kind, booted from this one
# by a fixture of its own (wine_prefix_KIND_boot, FIXTURES_SETUP wineKIND), whose copies
# it then gets: tests/wine/window's 144-DPI one.
set(ORVANE_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
set(ORVANE_WINE_RUN ${CMAKE_CROSSCOMPILING_EMULATOR})

add_test(NAME wine_prefix_boot_${ORVANE_ARCH}
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh boot ${ORVANE_ARCH})
add_test(NAME wine_prefix_stop_${ORVANE_ARCH} COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh stop)
set_tests_properties(wine_prefix_boot_${ORVANE_ARCH} PROPERTIES FIXTURES_SETUP wine
  ENVIRONMENT "WINEPREFIX=${ORVANE_WINEPREFIX}" TIMEOUT ${ORVANE_WINE_BACKSTOP})
set_tests_properties(wine_prefix_stop_${ORVANE_ARCH} PROPERTIES FIXTURES_CLEANUP wine
  ENVIRONMENT "WINEPREFIX=${ORVANE_WINEPREFIX}" TIMEOUT ${ORVANE_WINE_BACKSTOP})

# orvane_add_test_subdirectory(SOURCE [BINARY] [EXCLUDE_FROM_ALL]): add_subdirectory for
# the test programs and GoogleTest, compiled with -O1. They drive the tool and wait on it,
# so Release's -O3 buys them nothing, and it costs half as much again to compile: every
# make test and every reproducible release compiles them for both bitnesses. What ships
# as the product keeps Release's flags.
function(orvane_add_test_subdirectory)
  get_directory_property(options COMPILE_OPTIONS)
  add_compile_options(-O1)
  add_subdirectory(${ARGV})
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
endfunction()

# GoogleTest for mingw, built from Debian's sources.
# Its targets already mark their headers as system headers, so the SYSTEM keyword
# (CMake 3.25) is not needed and CMake 3.22 (Ubuntu 22.04) can build it.
set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
orvane_add_test_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# orvane_wine_test(TEST [PREFIX KIND] [ENV VAR=value...]): TEST runs after the boot, in
# a copy of the booted prefix (of KIND's when given), with its deadline.
function(orvane_wine_test test)
  cmake_parse_arguments(PARSE_ARGV 1 wine "" "PREFIX" "ENV")
  set(prefix ${ORVANE_WINEPREFIX})
  set(fixtures wine)
  if(wine_PREFIX)
    set(prefix ${ORVANE_WINEPREFIX}-${wine_PREFIX})
    list(APPEND fixtures wine${wine_PREFIX})
  endif()
  set_tests_properties(${test} PROPERTIES
    FIXTURES_REQUIRED "${fixtures}"
    ENVIRONMENT "WINEPREFIX=${prefix};ORVANE_TEST_SECONDS=${ORVANE_WINE_TEST_SECONDS};${wine_ENV}"
    TIMEOUT ${ORVANE_WINE_BACKSTOP})
endfunction()

# orvane_add_wine_test(NAME TARGET [SHARDS N] [ARGS ARG...] [NEEDS TARGET...]
#                      [QUICK FILTER] [KIT_ENV VAR=value...]): the test NAME_<bitness>,
# TARGET run under Wine with the given arguments. With SHARDS N (N > 1), TARGET's cases
# are dealt out by GoogleTest's sharding among the N tests NAME_<bitness>_1ofN ...
# NAME_<bitness>_NofN, which run side by side like any others.
# The same call puts the program into the check kit (tests/kit), which runs it whole on
# Windows: NEEDS are the targets whose files it needs beside it, QUICK the GoogleTest
# filter of the kit's quick run, KIT_ENV what the kit sets for it (@SCREEN_DPI@ becomes
# the screen's DPI).
function(orvane_add_wine_test name target)
  cmake_parse_arguments(PARSE_ARGV 2 wine "" "SHARDS;QUICK" "ARGS;NEEDS;KIT_ENV")
  if(wine_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "orvane_add_wine_test(${name}): unknown arguments '${wine_UNPARSED_ARGUMENTS}' "
      "(every test has a prefix of its own; SHARDS N deals a program's cases out among N tests)")
  endif()
  if(NOT wine_SHARDS)
    set(wine_SHARDS 1)
  elseif(NOT wine_SHARDS MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "orvane_add_wine_test(${name}): SHARDS must be a whole number, got '${wine_SHARDS}'")
  endif()
  if(wine_NEEDS)
    add_dependencies(${target} ${wine_NEEDS})
  endif()
  if(wine_SHARDS EQUAL 1)
    add_test(NAME ${name}_${ORVANE_ARCH} COMMAND ${target} ${wine_ARGS})
    orvane_wine_test(${name}_${ORVANE_ARCH})
  else()
    math(EXPR last "${wine_SHARDS} - 1")
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(test ${name}_${ORVANE_ARCH}_${number}of${wine_SHARDS})
      add_test(NAME ${test} COMMAND ${target} ${wine_ARGS})
      orvane_wine_test(${test} ENV GTEST_TOTAL_SHARDS=${wine_SHARDS} GTEST_SHARD_INDEX=${index})
    endforeach()
  endif()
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
