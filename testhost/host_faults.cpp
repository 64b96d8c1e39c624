// Faults on purpose, for the tests that make sure a crash of the stand-in
// still shows its report and the output written before it.
//
//   host.fault(kind)   -- kind: "stack-overflow", "use-after-free",
//                      -- "bad-address", "signed-overflow" or "abort";
//                      -- does not return (except "signed-overflow" in a
//                      -- build without the undefined-behaviour checks)
//
// The values that make each fault come from the call at run time, so that
// the compiler cannot see the fault and replace it with something else.
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"

namespace {

// Recurses until the stack runs out; the work after the call keeps it from
// becoming a loop.
__attribute__((noinline)) int overflowStack(volatile char* previous, long limit) {
  volatile char frame[512];
  frame[0] = char(previous[0] + 1);
  if (limit == 0) return frame[0];
  int r = overflowStack(frame, limit - 1);
  frame[1] = char(r);
  return frame[1];
}

int host_fault(lua_State* L) {
  const char* kind = luaL_checkstring(L, 1);
  // 1 unless a script passes something else; the faults are built from it.
  volatile lua_Integer one = luaL_optinteger(L, 2, 1);
  if (strcmp(kind, "stack-overflow") == 0) {
    volatile char start = 0;
    lua_pushinteger(L, overflowStack(&start, -one));
  } else if (strcmp(kind, "use-after-free") == 0) {
    int* volatile stale = new int[4]();
    delete[] stale;
    lua_pushinteger(L, stale[one]);
  } else if (strcmp(kind, "bad-address") == 0) {
    volatile uintptr_t address = uintptr_t(one) * 8;
    *reinterpret_cast<volatile int*>(address) = 1;
    lua_pushnil(L);
  } else if (strcmp(kind, "signed-overflow") == 0) {
    volatile int big = INT_MAX;
    lua_pushinteger(L, big + int(one));
  } else if (strcmp(kind, "abort") == 0) {
    abort();
  } else {
    return luaL_argerror(L, 1, "unknown fault");
  }
  return 1;
}

const luaL_Reg kFaultFunctions[] = {
    {"fault", host_fault},
    {nullptr, nullptr},
};

}  // namespace

HostExtension faultExtension(kFaultFunctions);
