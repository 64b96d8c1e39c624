// The stand-in's mmap, exported in place of the library's: it passes every
// call on to the system, except that a scenario can have the next executable
// anonymous mappings asked for at an address hint placed elsewhere, as the
// system may do when the hinted range is taken in the meantime.
// host.displaced() lists where those mappings went. Built without sanitizer
// instrumentation (see CMakeLists.txt): a sanitizer runtime maps memory
// through it before it is ready to watch instrumented code.
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"

namespace {

std::atomic<int> g_toDisplace{0};
std::mutex g_mutex;
std::vector<uintptr_t> g_displaced;

// Straight to the system: this runs for every library that maps memory,
// sanitizer runtimes included while they start up.
void* passOn(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
  return reinterpret_cast<void*>(syscall(SYS_mmap, addr, len, prot, flags, fd, off));
}

// host.displace_mappings(n): the next n executable anonymous mappings asked
// for at a hint (not fixed) are placed where the system likes instead.
int host_displace_mappings(lua_State* L) {
  lua_Integer n = luaL_checkinteger(L, 1);
  luaL_argcheck(L, n >= 0, 1, "negative count");
  g_toDisplace.store(int(n));
  return 0;
}

// host.displaced() -> the addresses the displaced mappings got, in order.
int host_displaced(lua_State* L) {
  std::vector<uintptr_t> copy;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    copy = g_displaced;
  }
  lua_createtable(L, int(copy.size()), 0);
  for (size_t i = 0; i < copy.size(); i++) {
    lua_pushnumber(L, lua_Number(copy[i]));
    lua_rawseti(L, -2, int(i + 1));
  }
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"displace_mappings", host_displace_mappings},
    {"displaced", host_displaced},
    {nullptr, nullptr},
};

HostExtension extension(kFunctions);

}  // namespace

extern "C" void* mmap(void* addr, size_t len, int prot, int flags, int fd, off_t off) {
  const bool hinted = addr && !(flags & MAP_FIXED) && (flags & MAP_ANONYMOUS) && (prot & PROT_EXEC);
  if (hinted && g_toDisplace.load() > 0 && g_toDisplace.fetch_sub(1) > 0) {
    void* p = passOn(nullptr, len, prot, flags, fd, off);
    if (p != MAP_FAILED) {
      std::lock_guard<std::mutex> lock(g_mutex);
      g_displaced.push_back(reinterpret_cast<uintptr_t>(p));
    }
    return p;
  }
  return passOn(addr, len, prot, flags, fd, off);
}
