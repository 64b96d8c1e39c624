// The host executable's memory as named regions, made writable around
// every patch of host code.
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
  void Protect();
  // Makes host code writable for a write of unknown extent.
  void Unprotect();
  // Makes host code writable for a write of len bytes at `at`.
  void Unprotect(const void* at, size_t len);
  bool hasOtherNativeVersions() const;
  void Dump() const;

  std::vector<region_info> regions;
  std::unordered_map<std::string, region_info> regionsByName;

 protected:
  struct EmptyTag {};
  explicit MemoryTool(EmptyTag) {}
};

int MemoryTool_Init();
void MemoryTool_Protect();
void MemoryTool_Unprotect();
// How often host code has been made writable so far.
unsigned long MemoryTool_UnprotectCount();

// One write into host code: [start, start + len). A write of unknown extent
// covers everything (start 0, len SIZE_MAX).
struct MemoryToolWrite {
  uintptr_t start;
  size_t len;
};
// The writes after the first `mark` (a count from MemoryTool_UnprotectCount),
// in order.
std::vector<MemoryToolWrite> MemoryTool_WritesSince(unsigned long mark);
