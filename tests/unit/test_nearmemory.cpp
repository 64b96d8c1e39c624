// The free-gap search over memory map listings, the host's main code section
// and the near allocations.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "MemoryTool.h"
#include "Trampoline.h"
#include "platform.h"

namespace {

void* gapIn(const std::string& maps, uintptr_t end, size_t size) {
  return findAllocableMemoryRegionInMaps(maps.data(), maps.size(), end, size);
}

TEST(NearMemory, GapSearchOverMapsListings) {
  const char* code = "00400000-00500000 r-xp 00000000 08:01 123 /opt/host\n";
  // The walk goes past `end` up to the first line whose high end lies above it. Its gap is taken
  // even above `end`: after 0x400000 the next mapping is at 0x600000, giving 0x600000 - 0x100000 =
  // 0x500000. Gaps after that line are never used.
  const struct {
    const char* what;
    std::string maps;
    uintptr_t end;
    size_t size;
    uintptr_t expected;
  } cases[] = {
      {"gap below the code", std::string("00100000-00200000 r--p 00000000 00:00 0\n") + code, 0x400000, 0x100000, 0x300000},
      {"gap exactly the size is not used", std::string("00100000-00300000 r--p 00000000 00:00 0\n") + code, 0x400000, 0x100000, 0},
      {"one byte more is used", std::string("00100000-002fffff r--p 00000000 00:00 0\n") + code, 0x400000, 0x100000, 0x300000},
      {"the first line's gap counts from zero", code, 0x400000, 0x100000, 0x300000},
      {"the last gap below the code wins",
       std::string("00010000-00020000 r--p 0 0 0\n00030000-00100000 r--p 0 0 0\n") + code, 0x400000, 0x8000, 0x3F8000},
      {"an earlier gap when the last is too small",
       std::string("00010000-00020000 r--p 0 0 0\n00030000-003fc000 r--p 0 0 0\n") + code, 0x400000, 0x8000, 0x28000},
      {"lines after the code's mapping are not read",
       std::string("00000000-00400000 r--p 0 0 0\n") + code + "7f0000000000-7f0000100000 rw-p 0 0 0\n", 0x400000, 0x1000, 0},
      {"a mapping ending exactly at end does not stop the walk",
       "00000000-00300000 r--p 0 0 0\n00300000-00400000 r--p 0 0 0\n00600000-00700000 r--p 0 0 0\n", 0x400000, 0x100000, 0x500000},
      {"stop after the first line whose high lies above end",
       "00000000-00300000 r--p 0 0 0\n00400000-00500000 r--p 0 0 0\n00600000-00700000 r--p 0 0 0\n", 0x400000, 0x80000, 0x380000},
      {"a malformed line stops the walk",
       std::string("00000000-00100000 r--p 0 0 0\ngarbage\n00300000-00400000 r--p 0 0 0\n") + code, 0x400000, 0x1000, 0},
      {"a line without '-' stops the walk",
       std::string("00000000-00100000 r--p 0 0 0\n00200000 00300000\n") + code, 0x400000, 0x1000, 0},
      {"no gap at all", std::string("00000000-00400000 r--p 0 0 0\n") + code, 0x400000, 0x1000, 0},
      {"empty listing", "", 0x400000, 0x1000, 0},
      {"no trailing newline", "00100000-00200000 r--p 0 0 0\n00400000-00500000 r-xp", 0x400000, 0x100000, 0x300000},
      {"64-bit addresses",
       "555555554000-555555556000 r--p 0 0 0\n7ffff7fc3000-7ffff7fc7000 r--p 0 0 0\n7ffff7fc7000-7ffff7fc9000 r-xp 0 0 0\n",
       0x7ffff7fc7000, 0x100000, 0x7ffff7ec3000},
      {"upper-case hex", "00100000-00200000 r 0\n00A00000-00B00000 r 0\n", 0xA00000, 0x100000, 0x900000},
  };
  // All rows share one assertion, so c.what names the row that failed.
  for (const auto& c : cases) {
    EXPECT_EQ(gapIn(c.maps, c.end, c.size), reinterpret_cast<void*>(c.expected)) << c.what;
  }
}

TEST(NearMemory, MainCodeSectionIsTheExecutablesFirstSegment) {
  // Placeholder values that are not real results, so the checks below depend on what
  // getMainCodeSection writes.
  uint8_t* code = reinterpret_cast<uint8_t*>(1);
  size_t size = 1;
  ASSERT_EQ(getMainCodeSection(&code, &size), 0);
  ASSERT_NE(code, nullptr);
  EXPECT_GT(size, 0u);
  // The first loadable segment of an executable starts with its ELF header.
  EXPECT_EQ(memcmp(code, "\x7f" "ELF", 4), 0);
}

TEST(NearMemory, FindAllocableMemoryRegionGivesAFreeGapBelowTheCode) {
  uint8_t* code;
  size_t size;
  ASSERT_EQ(getMainCodeSection(&code, &size), 0);
  const size_t want = 0x10000;
  void* gap = findAllocableMemoryRegion(nullptr, code, want, 4096);
  ASSERT_NE(gap, nullptr);
  EXPECT_LT(reinterpret_cast<uintptr_t>(gap), reinterpret_cast<uintptr_t>(code));
  // The range really is free.
  void* p = mmap(gap, want, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  EXPECT_EQ(p, gap);
  // Only a successful mapping is released; on failure p is MAP_FAILED and nothing was mapped.
  if (p != MAP_FAILED) munmap(p, want);
}

TEST(NearMemory, AllocNearbyMemoryIsReachableAndExecutable) {
  uint8_t* code;
  size_t codesize;
  ASSERT_EQ(getMainCodeSection(&code, &codesize), 0);
  const size_t want = 0x10000;
  uint8_t* region = static_cast<uint8_t*>(allocNearbyMemory(want));
  ASSERT_NE(region, nullptr);
  EXPECT_TRUE(regionWithinReach(region, want, code, codesize));
  // mov eax, 77 ; ret
  const uint8_t fn[] = {0xB8, 77, 0, 0, 0, 0xC3};
  memcpy(region + 0x100, fn, sizeof(fn));
  EXPECT_EQ(reinterpret_cast<int (*)()>(region + 0x100)(), 77);
  // The region is released with munmap over the requested length.
  munmap(region, want);
}

TEST(NearMemory, ReachableDataBlocksAreHandedOutUnaligned) {
  uint8_t* a = static_cast<uint8_t*>(allocReachableMem(5));
  uint8_t* b = static_cast<uint8_t*>(allocReachableMem(3));
  ASSERT_NE(a, nullptr);
  // Blocks are handed out back to back with no alignment padding: the 3-byte block starts right
  // after the 5 bytes of the first.
  EXPECT_EQ(b, a + 5);
  a[0] = 1;
  b[2] = 2;
  // 8 bytes of the region are already taken, so a request for the full ReachableRegionSize cannot
  // fit and yields null.
  EXPECT_EQ(allocReachableMem(ReachableRegionSize), nullptr);
}

// The permission field of the mapping that holds p, from /proc/self/maps.
std::string rightsOf(const void* p) {
  FILE* f = fopen("/proc/self/maps", "r");
  // An empty string means the listing could not be read; it also results when no mapping holds p.
  if (!f) return "";
  char line[512];
  std::string rights;
  const uintptr_t a = reinterpret_cast<uintptr_t>(p);
  while (fgets(line, sizeof line, f)) {
    unsigned long lo, hi;
    char perms[8];
    // %7s fits the four permission letters and the terminator in perms[8]. A line matches only
    // when a lies in [lo, hi).
    if (sscanf(line, "%lx-%lx %7s", &lo, &hi, perms) == 3 && a >= lo && a < hi) {
      rights = perms;
      break;
    }
  }
  fclose(f);
  return rights;
}

struct OneRegionMap : MemoryTool {
  // Built through MemoryTool's EmptyTag constructor, so the test gives it regions by hand with
  // addRegion.
  OneRegionMap() : MemoryTool(EmptyTag{}) {}
};

TEST(NearMemory, HostCodeWriteChangesPageRightsForItsScope) {
  const size_t page = 4096;
  uint8_t* p = static_cast<uint8_t*>(mmap(nullptr, 2 * page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  // A region starting inside the first page: the range is rounded down to
  // it and reaches into the second page.
  OneRegionMap map;
  map.addRegion(p + 100, page, PROT_READ | PROT_EXEC);
  {
    HostCodeWrite write(map, p + page + 50, 1);
    // The write touches only the second page, yet both pages become rwx: the whole registered
    // region, rounded out to pages, is made writable.
    EXPECT_EQ(rightsOf(p), "rwxp");
    EXPECT_EQ(rightsOf(p + page), "rwxp");
    p[0] = 1;
    p[page + 50] = 2;
  }
  // After the scope the pages carry the region's recorded rights (read and execute), not the
  // PROT_READ they had from mmap.
  EXPECT_EQ(rightsOf(p), "r-xp");
  EXPECT_EQ(rightsOf(p + page), "r-xp");
  EXPECT_EQ(p[page + 50], 2);
  munmap(p, 2 * page);
}

// Two threads in write scopes at once: the first scope to end leaves the
// pages writable for the one still open, whose end restores them.
TEST(HostCodeWriteThreads, OnlyTheLastScopeToEndRestoresTheRights) {
  const size_t page = 4096;
  uint8_t* p = static_cast<uint8_t*>(mmap(nullptr, page, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(p, MAP_FAILED);
  OneRegionMap map;
  map.addRegion(p, page, PROT_READ | PROT_EXEC);
  // The three promises force this order: the other thread opens its scope, this thread opens its
  // own, then the other thread's scope ends while this one is still open.
  std::promise<void> opened, mineOpened, closed;
  std::thread other([&] {
    {
      HostCodeWrite write(map, p, 1);
      p[0] = 1;
      opened.set_value();
      mineOpened.get_future().wait();
    }
    closed.set_value();
  });
  opened.get_future().wait();
  {
    HostCodeWrite write(map, p + 1, 1);
    mineOpened.set_value();
    closed.get_future().wait();
    EXPECT_EQ(rightsOf(p), "rwxp") << "the other thread's end took the rights of a scope still open";
    // The write happens only if the page is still writable, so a failure reports through the
    // expectation instead of crashing.
    if (rightsOf(p) == "rwxp") p[1] = 2;
  }
  other.join();
  // The last scope to end is this thread's, and its end restores read and execute.
  EXPECT_EQ(rightsOf(p), "r-xp");
  EXPECT_EQ(p[0], 1);
  munmap(p, page);
}

// The share of the pages of [p, p + len) mapped into the process.
double mappedShare(const uint8_t* p, size_t len) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  // One 64-bit pagemap entry per virtual page; len / page rounds down, so a partial last page is
  // not counted.
  std::vector<uint64_t> entries(len / page);
  int fd = open("/proc/self/pagemap", O_RDONLY);
  if (fd < 0) return -1;
  // The entry for a virtual page sits at (address / page) * 8 in /proc/self/pagemap.
  ssize_t got = pread(fd, entries.data(), entries.size() * 8, off_t(reinterpret_cast<uintptr_t>(p) / page * 8));
  close(fd);
  // -1 reports an unreadable or short pagemap read, which the callers' checks then reject.
  if (got != ssize_t(entries.size() * 8)) return -1;
  size_t n = 0;
  // Bit 63 of an entry is set when the page is present in memory.
  for (uint64_t e : entries) n += e >> 63;
  return double(n) / double(entries.size());
}

TEST(NearMemory, MapHostPagesInMapsAnUntouchedBlockAndLeavesAMostlyMappedOne) {
  const size_t page = size_t(sysconf(_SC_PAGESIZE));
  const size_t pages = 256, len = pages * page;
  FILE* file = tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(ftruncate(fileno(file), off_t(len)), 0);
  // Untouched: every page is mapped after. Mostly mapped already (touching
  // a page may map its neighbours too): left as it was.
  for (size_t touched : {size_t(0), pages * 3 / 4}) {
    // A private, file-backed read/execute mapping of 256 pages, as a host's code would be mapped.
    auto* p = static_cast<uint8_t*>(mmap(nullptr, len, PROT_READ | PROT_EXEC, MAP_PRIVATE, fileno(file), 0));
    ASSERT_NE(p, MAP_FAILED);
    // The test is skipped when this madvise fails, since the kernel does not support populating a
    // range on request.
    if (madvise(p, page, 22 /* MADV_POPULATE_READ */) != 0) {
      munmap(p, len);
      fclose(file);
      GTEST_SKIP() << "this kernel maps no range on request";
    }
    // MADV_DONTNEED drops every page, so each pass starts with nothing mapped.
    madvise(p, len, MADV_DONTNEED);
    unsigned sum = 0;
    // The volatile read keeps each access from being optimised away. In the second pass it touches
    // 192 pages (256 * 3 / 4).
    for (size_t i = 0; i < touched; i++) sum += *reinterpret_cast<const volatile uint8_t*>(p + i * page);
    (void)sum;
    const double before = mappedShare(p, len);
    // Neighbouring pages may come in with a touched one, so a mostly mapped block only needs a
    // share of at least 0.75 but below 1.
    ASSERT_TRUE(touched ? before >= 0.75 && before < 1 : before == 0) << before;
    // Not page-aligned, as a code section need not be.
    mapHostPagesIn(p + 100, len - 100);
    EXPECT_EQ(mappedShare(p, len), touched ? before : 1.0) << touched << " pages touched before";
    munmap(p, len);
  }
  fclose(file);
}

}  // namespace
