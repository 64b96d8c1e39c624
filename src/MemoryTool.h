// The host executable's memory as named regions, and the one way host code
// is written: a HostCodeWrite scope, which makes the regions writable, notes
// where the write goes and restores the protection when it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class MemoryTool {
 public:
  struct region_info {
    uint8_t* ptr;
    size_t len;
    uint32_t protection;
    std::string name;
  };

  static MemoryTool* instance();
  static MemoryTool* init();
  MemoryTool();
  virtual ~MemoryTool();

  void getCodeSections();
  // Adds one region as the map builder does: the first is ".text", every later one ".code2".
  void addRegion(uint8_t* ptr, size_t len, uint32_t protection);
  const region_info* getRegionByName(const std::string& name) const;
  void* getImageBase() const;
  bool hasOtherNativeVersions() const;
  void Dump() const;

  std::vector<region_info> regions;
  std::unordered_map<std::string, region_info> regionsByName;

 protected:
  struct EmptyTag {};
  explicit MemoryTool(EmptyTag) {}

 private:
  friend class HostCodeWrite;
  // Gives every region its recorded protection back, after Unprotect.
  void Protect();
  // Makes every region writable.
  void Unprotect();
  // Write scopes open on this map, on any threads: the first to open makes
  // the regions writable, the last to end gives them their protection back.
  void openWrite();
  void endWrite();
  int openWrites_ = 0;
};

// One write into host code, as a scope: the map's regions are writable while
// it lives (or while any scope on the map lives, on whatever thread), and
// when the last one ends they get their recorded protection back; each
// scope's end flushes the instruction cache over its written bytes. The
// extent is noted on entry, so that what was read from the code before is
// known to be stale there even when the write stops half way.
class HostCodeWrite {
 public:
  // A write of len bytes at `at`, into the module's map.
  HostCodeWrite(const void* at, size_t len);
  // A write of unknown extent: every region may change.
  HostCodeWrite();
  // A write into the regions of another map (tests build one of their own).
  HostCodeWrite(MemoryTool& tool, const void* at, size_t len);
  ~HostCodeWrite();
  HostCodeWrite(const HostCodeWrite&) = delete;
  HostCodeWrite& operator=(const HostCodeWrite&) = delete;

 private:
  MemoryTool& tool_;
  const void* at_;
  size_t len_;
};

int MemoryTool_Init();
// The host executable's main code: its first loadable segment (Linux) or its
// ".text" section (Windows), read from the loaded image without building the
// map. 0 on success.
int getMainCodeSection(uint8_t** ptr, size_t* size);

// Maps the pages of [at, at + len) of host memory into the process in one
// request, ahead of a read of all of them: most of a game's code has never
// run, and faulting it in a few pages at a time costs several times the read
// itself. Only a hint: where the system cannot, the read faults them in.
void mapHostPagesIn(const void* at, size_t len);

// The write log, which the code index reads: how many writes into host code
// have been noted so far, and the extent of each.
struct MemoryToolWrite {
  uintptr_t start;  // a write of unknown extent covers everything: start 0,
  size_t len;       // len SIZE_MAX
};
unsigned long MemoryTool_WriteCount();
// The writes after the first `mark` (a count from MemoryTool_WriteCount), in order.
std::vector<MemoryToolWrite> MemoryTool_WritesSince(unsigned long mark);
