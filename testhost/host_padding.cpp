// Timing helpers for the start-up benchmark, and the scrub of the padded
// stand-in's filler code: the filler is real code from other programs and may
// hold a planted site's pattern by chance, which must not be found first.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"

extern "C" uint8_t testhost_pad_start[] __attribute__((weak));
extern "C" uint8_t testhost_pad_end[] __attribute__((weak));

namespace {

void scrubPadding() {
  if (!testhost_pad_start || !testhost_pad_end) return;
  long page = sysconf(_SC_PAGESIZE);
  uintptr_t start = reinterpret_cast<uintptr_t>(testhost_pad_start) & ~uintptr_t(page - 1);
  size_t len = size_t(testhost_pad_end - reinterpret_cast<uint8_t*>(start));
  mprotect(reinterpret_cast<void*>(start), len, PROT_READ | PROT_WRITE | PROT_EXEC);
  for (HostSite* s = testhost_site_table; s < testhost_site_table_end; s++) {
    uint8_t* pos = testhost_pad_start;
    while (void* hit = memmem(pos, size_t(testhost_pad_end - pos), s->address, s->length)) {
      static_cast<uint8_t*>(hit)[0] ^= 0xFF;
      pos = static_cast<uint8_t*>(hit) + 1;
    }
  }
  mprotect(reinterpret_cast<void*>(start), len, PROT_READ | PROT_EXEC);
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// host.clock(): a monotonic time in seconds.
int host_clock(lua_State* L) {
  lua_pushnumber(L, now());
  return 1;
}

// host.memchr_seconds(n): the time of one memchr pass over n bytes that do
// not hold the byte searched for.
int host_memchr_seconds(lua_State* L) {
  lua_Integer n = luaL_checkinteger(L, 1);
  luaL_argcheck(L, n > 0, 1, "positive size expected");
  std::vector<uint8_t> block(size_t(n), 0);
  double t0 = now();
  const void* hit = memchr(block.data(), 1, block.size());
  double t1 = now();
  lua_pushnumber(L, hit ? -1 : t1 - t0);
  return 1;
}

// host.padding(): the size of the filler code in the first segment (0 in the plain stand-in).
int host_padding(lua_State* L) {
  lua_pushinteger(L, testhost_pad_start ? lua_Integer(testhost_pad_end - testhost_pad_start) : 0);
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"clock", host_clock},
    {"memchr_seconds", host_memchr_seconds},
    {"padding", host_padding},
    {nullptr, nullptr},
};

HostExtension extension(kFunctions, scrubPadding);
}  // namespace
