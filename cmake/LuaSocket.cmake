# LuaSocket's core from the fetched source, built against the module's
# interpreter. Compiled as C with unwind tables so that the interpreter's
# C++ exceptions pass through its frames.
set(LUASOCKET_SRC "${ZELVIX_THIRD_PARTY}/luasocket/src")
if(NOT EXISTS "${LUASOCKET_SRC}/luasocket.c")
  message(FATAL_ERROR "LuaSocket source missing in ${LUASOCKET_SRC}: run scripts/setup.sh")
endif()
set(_socket_core luasocket timeout buffer io auxiliar compat options inet except select tcp udp)
if(WIN32)
  list(APPEND _socket_core wsocket)
else()
  list(APPEND _socket_core usocket)
endif()
set(LUASOCKET_SOURCES)
foreach(f ${_socket_core})
  list(APPEND LUASOCKET_SOURCES "${LUASOCKET_SRC}/${f}.c")
endforeach()
add_library(luasocket_core STATIC ${LUASOCKET_SOURCES})
target_include_directories(luasocket_core PRIVATE "${LUA_INCLUDE_DIR}")
target_compile_definitions(luasocket_core PRIVATE ${ZELVIX_LUA_OS_DEFS} LUA_ZELVIX_MODULE LUA_COMPAT_ALL)
if(WIN32)
  # Windows Vista's socket calls (inet_pton, inet_ntop); luaopen_socket_core
  # keeps LuaSocket's own export mark.
  target_compile_definitions(luasocket_core PRIVATE _WIN32_WINNT=0x0600)
  target_link_libraries(luasocket_core PUBLIC ws2_32)
endif()
target_compile_options(luasocket_core PRIVATE -fexceptions -w)
set_target_properties(luasocket_core PROPERTIES POSITION_INDEPENDENT_CODE ON)
