// libFuzzer target of the marshal decoder: any bytes either
// decode or raise a Lua error, and never read outside the run; whatever
// decodes must encode again, and that run must decode to as many values.
// Built by scripts/fuzz.sh (clang, AddressSanitizer and UndefinedBehaviorSanitizer).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lua-marshal/marshal.h"
#include "VXRLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

struct Input {
  const char* data;
  size_t size;
};

// A state without libraries: decoded code finds nothing to reach.
lua_State* state() {
  static lua_State* L = luaL_newstate();
  return L;
}

// Constructor tables call what they decoded; fuzzed chunks hold arbitrary
// bytecode (Lua 5.2 does not verify it), so no call is allowed to run.
void refuseCalls(lua_State* L, lua_Debug*) { luaL_error(L, "fuzz: call refused"); }

int decodeStep(lua_State* L) {
  const Input* in = static_cast<const Input*>(lua_touserdata(L, 1));
  lua_pop(L, 1);
  lua_sethook(L, refuseCalls, LUA_MASKCALL, 0);
  int n = mar_decode_append(L, in->data, in->size);
  lua_sethook(L, nullptr, 0, 0);
  return n;
}

int encodeStep(lua_State* L) {
  MarBuffer buf(L);
  lua_serialize(L, 1, buf.get());
  lua_pushlstring(L, buf.data(), buf.length());
  return 1;
}

[[noreturn]] void fail(lua_State* L, const char* what) {
  const char* msg = lua_tostring(L, -1);
  fprintf(stderr, "fuzz_marshal_decode: %s: %s\n", what, msg ? msg : "(no message)");
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lua_State* L = state();
  lua_settop(L, 0);
  Input in{reinterpret_cast<const char*>(data), size};
  lua_pushcfunction(L, decodeStep);
  lua_pushlightuserdata(L, &in);
  int status = lua_pcall(L, 1, LUA_MULTRET, 0);
  lua_sethook(L, nullptr, 0, 0);
  if (status != LUA_OK) {
    lua_settop(L, 0);
    return 0;
  }
  int n = lua_gettop(L);
  if (n == 0) return 0;

  // Encode what was decoded. Only the nesting limit may refuse it: the
  // writer may reach a shared table along a deeper path than the run did.
  lua_pushcfunction(L, encodeStep);
  lua_insert(L, 1);
  if (lua_pcall(L, n, 1, 0) != LUA_OK) {
    const char* msg = lua_tostring(L, -1);
    if (!msg || !strstr(msg, MAR_NESTING_ERROR)) fail(L, "encoding decoded values");
    lua_settop(L, 0);
    return 0;
  }
  size_t len;
  const char* again = lua_tolstring(L, 1, &len);
  Input in2{again, len};
  lua_pushcfunction(L, decodeStep);
  lua_pushlightuserdata(L, &in2);
  if (lua_pcall(L, 1, LUA_MULTRET, 0) != LUA_OK) fail(L, "decoding the encoder's run");
  if (lua_gettop(L) - 1 != n) {
    fprintf(stderr, "fuzz_marshal_decode: %d values decoded, %d after the round trip\n", n, lua_gettop(L) - 1);
    abort();
  }
  lua_settop(L, 0);
  return 0;
}
