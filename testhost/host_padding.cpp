// Timing helpers for the start-up benchmark, and the scrub of the padded
// stand-in's filler code: the filler is real code from other programs and may
// hold a planted site's pattern by chance, which must not be found first.
#include <fcntl.h>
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

long pageSize() { return sysconf(_SC_PAGESIZE); }

// The padding's pages, [first, end).
uintptr_t padFirstPage() { return reinterpret_cast<uintptr_t>(testhost_pad_start) & ~uintptr_t(pageSize() - 1); }
uintptr_t padEnd() { return reinterpret_cast<uintptr_t>(testhost_pad_end); }

// The scrub reads the whole filler, which maps every page of it into the
// process; a game's code segment is mostly untouched when the module starts.
// So every page the scrub did not write is dropped again (a private file
// mapping reads it back from the file on the next touch); written pages
// would lose the scrub and stay.
void scrubPadding() {
  if (!testhost_pad_start || !testhost_pad_end) return;
  const long page = pageSize();
  const uintptr_t start = padFirstPage();
  const size_t len = size_t(padEnd() - start);
  std::vector<bool> written(len / size_t(page) + 1, false);
  mprotect(reinterpret_cast<void*>(start), len, PROT_READ | PROT_WRITE | PROT_EXEC);
  for (HostSite* s = testhost_site_table; s < testhost_site_table_end; s++) {
    uint8_t* pos = testhost_pad_start;
    while (void* hit = memmem(pos, size_t(testhost_pad_end - pos), s->address, s->length)) {
      static_cast<uint8_t*>(hit)[0] ^= 0xFF;
      written[(reinterpret_cast<uintptr_t>(hit) - start) / size_t(page)] = true;
      pos = static_cast<uint8_t*>(hit) + 1;
    }
  }
  mprotect(reinterpret_cast<void*>(start), len, PROT_READ | PROT_EXEC);
  // Only whole pages of filler: the first and last may hold other code.
  for (size_t i = 1; i + 1 < written.size(); i++) {
    const uintptr_t p = start + i * size_t(page);
    if (!written[i] && p + size_t(page) <= padEnd())
      madvise(reinterpret_cast<void*>(p), size_t(page), MADV_DONTNEED);
  }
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

// host.touch_padding(): reads one byte of every page of the filler (mapping
// them into the process) and returns the seconds that took.
int host_touch_padding(lua_State* L) {
  if (!testhost_pad_start) return luaL_error(L, "no padding in this stand-in");
  const double t0 = now();
  unsigned sum = 0;
  for (uintptr_t p = padFirstPage(); p < padEnd(); p += uintptr_t(pageSize()))
    sum += *reinterpret_cast<const volatile uint8_t*>(p < uintptr_t(testhost_pad_start) ? uintptr_t(testhost_pad_start) : p);
  const double t1 = now();
  (void)sum;
  lua_pushnumber(L, t1 - t0);
  return 1;
}

// host.mapped_padding(): the share of the filler's pages mapped into the
// process (0 to 1), from the present bits of /proc/self/pagemap.
int host_mapped_padding(lua_State* L) {
  if (!testhost_pad_start) return luaL_error(L, "no padding in this stand-in");
  const size_t page = size_t(pageSize());
  const uintptr_t start = padFirstPage();
  const size_t pages = (padEnd() - start + page - 1) / page;
  std::vector<uint64_t> entries(pages);
  int fd = open("/proc/self/pagemap", O_RDONLY);
  if (fd < 0) return luaL_error(L, "cannot read the page map");
  ssize_t got = pread(fd, entries.data(), pages * sizeof(uint64_t), off_t(start / page * sizeof(uint64_t)));
  close(fd);
  if (got != ssize_t(pages * sizeof(uint64_t))) return luaL_error(L, "short read of the page map");
  size_t n = 0;
  for (uint64_t e : entries) n += (e >> 63) & 1;
  lua_pushnumber(L, double(n) / double(pages));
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
    {"touch_padding", host_touch_padding},
    {"mapped_padding", host_mapped_padding},
    {nullptr, nullptr},
};

HostExtension extension(kFunctions, scrubPadding);
}  // namespace
