# Checks the Windows module after the build: it exports exactly its two entry
# points, and it imports only system DLLs and SDL2 (the C++ runtime, libgcc
# and winpthread are linked in).
#   cmake -DOBJDUMP=... -DDLL=... -P check_dll.cmake
execute_process(COMMAND "${OBJDUMP}" -p "${DLL}" OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
cmake_policy(SET CMP0007 NEW)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "objdump failed on ${DLL}")
endif()

string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([ \t]+\\[[ 0-9]+\\] [^\n]+\n)*)" _ "${dump}")
# Square brackets would take part in CMake's list splitting: names only.
string(REGEX REPLACE "[^\n]*\\] ([A-Za-z0-9_]+)\n" "\\1;" names "${CMAKE_MATCH_1}")
list(REMOVE_ITEM names "")
list(SORT names)
set(want luaopen_Zelvix2Native luaopen_socket_core)
list(SORT want)
if(NOT names STREQUAL want)
  message(FATAL_ERROR "exports: got '${names}', want '${want}'")
endif()

string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
list(TRANSFORM imports REPLACE "^DLL Name: " "")
set(allowed KERNEL32.dll msvcrt.dll USER32.dll SHELL32.dll WS2_32.dll ADVAPI32.dll GDI32.dll IMM32.dll
            OPENGL32.dll SDL2.dll)
foreach(dll ${imports})
  string(TOUPPER "${dll}" upper)
  set(ok FALSE)
  foreach(a ${allowed})
    string(TOUPPER "${a}" ua)
    if(upper STREQUAL ua)
      set(ok TRUE)
    endif()
  endforeach()
  if(NOT ok)
    message(FATAL_ERROR "imports ${dll}, which is neither a system DLL nor SDL2")
  endif()
endforeach()
message(STATUS "exports: ${names}; imports: ${imports}")
