# Runs the stand-in on a script that must crash, shows everything it wrote,
# and fails unless the process failed and every expected text was written.
#
#   cmake -DHOST=testhost -DMOD=DIR -DSCRIPT=fault.lua -DFAULT=KIND
#         -DEXPECT="text|text..." -P expect_crash.cmake
foreach(var HOST MOD SCRIPT FAULT EXPECT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "expect_crash.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(
  COMMAND "${HOST}" --mod "${MOD}" --set "fault=${FAULT}" "${SCRIPT}"
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output
  RESULT_VARIABLE result
  TIMEOUT 50)
message("---- output of the stand-in (${FAULT}) ----\n${output}---- end, result: ${result} ----")

if("${result}" STREQUAL "0")
  message(FATAL_ERROR "the stand-in ended normally after the fault '${FAULT}'")
endif()
string(REPLACE "|" ";" expected "${EXPECT}")
foreach(text IN LISTS expected)
  string(FIND "${output}" "${text}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the output lacks \"${text}\"")
  endif()
endforeach()
