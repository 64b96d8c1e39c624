// Map of the host executable's memory: its loadable segments (Linux) or its
// sections (Windows), in the platform sections below.
#include "MemoryTool.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform.h"

#ifndef _WIN32
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

MemoryTool* MemoryTool::instance() {
  static MemoryTool tool;
  return &tool;
}

MemoryTool* MemoryTool::init() { return instance(); }

MemoryTool::MemoryTool() { getCodeSections(); }

MemoryTool::~MemoryTool() = default;

const MemoryTool::region_info* MemoryTool::getRegionByName(const std::string& name) const {
  for (const auto& region : regions)
    if (region.name == name) return &region;
  return nullptr;
}

void MemoryTool::Dump() const {
  std::cout << "MemoryTool::Dump\n";
  for (const auto& region : regions) {
    std::cout << "Region: >" << region.name << "< ptr:" << static_cast<const void*>(region.ptr) << " len: "
              << std::hex << region.len << " flags: " << region.protection << std::dec << "\n";
  }
}

// Every write into host code is bracketed by Unprotect, which notes where it
// goes: what was read from the code before may be stale there. The list
// lives until the process ends and only grows (a few entries per hook).
namespace {
std::mutex& writesMutex() {
  static auto* m = new std::mutex();
  return *m;
}
std::vector<MemoryToolWrite>& writes() {
  static auto* list = new std::vector<MemoryToolWrite>();
  return *list;
}
void noteWrite(uintptr_t start, size_t len) {
  std::lock_guard<std::mutex> guard(writesMutex());
  writes().push_back({start, len});
}
// Makes every region writable (platform bodies below).
void makeWritable(const std::vector<MemoryTool::region_info>& regions);
}  // namespace

void MemoryTool::Unprotect() {
  noteWrite(0, SIZE_MAX);
  makeWritable(regions);
}

void MemoryTool::Unprotect(const void* at, size_t len) {
  noteWrite(reinterpret_cast<uintptr_t>(at), len);
  makeWritable(regions);
}

int MemoryTool_Init() { return MemoryTool::instance()->hasOtherNativeVersions() ? 1 : 0; }
void MemoryTool_Protect() { MemoryTool::instance()->Protect(); }
void MemoryTool_Unprotect() { MemoryTool::instance()->Unprotect(); }

unsigned long MemoryTool_UnprotectCount() {
  std::lock_guard<std::mutex> guard(writesMutex());
  return static_cast<unsigned long>(writes().size());
}

std::vector<MemoryToolWrite> MemoryTool_WritesSince(unsigned long mark) {
  std::lock_guard<std::mutex> guard(writesMutex());
  const auto& all = writes();
  if (mark >= all.size()) return {};
  return std::vector<MemoryToolWrite>(all.begin() + static_cast<long>(mark), all.end());
}

// ---- platform bodies: Linux ------------------------------------------------------------

#ifndef _WIN32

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

namespace {
void makeWritable(const std::vector<MemoryTool::region_info>& regions) {
  for (const auto& region : regions) setRegionProtection(region, PROT_READ | PROT_WRITE | PROT_EXEC);
}
}  // namespace

bool MemoryTool::hasOtherNativeVersions() const { return false; }

#else  // _WIN32

#include <windows.h>
#include <psapi.h>

#include <vector>

#include "PEImage.h"

void MemoryTool::addRegion(uint8_t* ptr, size_t len, uint32_t protection) {
  region_info region{ptr, len, protection, ".text"};
  regionsByName[region.name] = region;
  regions.push_back(region);
}

void MemoryTool::getCodeSections() {
  uint8_t* base = static_cast<uint8_t*>(getImageBase());
  std::vector<PESection> sections;
  if (peLoadedSections(base, &sections) != PEResult::Ok) {
    msglog(4, "Can't find main execuable IMAGE_NT_SIGNATURE?!");
    return;
  }
  for (const PESection& section : sections) {
    region_info region{base + section.virtualAddress, section.rawSize, 0, section.name};
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(region.ptr, &info, sizeof info) != sizeof info) continue;
    region.protection = info.Protect;
    regions.push_back(region);
    regionsByName[region.name] = region;
  }
}

void* MemoryTool::getImageBase() const { return GetModuleHandleW(nullptr); }

void MemoryTool::Protect() {
  DWORD previous;
  for (const auto& region : regions) VirtualProtect(region.ptr, region.len, region.protection, &previous);
}

namespace {
void makeWritable(const std::vector<MemoryTool::region_info>& regions) {
  DWORD previous;
  for (const auto& region : regions) VirtualProtect(region.ptr, region.len, PAGE_EXECUTE_READWRITE, &previous);
}
}  // namespace

bool MemoryTool::hasOtherNativeVersions() const {
  static const wchar_t kName[] = L"Zelvix2Native.dll";
  const size_t nameLen = wcslen(kName);
  std::vector<HMODULE> modules(2048);
  DWORD needed = 0;
  if (!EnumProcessModules(GetCurrentProcess(), modules.data(), static_cast<DWORD>(modules.size() * sizeof(HMODULE)),
                          &needed))
    needed = 0;
  const size_t count = std::min<size_t>(needed / sizeof(HMODULE), modules.size());
  std::vector<std::string> found;
  for (size_t i = 0; i < count; ++i) {
    unsigned long err = 0;
    std::wstring file = platform_modulefilename(modules[i], &err);
    if (file.size() <= nameLen || file.compare(file.size() - nameLen, nameLen, kName) != 0) continue;
    std::unique_ptr<char, decltype(&free)> utf8(NTtoUTF8(file.c_str(), file.size()), &free);
    if (!utf8) continue;
    found.emplace_back(utf8.get());
  }
  if (found.size() < 2) return false;
  std::string list;
  for (const std::string& path : found) list += path + "\n\n";
  msglog(4,
         "More then one running Zelvix2 native dll found:\n\n%s\n Please uninstall/steam unsubscribe older version.",
         list.c_str());
  return true;
}

#endif  // _WIN32
