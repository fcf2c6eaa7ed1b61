# Runs a Windows program under Wine with the pseudo-terminal's lines preloaded and logged,
# then the far side's check of the log against the image the chip must hold.
#   PROGRAM, EMULATOR, ARGS (a list; "@PORT@" stands for the loopback port), EXPECT (regular
#   expression on the program's output), REFUSED (the same, without the log; empty: not run),
#   PTY_LINES (the preloaded library), CHECKER, IMAGE, WORK, MUTATE (also check faulty logs).
if(NOT DEFINED ENV{TM_LOOPBACK_PORT})
  message("TM_LOOPBACK_PORT names no loopback port: skipped")
  return()
endif()
string(REPLACE "@PORT@" "$ENV{TM_LOOPBACK_PORT}" ARGS "${ARGS}")

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
set(log ${WORK}/lines.log)

# Preloaded without its log, the library changes nothing: the port is refused as before.
if(NOT REFUSED STREQUAL "")
  execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${PTY_LINES} --unset=TM_MODEM_LINE_LOG
    ${EMULATOR} "${PROGRAM}" ${ARGS}
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT error MATCHES "${REFUSED}")
    message(FATAL_ERROR "without its log, exit status ${status}:\n${output}${error}")
  endif()
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env LD_PRELOAD=${PTY_LINES} TM_MODEM_LINE_LOG=${log}
    QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME=${WORK}/config
    ${EMULATOR} "${PROGRAM}" ${ARGS}
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
message("${output}${error}")
if(NOT status EQUAL 0 OR NOT "${output}${error}" MATCHES "${EXPECT}")
  message(FATAL_ERROR "exit status ${status}; the output does not match: ${EXPECT}")
endif()

execute_process(COMMAND ${EMULATOR} "${CHECKER}" "${log}" "${IMAGE}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
message("${output}${error}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the far side refuses the pass")
endif()

# The far side must see what a faulty pass would give: the same log with one clock pulse
# lost in the middle, and cut short before its last page.
if(MUTATE)
  file(STRINGS "${log}" records)
  list(LENGTH records count)
  math(EXPR middle "${count} / 2")
  set(index ${middle})
  list(GET records ${index} record)
  while(NOT record MATCHES " BREAK 1$")
    math(EXPR index "${index} + 1")
    list(GET records ${index} record)
  endwhile()
  set(lost_clock ${records})
  list(REMOVE_AT lost_clock ${index})
  list(REMOVE_AT lost_clock ${index})
  math(EXPR cut "${count} * 9 / 10")
  list(SUBLIST records 0 ${cut} cut_short)
  foreach(mutation lost_clock cut_short)
    list(JOIN ${mutation} "\n" text)
    file(WRITE "${WORK}/${mutation}.log" "${text}\n")
    execute_process(COMMAND ${EMULATOR} "${CHECKER}" "${WORK}/${mutation}.log" "${IMAGE}"
      RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(status EQUAL 0)
      message(FATAL_ERROR "the far side takes the ${mutation} log:\n${output}${error}")
    endif()
    message("${mutation}: ${output}")
  endforeach()
endif()
