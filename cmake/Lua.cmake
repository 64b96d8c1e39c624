# The embedded Lua 5.2 from the fetched upstream source, patched in the build
# tree. Two interpreters, each from its own patched copy:
#   lua_module - the module's interpreter (host sentinels, host throw, writers)
#   lua_host   - the stand-in host's own interpreter, which stands in for the
#                game's: it gets only what that interpreter has, never the
#                module's patch, so that the module's changes are tested
#                against a host that does not share them
# Both start from the well-defined patch, which keeps every result and lets
# the sanitizer builds run ordinary scripts.
set(LUA_UPSTREAM "${ZELVIX_THIRD_PARTY}/lua5.2/src")
if(NOT EXISTS "${LUA_UPSTREAM}/lua.h")
  message(FATAL_ERROR "Lua source missing in ${LUA_UPSTREAM}: run scripts/setup.sh")
endif()

set(_lua_core lapi lcode lctype ldebug ldo ldump lfunc lgc llex lmem lobject lopcodes
    lparser lstate lstring ltable ltm lundump lvm lzio
    lauxlib lbaselib lbitlib lcorolib ldblib liolib lmathlib loslib lstrlib ltablib loadlib linit)

# lua_patched_tree(OUT_DIR NAME PATCH...): a copy of the upstream source in
# the build tree with the patches applied in order; redone when a patch
# changes.
function(lua_patched_tree out_dir name)
  set(dir "${CMAKE_BINARY_DIR}/${name}")
  set(sums "")
  foreach(p ${ARGN})
    file(SHA256 "${p}" s)
    string(APPEND sums "${s}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${p}")
  endforeach()
  string(SHA256 stamp "${sums}")
  if(NOT EXISTS "${dir}/.patched-${stamp}")
    file(REMOVE_RECURSE "${dir}")
    file(MAKE_DIRECTORY "${dir}")
    file(COPY "${LUA_UPSTREAM}" DESTINATION "${dir}")
    foreach(p ${ARGN})
      execute_process(COMMAND patch -p1 --quiet --no-backup-if-mismatch -i "${p}"
                      WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc)
      if(NOT rc EQUAL 0)
        message(FATAL_ERROR "applying ${p} to ${dir} failed")
      endif()
    endforeach()
    file(TOUCH "${dir}/.patched-${stamp}")
  endif()
  set(${out_dir} "${dir}/src" PARENT_SCOPE)
endfunction()

# lua_library(TARGET SRC_DIR): the interpreter and its libraries from one
# patched tree. Errors are C++ exceptions: the interpreter is compiled as C++.
function(lua_library target src_dir)
  set(sources)
  foreach(f ${_lua_core})
    list(APPEND sources "${src_dir}/${f}.c")
  endforeach()
  set_source_files_properties(${sources} PROPERTIES LANGUAGE CXX)
  add_library(${target} STATIC ${sources})
  target_include_directories(${target} PUBLIC "${src_dir}")
  target_compile_options(${target} PRIVATE -w)
endfunction()

set(_lua_patches "${CMAKE_SOURCE_DIR}/patches")
lua_patched_tree(LUA_INCLUDE_DIR lua-5.2.4-module
                 "${_lua_patches}/lua-5.2.4-well-defined.patch" "${_lua_patches}/lua-5.2.4-module.patch")
lua_patched_tree(LUA_HOST_INCLUDE_DIR lua-5.2.4-host
                 "${_lua_patches}/lua-5.2.4-well-defined.patch" "${_lua_patches}/lua-5.2.4-host.patch")

lua_library(lua_module "${LUA_INCLUDE_DIR}")
if(WIN32)
  set(ZELVIX_LUA_OS_DEFS)
else()
  set(ZELVIX_LUA_OS_DEFS LUA_USE_LINUX)
endif()
target_compile_definitions(lua_module PUBLIC ${ZELVIX_LUA_OS_DEFS} LUA_ZELVIX_MODULE LUA_COMPAT_ALL)
set_target_properties(lua_module PROPERTIES POSITION_INDEPENDENT_CODE ON)
if(WIN32)
  # Protected runs that also catch the Windows host's exceptions.
  target_sources(lua_module PRIVATE ${CMAKE_SOURCE_DIR}/src/HostExceptionBridge.S
                                    ${CMAKE_SOURCE_DIR}/src/HostExceptionBridge.cpp)
endif()

lua_library(lua_host "${LUA_HOST_INCLUDE_DIR}")
target_compile_definitions(lua_host PUBLIC ${ZELVIX_LUA_OS_DEFS} LUA_COMPAT_ALL)
if(WIN32)
  # The Windows game's interpreter raises and catches its errors as its
  # compiler's C++ exceptions; the stand-in's does the same.
  target_compile_definitions(lua_host PRIVATE LUA_MSVC_EXCEPTIONS)
  target_sources(lua_host PRIVATE ${CMAKE_SOURCE_DIR}/testhost/win/lua_msvc_eh.S
                                  ${CMAKE_SOURCE_DIR}/testhost/win/lua_msvc_eh.cpp)
endif()
if(NOT WIN32)
  target_compile_options(lua_host PRIVATE ${ZELVIX_HOST_CFLAGS})
  set_target_properties(lua_host PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_libraries(lua_host PUBLIC dl m)
endif()

# The collector-stress variants of both interpreters (ZELVIX_GC_STRESS):
# Lua's own test switch completes a whole collection, finalizers included,
# at every collector check (llimits.h, condchangemem) and an emergency one
# at every growing allocation (lmem.c). Only the interpreters are compiled
# again; the module, the stand-in and the helpers are linked from the
# tree's own objects with them (CMakeLists.txt, testhost/, tests/).
if(ZELVIX_GC_STRESS AND NOT WIN32)
  lua_library(lua_module_gcstress "${LUA_INCLUDE_DIR}")
  target_compile_definitions(lua_module_gcstress PUBLIC ${ZELVIX_LUA_OS_DEFS} LUA_ZELVIX_MODULE LUA_COMPAT_ALL
                             PRIVATE HARDMEMTESTS)
  set_target_properties(lua_module_gcstress PROPERTIES POSITION_INDEPENDENT_CODE ON)
  lua_library(lua_host_gcstress "${LUA_HOST_INCLUDE_DIR}")
  target_compile_definitions(lua_host_gcstress PUBLIC ${ZELVIX_LUA_OS_DEFS} LUA_COMPAT_ALL PRIVATE HARDMEMTESTS)
  target_compile_options(lua_host_gcstress PRIVATE ${ZELVIX_HOST_CFLAGS})
  set_target_properties(lua_host_gcstress PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_link_libraries(lua_host_gcstress PUBLIC dl m)
endif()
