# Checks the Linux module after the build: the functions that a host's
# exception passes on its way out of a game constructor (the game-object
# hooks and what they call it through, the model constructor's hook) name
# no personality routine in their unwind information, so an unwinder of
# another C++ runtime never calls the module's; the guard's frame names the
# module's own.
#   cmake -DNM=... -DREADELF=... -DMODULE=... -P check_unwind_frames.cmake
cmake_policy(SET CMP0007 NEW)
execute_process(COMMAND "${NM}" --defined-only "${MODULE}" OUTPUT_VARIABLE symbols RESULT_VARIABLE rc1)
execute_process(COMMAND "${READELF}" --debug-dump=frames "${MODULE}" OUTPUT_VARIABLE frames RESULT_VARIABLE rc2
                ERROR_QUIET)
if(NOT rc1 EQUAL 0 OR NOT rc2 EQUAL 0)
  message(FATAL_ERROR "nm or readelf failed on ${MODULE}")
endif()

# name pattern (mangled) | whether its frame must name a personality routine
set(checks
  "_Z16CGame_CGame_Hook[A-Za-z0-9_]*|no"
  "_Z19CGame_CGameMai_Hook[A-Za-z0-9_]*|no"
  "_ZZN12_GLOBAL__N_19constructIZ16CGame_CGame_Hook[A-Za-z0-9_]*4_FUNES[A-Za-z0-9_]*|no"
  "_ZZN12_GLOBAL__N_19constructIZ19CGame_CGameMai_Hook[A-Za-z0-9_]*4_FUNES[A-Za-z0-9_]*|no"
  "_Z17xlua_unwind_guard[A-Za-z0-9_]*|no"
  "_Z51UI_ModDataProvider_Linux_Constructor_InnerCall_Hook[A-Za-z0-9_]*|no"
  "xlua_unwind_frame|yes")
set(failures "")
foreach(check ${checks})
  string(REPLACE "|" ";" fields "${check}")
  list(GET fields 0 pattern)
  list(GET fields 1 want)
  string(REGEX MATCHALL "[0-9a-f]+ [tT] ${pattern}\n" found "${symbols}")
  if(NOT found)
    string(APPEND failures "no function ${pattern}\n")
    continue()
  endif()
  foreach(line ${found})
    # Both tools write addresses as 16 hexadecimal digits.
    string(REGEX MATCH "^([0-9a-f]+) [tT] ([^\n]+)" _ "${line}")
    set(address "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    string(FIND "${frames}" " pc=${address}.." at)
    if(at LESS 9)
      string(APPEND failures "${name}: no unwind information starts at ${address}\n")
      continue()
    endif()
    math(EXPR at "${at} - 8")
    string(SUBSTRING "${frames}" ${at} 8 cie)
    string(FIND "${frames}" "\n${cie} " at)
    if(at LESS 0)
      string(APPEND failures "${name}: its common entry ${cie} not found\n")
      continue()
    endif()
    string(SUBSTRING "${frames}" ${at} 200 entry)
    if(NOT entry MATCHES "^\n${cie} [0-9a-f]+ [0-9a-f]+ CIE\n[^\n]*\n  Augmentation: +\"([a-zA-Z]*)\"")
      string(APPEND failures "${name}: ${cie} is no common entry\n")
      continue()
    endif()
    set(personality no)
    if(CMAKE_MATCH_1 MATCHES "P")
      set(personality yes)
    endif()
    if(NOT personality STREQUAL want)
      string(APPEND failures "${name}: names a personality routine: ${personality}, want ${want}\n")
    endif()
  endforeach()
endforeach()
if(failures)
  message(FATAL_ERROR "${failures}")
endif()
