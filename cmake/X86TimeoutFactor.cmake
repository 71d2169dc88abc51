# ORVANE_X86_TIMEOUT_FACTOR: how many times its usual deadline an x86 Windows test may
# take where this machine runs x86 programs. scripts/wow64.sh sets it for its route (more
# than 1 only in the VM, where everything is emulated); nothing else in a test changes.
execute_process(COMMAND ${CMAKE_CURRENT_LIST_DIR}/../scripts/wow64.sh timeout-factor
  OUTPUT_VARIABLE ORVANE_X86_TIMEOUT_FACTOR OUTPUT_STRIP_TRAILING_WHITESPACE
  ERROR_VARIABLE wow64_error RESULT_VARIABLE wow64_status)
if(NOT wow64_status EQUAL 0 OR NOT ORVANE_X86_TIMEOUT_FACTOR MATCHES "^[1-9][0-9]*$")
  message(FATAL_ERROR "scripts/wow64.sh timeout-factor failed: ${wow64_error}")
endif()
