# What a scenario's header says about how it runs, read the same way for
# both stand-ins. The first line may read "-- testhost: OPTIONS" with the
# stand-in's command-line options; a line "-- each: CASE ..." runs the
# scenario once per case, each "@" in the options replaced by the case. A
# case may hold fields separated by ":", which "@1", "@2", ... name (so one
# word can choose a build and a dialog answer together).

# zelvix_scenario_cases(SCRIPT) sets SCENARIO_OPTIONS (the options' text)
# and SCENARIO_CASES (the cases, or "-" alone for a scenario that runs once).
function(zelvix_scenario_cases script)
  file(STRINGS ${script} first LIMIT_COUNT 1)
  set(opts "")
  if(first MATCHES "^-- testhost:(.*)$")
    set(opts "${CMAKE_MATCH_1}")
  endif()
  file(STRINGS ${script} each REGEX "^-- each: " LIMIT_COUNT 1)
  set(cases "-")
  if(each MATCHES "^-- each: (.*)$")
    separate_arguments(cases UNIX_COMMAND "${CMAKE_MATCH_1}")
  endif()
  set(SCENARIO_OPTIONS "${opts}" PARENT_SCOPE)
  set(SCENARIO_CASES "${cases}" PARENT_SCOPE)
endfunction()

# zelvix_scenario_case(PREFIX CASE) sets SCENARIO_TEST (PREFIX, or
# PREFIX.CASE with its fields joined by "_") and SCENARIO_CASE_OPTIONS (the
# options of that case as arguments) from SCENARIO_OPTIONS.
function(zelvix_scenario_case prefix case)
  set(opts "${SCENARIO_OPTIONS}")
  set(test ${prefix})
  if(NOT case STREQUAL "-")
    string(REPLACE ":" ";" fields "${case}")
    set(i 0)
    foreach(field ${fields})
      math(EXPR i "${i} + 1")
      string(REPLACE "@${i}" "${field}" opts "${opts}")
    endforeach()
    string(REPLACE "@" "${case}" opts "${opts}")
    string(REPLACE ":" "_" suffix "${case}")
    set(test ${prefix}.${suffix})
  endif()
  separate_arguments(opts UNIX_COMMAND "${opts}")
  set(SCENARIO_TEST ${test} PARENT_SCOPE)
  set(SCENARIO_CASE_OPTIONS ${opts} PARENT_SCOPE)
endfunction()
