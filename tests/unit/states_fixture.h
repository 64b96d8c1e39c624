// Lua states for the registry tests: "host" states made by the module's
// interpreter that register the way a host state loading the module does,
// with a module-like table whose __gc drops the registry entry.
#pragma once

#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "LUAObject.h"
#include "ModuleParts.h"
#include "ZelvixLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

extern char* LibraryPath;  // platform.cpp: the folder that holds the module

namespace states_fixture {

// The folder the module's own states would find the test mod tree from.
inline void setModuleFolder(const std::string& folder) {
  free(LibraryPath);
  LibraryPath = strdup(folder.c_str());
}

inline int pushModuleTable(lua_State* L) {
  lua_newtable(L);
  lua_pushcfunction(L, VXRLUA_RenameLuaState);
  lua_setfield(L, -2, "renameLuaState");
  lua_newtable(L);
  VXRLUA_Register_LuaStatesInterface(L);
  lua_setfield(L, -2, "LuaStates");
  lua_newtable(L);
  lua_pushcfunction(L, VXRLUA_GC);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  return 1;
}

class HostState {
 public:
  // register: VXRLUA_NewLuaState and a global module table `z`.
  explicit HostState(bool registerIt = true) : L(luaL_newstate()) {
    luaL_openlibs(L);
    if (registerIt) {
      VXRLUA_NewLuaState(L);
      pushModuleTable(L);
      lua_setglobal(L, "z");
    }
  }
  ~HostState() { close(); }
  HostState(const HostState&) = delete;
  HostState& operator=(const HostState&) = delete;

  void close() {
    if (L) lua_close(L);
    L = nullptr;
  }
  // Runs code protected; "" or the error text. Results stay on the stack
  // (keep) or are dropped.
  std::string run(const std::string& code, bool keep = false) {
    int top = lua_gettop(L);
    int status = luaL_loadstring(L, code.c_str());
    if (status == LUA_OK) status = lua_pcall(L, 0, LUA_MULTRET, 0);
    std::string error;
    if (status != LUA_OK) {
      error = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
      lua_settop(L, top);
    } else if (!keep) {
      lua_settop(L, top);
    }
    return error;
  }
  std::string name() {
    LUARef ref = LUAObject::getRefByState(L);
    return ref.isValid() ? ref->getName() : std::string("<none>");
  }

  lua_State* L;
};

// Everything written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : original(std::cout.rdbuf(&buffer)) {}
  ~CoutCapture() { std::cout.rdbuf(original); }
  std::string text() const { return buffer.str(); }

 private:
  std::stringbuf buffer;
  std::streambuf* original;
};

// Everything written to std::cout while it lives, from any thread: every
// write goes through the buffer's lock.
class SharedCoutCapture {
 public:
  SharedCoutCapture() : original(std::cout.rdbuf(&buffer)) {}
  ~SharedCoutCapture() { std::cout.rdbuf(original); }
  std::string text() {
    std::lock_guard<std::mutex> guard(buffer.lock);
    return buffer.text;
  }

 private:
  struct Locked : std::streambuf {
    std::mutex lock;
    std::string text;
    int_type overflow(int_type c) override {
      if (c != traits_type::eof()) {
        std::lock_guard<std::mutex> guard(lock);
        text.push_back(char(c));
      }
      return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
      std::lock_guard<std::mutex> guard(lock);
      text.append(s, size_t(n));
      return n;
    }
  } buffer;
  std::streambuf* original;
};

inline bool registered(lua_State* L) {
  std::lock_guard<std::mutex> guard(LUAObject::getAllStatesMutex());
  return LUAObject::getAllStates().count(L) != 0;
}

}  // namespace states_fixture
