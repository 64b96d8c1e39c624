# The embedded Lua 5.2 from the fetched upstream source with the project's
# patch applied in the build tree. Two builds of it:
#   lua_module - the module's interpreter (host sentinels, host throw, writers)
#   lua_host   - the stand-in host's own interpreter
set(LUA_UPSTREAM "${ZELVIX_THIRD_PARTY}/lua5.2/src")
set(LUA_PATCH "${CMAKE_SOURCE_DIR}/patches/lua-5.2.4-embedded.patch")
set(LUA_PATCHED "${CMAKE_BINARY_DIR}/lua-5.2.4-patched")

if(NOT EXISTS "${LUA_UPSTREAM}/lua.h")
  message(FATAL_ERROR "Lua source missing in ${LUA_UPSTREAM}: run scripts/setup.sh")
endif()

file(SHA256 "${LUA_PATCH}" _lua_patch_sum)
if(NOT EXISTS "${LUA_PATCHED}/.patched-${_lua_patch_sum}")
  file(REMOVE_RECURSE "${LUA_PATCHED}")
  file(MAKE_DIRECTORY "${LUA_PATCHED}")
  file(COPY "${LUA_UPSTREAM}" DESTINATION "${LUA_PATCHED}")
  execute_process(COMMAND patch -p1 --quiet -i "${LUA_PATCH}"
                  WORKING_DIRECTORY "${LUA_PATCHED}" RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "applying ${LUA_PATCH} failed")
  endif()
  file(TOUCH "${LUA_PATCHED}/.patched-${_lua_patch_sum}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUA_PATCH}")

set(LUA_INCLUDE_DIR "${LUA_PATCHED}/src")
set(_lua_core lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes
    lparser lstate lstring ltable ltm lundump lvm lzio
    lauxlib lbaselib lbitlib lcorolib ldblib liolib lmathlib loslib lstrlib ltablib loadlib linit)
set(LUA_SOURCES)
foreach(f ${_lua_core})
  list(APPEND LUA_SOURCES "${LUA_PATCHED}/src/${f}.c")
endforeach()
# Errors are C++ exceptions: the interpreter is compiled as C++.
set_source_files_properties(${LUA_SOURCES} PROPERTIES LANGUAGE CXX)

add_library(lua_module STATIC ${LUA_SOURCES})
target_include_directories(lua_module PUBLIC "${LUA_INCLUDE_DIR}")
target_compile_definitions(lua_module PUBLIC LUA_USE_LINUX LUA_ZELVIX_MODULE LUA_COMPAT_ALL)
target_compile_options(lua_module PRIVATE -w)
set_target_properties(lua_module PROPERTIES POSITION_INDEPENDENT_CODE ON)

add_library(lua_host STATIC ${LUA_SOURCES})
target_include_directories(lua_host PUBLIC "${LUA_INCLUDE_DIR}")
target_compile_definitions(lua_host PUBLIC LUA_USE_LINUX LUA_COMPAT_ALL)
target_compile_options(lua_host PRIVATE -w ${ZELVIX_HOST_CFLAGS})
set_target_properties(lua_host PROPERTIES POSITION_INDEPENDENT_CODE OFF)
target_link_libraries(lua_host PUBLIC dl m)
