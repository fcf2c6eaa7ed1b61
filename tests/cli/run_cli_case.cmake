# Runs the command-line writer once, under the emulator when there is one, in a scratch
# working folder, and checks its exit status and output against the case's expectations.
#   PROGRAM, EMULATOR, ARGS (a list; "@PORT@" stands for the loopback port), STATUS,
#   OUTPUT and ERROR (regular expressions, empty: not checked), SETTINGS (bytes of
#   Kobrel.ini, "@PORT@" again), WORK (the scratch folder), FLASH (for the simulated board's
#   program: the image its chip must hold afterwards; empty: not checked), ENVIRONMENT
#   (a list of NAME=VALUE for the program).
if(ARGS MATCHES "@PORT@" OR SETTINGS MATCHES "@PORT@")
  if(NOT DEFINED ENV{TM_LOOPBACK_PORT})
    message("TM_LOOPBACK_PORT names no loopback port: skipped")
    return()
  endif()
  foreach(field ARGS SETTINGS OUTPUT ERROR)
    string(REPLACE "@PORT@" "$ENV{TM_LOOPBACK_PORT}" ${field} "${${field}}")
  endforeach()
endif()

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
if(DEFINED SETTINGS AND NOT SETTINGS STREQUAL "")
  file(WRITE "${WORK}/Kobrel.ini" "${SETTINGS}\r\n")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env "TM_SIM_REPORT=${WORK}/report" ${ENVIRONMENT}
    ${EMULATOR} "${PROGRAM}" ${ARGS}
  WORKING_DIRECTORY "${WORK}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE error)

set(failed FALSE)
if(NOT status STREQUAL STATUS)
  message("exit status ${status}, expected ${STATUS}")
  set(failed TRUE)
endif()
if(NOT OUTPUT STREQUAL "" AND NOT output MATCHES "${OUTPUT}")
  message("standard output does not match: ${OUTPUT}")
  set(failed TRUE)
endif()
if(NOT ERROR STREQUAL "" AND NOT error MATCHES "${ERROR}")
  message("standard error does not match: ${ERROR}")
  set(failed TRUE)
endif()
if(NOT FLASH STREQUAL "")
  file(READ "${FLASH}" expected HEX)
  string(TOUPPER "${expected}" expected)
  file(STRINGS "${WORK}/report" held REGEX "^flash=")
  if(NOT held STREQUAL "flash=${expected}")
    message("the chip does not hold ${FLASH}: ${held}")
    set(failed TRUE)
  endif()
endif()
if(failed)
  message(FATAL_ERROR "standard output:\n${output}\nstandard error:\n${error}")
endif()
