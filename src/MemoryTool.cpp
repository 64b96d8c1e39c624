// Map of the host executable's loadable segments.
#include "MemoryTool.h"

#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <iostream>

#include "platform.h"

MemoryTool* MemoryTool::instance() {
  static MemoryTool tool;
  return &tool;
}

MemoryTool* MemoryTool::init() { return instance(); }

MemoryTool::MemoryTool() { getCodeSections(); }

MemoryTool::~MemoryTool() = default;

void MemoryTool::addRegion(uint8_t* ptr, size_t len, uint32_t protection) {
  region_info region{ptr, len, protection, regionsByName.count(".text") ? ".code2" : ".text"};
  regionsByName[region.name] = region;
  regions.push_back(region);
  msglog(99, "Found Linux VXR Code Section at %p 0x%08zx", static_cast<void*>(ptr), len);
}

static int collectHostSegments(struct dl_phdr_info* info, size_t, void* data) {
  if (info->dlpi_name && info->dlpi_name[0]) return 0;  // a library, not the host executable
  auto* tool = static_cast<MemoryTool*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    tool->addRegion(reinterpret_cast<uint8_t*>(info->dlpi_addr + ph.p_vaddr), ph.p_memsz,
                    PROT_READ | PROT_WRITE | PROT_EXEC);
  }
  return 1;
}

void MemoryTool::getCodeSections() {
  std::cout << "MemoryTool::getCodeSections\n";
  dl_iterate_phdr(collectHostSegments, this);
  std::cout << "MemoryTool::getCodeSections Done\n";
  Dump();
}

const MemoryTool::region_info* MemoryTool::getRegionByName(const std::string& name) const {
  for (const auto& region : regions)
    if (region.name == name) return &region;
  return nullptr;
}

void* MemoryTool::getImageBase() const { return nullptr; }

static void setRegionProtection(const MemoryTool::region_info& region, int prot) {
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t start = reinterpret_cast<uintptr_t>(region.ptr) & ~(page - 1);
  size_t len = region.len + (reinterpret_cast<uintptr_t>(region.ptr) - start);
  mprotect(reinterpret_cast<void*>(start), len, prot);
}

void MemoryTool::Protect() {
  for (const auto& region : regions) setRegionProtection(region, static_cast<int>(region.protection));
}

// Every write into host code is bracketed by Unprotect: what was read from
// the code before the count changed may be stale.
static std::atomic<unsigned long> unprotectCount{0};

void MemoryTool::Unprotect() {
  unprotectCount.fetch_add(1, std::memory_order_relaxed);
  for (const auto& region : regions) setRegionProtection(region, PROT_READ | PROT_WRITE | PROT_EXEC);
}

bool MemoryTool::hasOtherNativeVersions() const { return false; }

void MemoryTool::Dump() const {
  std::cout << "MemoryTool::Dump\n";
  for (const auto& region : regions) {
    std::cout << "Region: >" << region.name << "< ptr:" << static_cast<const void*>(region.ptr) << " len: "
              << std::hex << region.len << " flags: " << region.protection << std::dec << "\n";
  }
}

int MemoryTool_Init() { return MemoryTool::instance()->hasOtherNativeVersions() ? 1 : 0; }
void MemoryTool_Protect() { MemoryTool::instance()->Protect(); }
void MemoryTool_Unprotect() { MemoryTool::instance()->Unprotect(); }
unsigned long MemoryTool_UnprotectCount() { return unprotectCount.load(std::memory_order_relaxed); }
