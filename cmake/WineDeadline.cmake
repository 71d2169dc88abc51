# How long one Windows test may take: ORVANE_WINE_TEST_SECONDS where x86 runs natively,
# ORVANE_VM_TIMEOUT_FACTOR times that in the VM, where every x86 program is emulated.
# scripts/wine-run.sh holds each test to it as the test runs, from the route it runs on;
# CTest's TIMEOUT, ORVANE_WINE_BACKSTOP, is the longest that any route allows and a
# minute more, a backstop for a runner that hangs itself.
set(ORVANE_WINE_TEST_SECONDS 300)
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/wow64.sh vm-timeout-factor
  OUTPUT_VARIABLE ORVANE_VM_TIMEOUT_FACTOR OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT ORVANE_VM_TIMEOUT_FACTOR MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "scripts/wow64.sh vm-timeout-factor gave '${ORVANE_VM_TIMEOUT_FACTOR}'")
endif()
math(EXPR ORVANE_WINE_BACKSTOP "${ORVANE_WINE_TEST_SECONDS} * ${ORVANE_VM_TIMEOUT_FACTOR} + 60")
