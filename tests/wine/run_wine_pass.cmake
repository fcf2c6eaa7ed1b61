# Runs a Windows program under Wine with the pseudo-terminal's lines preloaded and logged,
# then the far side's check of the log against the image the chip must hold.
#   PROGRAM, EMULATOR, ARGS (a list; "@PORT@" stands for the loopback port), ERROR (regular
#   expression on standard error), PTY_LINES (the preloaded library), CHECKER, IMAGE, WORK.
if(NOT DEFINED ENV{TM_LOOPBACK_PORT})
  message("TM_LOOPBACK_PORT names no loopback port: skipped")
  return()
endif()
string(REPLACE "@PORT@" "$ENV{TM_LOOPBACK_PORT}" ARGS "${ARGS}")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(log ${WORK}/lines.log)
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${PTY_LINES} TM_MODEM_LINE_LOG=${log}
    ${EMULATOR} "${PROGRAM}" ${ARGS}
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
message("${output}${error}")
if(NOT status EQUAL 0 OR NOT error MATCHES "${ERROR}")
  message(FATAL_ERROR "exit status ${status}; standard error does not match: ${ERROR}")
endif()

execute_process(COMMAND ${EMULATOR} "${CHECKER}" "${log}" "${IMAGE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
message("${output}${error}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the far side refuses the pass")
endif()
