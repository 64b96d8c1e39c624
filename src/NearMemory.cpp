// Executable memory within 32-bit reach of the host code: the region that
// holds the jump stubs and the search for free memory near the host's main
// code, which the host map names. The platform bodies sit in the sections below.
#include "NearMemory.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "MemoryTool.h"
#include "platform.h"

// Two things differ per platform, and have a body in each section at the end:
// findAllocableMemoryRegion (the free-gap search, declared in NearMemory.h)
// and allocNearbyMemory (the mapping of the stub region near the code).

uint8_t* ReachableCodeMemRegionStart = nullptr;
uint8_t* ReachableCodeMemRegionPtr = nullptr;
uint8_t* ReachableMemRegionStart = nullptr;
uint8_t* ReachableMemRegionPtr = nullptr;

namespace {

// Parses a hexadecimal number at s[*pos..len); false when there is no digit.
bool parseHex(const char* s, size_t len, size_t* pos, uintptr_t* out) {
  uintptr_t v = 0;
  size_t i = *pos;
  for (; i < len; i++) {
    char c = s[i];
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    v = (v << 4) | static_cast<uintptr_t>(d);
  }
  if (i == *pos) return false;
  *pos = i;
  *out = v;
  return true;
}

}  // namespace

void* findAllocableMemoryRegionInMaps(const char* maps, size_t mapslen, uintptr_t end, size_t size) {
  uintptr_t prevhigh = 0;
  uintptr_t candidate = 0;
  size_t linestart = 0;
  while (linestart < mapslen) {
    size_t lineend = linestart;
    while (lineend < mapslen && maps[lineend] != '\n') lineend++;
    size_t pos = linestart;
    uintptr_t low, high;
    if (!parseHex(maps, lineend, &pos, &low) || pos >= lineend || maps[pos] != '-') break;
    pos++;
    if (!parseHex(maps, lineend, &pos, &high)) break;
    if (low > prevhigh && low - prevhigh > size) candidate = low - size;
    prevhigh = high;
    if (high > end) break;
    linestart = lineend + 1;
  }
  return reinterpret_cast<void*>(candidate);
}

void* allocReachableCodeMem(size_t size) {
  if (!ReachableCodeMemRegionStart) {
    uint8_t* region = static_cast<uint8_t*>(allocNearbyMemory(ReachableRegionSize, true));
    if (!region) {
      msglog(99, "allocReachableCodeMem: ReachableCodeMemRegionPtr is NULL!");
      return nullptr;
    }
    memset(region, 0x90, ReachableRegionSize);
    ReachableCodeMemRegionStart = region;
    ReachableCodeMemRegionPtr = region;
  }
  uintptr_t start = (reinterpret_cast<uintptr_t>(ReachableCodeMemRegionPtr) + 15) & ~static_cast<uintptr_t>(15);
  uintptr_t end = reinterpret_cast<uintptr_t>(ReachableCodeMemRegionStart) + ReachableRegionSize;
  if (start >= end || size >= end - start) {
    msglog(4, "allocReachableCodeMem: Not enough memory!");
    return nullptr;
  }
  // The region is mapped readable, writable and executable from the start.
  ReachableCodeMemRegionPtr = reinterpret_cast<uint8_t*>(start + size);
  return reinterpret_cast<void*>(start);
}

void* allocReachableMem(size_t size) {
  if (!ReachableMemRegionStart) {
    uint8_t* region = static_cast<uint8_t*>(allocNearbyMemory(ReachableRegionSize));
    if (!region) {
      msglog(99, "allocReachableMem: ReachableMemRegionPtr is NULL!");
      return nullptr;
    }
    ReachableMemRegionStart = region;
    ReachableMemRegionPtr = region;
  }
  uintptr_t start = reinterpret_cast<uintptr_t>(ReachableMemRegionPtr);
  uintptr_t end = reinterpret_cast<uintptr_t>(ReachableMemRegionStart) + ReachableRegionSize;
  if (size >= end - start) {
    msglog(4, "allocReachableMem: Not enough memory!");
    return nullptr;
  }
  ReachableMemRegionPtr = reinterpret_cast<uint8_t*>(start + size);
  return reinterpret_cast<void*>(start);
}

bool regionWithinReach(const void* region, size_t regionsize, const void* code, size_t codesize) {
  const uintptr_t r0 = reinterpret_cast<uintptr_t>(region), r1 = r0 + regionsize;
  const uintptr_t c0 = reinterpret_cast<uintptr_t>(code), c1 = c0 + codesize;
  // The farthest pair of addresses decides: one end of each range.
  const uintptr_t lo = r0 < c0 ? r0 : c0;
  const uintptr_t hi = r1 > c1 ? r1 : c1;
  if (hi - lo > static_cast<uintptr_t>(MaxReach32)) return false;
  // Host code below 2 GiB takes stubs as 32-bit absolute addresses too.
  if (c0 < 0x80000000u && r1 - 1 > static_cast<uintptr_t>(MaxReach32)) return false;
  return true;
}

// ---- platform bodies: Linux ------------------------------------------------------------

#ifndef _WIN32

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

const char kMapsFile[] = "/proc/self/maps";

size_t pageSize() {
  long ps = sysconf(_SC_PAGESIZE);
  return ps > 0 ? static_cast<size_t>(ps) : 4096;
}

}  // namespace

void* findAllocableMemoryRegion(void* start, void* end, size_t size, size_t pagesize) {
  size_t cap = 1024;
  char* buf = static_cast<char*>(malloc(cap + 2));
  if (!buf) {
    msglog(4, "Can't read %s, alloc failed", kMapsFile);
    return nullptr;
  }
  int fd = open(kMapsFile, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    msglog(4, "Can't open %s", kMapsFile);
    free(buf);
    return nullptr;
  }
  size_t len = 0;
  for (;;) {
    if (len == cap) {
      size_t newcap = cap + 1024;
      char* grown = static_cast<char*>(realloc(buf, newcap + 2));
      if (!grown) {
        msglog(4, "Can't read %s, realloc failed %i", kMapsFile, static_cast<int>(newcap + 2));
        free(buf);
        close(fd);
        return nullptr;
      }
      buf = grown;
      cap = newcap;
    }
    ssize_t n = read(fd, buf + len, cap - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      msglog(4, "Can't read %s: %s", kMapsFile, strerror(errno));
      free(buf);
      close(fd);
      return nullptr;
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  close(fd);
  buf[len] = '\0';
  void* result = findAllocableMemoryRegionInMaps(buf, len, reinterpret_cast<uintptr_t>(end), size);
  free(buf);
  return result;
}

void* allocNearbyMemory(size_t size, bool filledAtOnce) {
  uint8_t* code;
  size_t codesize;
  if (getMainCodeSection(&code, &codesize)) return nullptr;
  void* candidate = findAllocableMemoryRegion(nullptr, code, size, pageSize());
  if (!candidate) {
    msglog(4, "!!! findAllocableMemoryRegion failed");
    return nullptr;
  }
  void* region = mmap(candidate, size, PROT_READ | PROT_WRITE | PROT_EXEC,
                      MAP_PRIVATE | MAP_ANONYMOUS | (filledAtOnce ? MAP_POPULATE : 0), -1, 0);
  if (region == MAP_FAILED) {
    msglog(4, "!!! allocNearbyMemory failed for: %p %s", static_cast<void*>(code), strerror(errno));
    return nullptr;
  }
  // The address is only a hint: a mapping placed elsewhere would give stubs
  // that host code cannot reach.
  if (!regionWithinReach(region, size, code, codesize)) {
    msglog(4, "!!! allocNearbyMemory: %p (wanted %p) is out of 32-bit reach of the code at %p", region,
           candidate, static_cast<void*>(code));
    munmap(region, size);
    return nullptr;
  }
  return region;
}

#else  // _WIN32

#include <windows.h>

void* findAllocableMemoryRegion(void* start, void* end, size_t size, size_t granularity) {
  if (granularity == 0) granularity = 0x10000;
  const uintptr_t limit = reinterpret_cast<uintptr_t>(end);
  uintptr_t address = (reinterpret_cast<uintptr_t>(start) + granularity - 1) / granularity * granularity;
  MEMORY_BASIC_INFORMATION info;
  while (address <= limit && VirtualQuery(reinterpret_cast<void*>(address), &info, sizeof info) == sizeof info) {
    const uintptr_t regionStart = reinterpret_cast<uintptr_t>(info.BaseAddress);
    const uintptr_t regionEnd = regionStart + info.RegionSize;
    if (info.State == MEM_FREE && regionEnd > address && regionEnd - address > size) {
      void* block = VirtualAlloc(reinterpret_cast<void*>(address), size, MEM_RESERVE | MEM_COMMIT,
                                 PAGE_EXECUTE_READWRITE);
      if (!block) {
        msglog(4, "VirtualAlloc failed! 0x%08x", static_cast<unsigned>(GetLastError()));
        return nullptr;
      }
      return block;
    }
    uintptr_t next = info.RegionSize == 0 ? address + granularity
                                          : (regionEnd + granularity - 1) / granularity * granularity;
    if (next <= address) break;  // wrapped around the address space
    address = next;
  }
  msglog(4, "Can't alloc memory near main execuable code section!");
  return nullptr;
}

// Committed pages fault in on first touch here too, and nothing maps a
// private range in ahead: `filledAtOnce` changes nothing.
void* allocNearbyMemory(size_t size, bool) {
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  uint8_t* code;
  size_t codesize;
  if (getMainCodeSection(&code, &codesize)) return nullptr;
  uint8_t* from = code + codesize;
  return findAllocableMemoryRegion(from, from + 0x20000000, size, system.dwAllocationGranularity);
}

#endif  // _WIN32
