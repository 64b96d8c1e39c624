// Map of the host executable's memory: its loadable segments (Linux) or its
// sections (Windows), and the scope every write into host code runs in.
#include "MemoryTool.h"

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <vector>

#include "platform.h"

// ---- platform primitives (bodies in the sections at the end) ---------------------------

namespace {
// The host executable's regions as the loaded image lists them, named as the
// map names them; false when the image cannot be read.
bool readHostRegions(std::vector<MemoryTool::region_info>* out);
// The region of the host's main code among them.
const MemoryTool::region_info* mainCodeOf(const std::vector<MemoryTool::region_info>& regions);
// Gives the pages holding [at, at + len) the protection `rights`.
void setRights(const void* at, size_t len, uint32_t rights);
// The protection under which host code can be written.
uint32_t writableRights();
// Makes freshly written code visible to instruction fetch.
void flushCode(const void* at, size_t len);
}  // namespace

// ---- the map ---------------------------------------------------------------------------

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

void MemoryTool::Protect() {
  // Every caller made the regions writable first: one recorded as writable
  // (every Linux segment) still has those rights, and giving them again
  // would only be one more system call per region and write.
  const uint32_t writable = writableRights();
  for (const auto& region : regions)
    if (region.protection != writable) setRights(region.ptr, region.len, region.protection);
}

void MemoryTool::Unprotect() {
  const uint32_t writable = writableRights();
  for (const auto& region : regions) setRights(region.ptr, region.len, writable);
}

int MemoryTool_Init() { return MemoryTool::instance()->hasOtherNativeVersions() ? 1 : 0; }

int getMainCodeSection(uint8_t** ptr, size_t* size) {
  *ptr = nullptr;
  *size = 0;
  std::vector<MemoryTool::region_info> regions;
  if (!readHostRegions(&regions)) {
    _log("Can't find main execuable IMAGE_NT_SIGNATURE?!");
    return 1;
  }
  const MemoryTool::region_info* code = mainCodeOf(regions);
  if (!code) {
    msglog(0, "Can't find main execuable code section");
    return 1;
  }
  *ptr = code->ptr;
  *size = code->len;
  return 0;
}

// ---- the write log ---------------------------------------------------------------------

// Every write into host code notes where it goes: what was read from the
// code before may be stale there. The list lives until the process ends and
// only grows (a few entries per hook).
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
}  // namespace

unsigned long MemoryTool_WriteCount() {
  std::lock_guard<std::mutex> guard(writesMutex());
  return static_cast<unsigned long>(writes().size());
}

std::vector<MemoryToolWrite> MemoryTool_WritesSince(unsigned long mark) {
  std::lock_guard<std::mutex> guard(writesMutex());
  const auto& all = writes();
  if (mark >= all.size()) return {};
  return std::vector<MemoryToolWrite>(all.begin() + static_cast<long>(mark), all.end());
}

// ---- the write scope -------------------------------------------------------------------

namespace {
// Orders the scopes' openings and ends with the protection changes they make.
std::mutex& scopesMutex() {
  static auto* m = new std::mutex();
  return *m;
}
}  // namespace

void MemoryTool::openWrite() {
  std::lock_guard<std::mutex> guard(scopesMutex());
  if (openWrites_++ == 0) Unprotect();
}

void MemoryTool::endWrite() {
  std::lock_guard<std::mutex> guard(scopesMutex());
  if (--openWrites_ == 0) Protect();
}

HostCodeWrite::HostCodeWrite(MemoryTool& tool, const void* at, size_t len) : tool_(tool), at_(at), len_(len) {
  noteWrite(reinterpret_cast<uintptr_t>(at), len);
  tool_.openWrite();
}

HostCodeWrite::HostCodeWrite(const void* at, size_t len) : HostCodeWrite(*MemoryTool::instance(), at, len) {}

HostCodeWrite::HostCodeWrite() : tool_(*MemoryTool::instance()), at_(nullptr), len_(SIZE_MAX) {
  noteWrite(0, SIZE_MAX);
  tool_.openWrite();
}

HostCodeWrite::~HostCodeWrite() {
  tool_.endWrite();
  if (at_) {
    flushCode(at_, len_);
  } else {
    for (const auto& region : tool_.regions) flushCode(region.ptr, region.len);
  }
}

// ---- platform bodies: Linux ------------------------------------------------------------

#ifndef _WIN32

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <elf.h>

void MemoryTool::addRegion(uint8_t* ptr, size_t len, uint32_t protection) {
  region_info region{ptr, len, protection, regionsByName.count(".text") ? ".code2" : ".text"};
  regionsByName[region.name] = region;
  regions.push_back(region);
  msglog(99, "Found Linux VXR Code Section at %p 0x%08zx", static_cast<void*>(ptr), len);
}

void MemoryTool::getCodeSections() {
  std::cout << "MemoryTool::getCodeSections\n";
  std::vector<region_info> found;
  readHostRegions(&found);
  for (const region_info& region : found) addRegion(region.ptr, region.len, region.protection);
  std::cout << "MemoryTool::getCodeSections Done\n";
  Dump();
}

void* MemoryTool::getImageBase() const { return nullptr; }

namespace {
// Whether most of the pages of [start, start + len) are mapped into the
// process, judged from a sample of them in the page map; false when the map
// cannot be read.
bool mostlyMapped(uintptr_t start, size_t len, uintptr_t page) {
  constexpr size_t kSamples = 64;
  const int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t pages = (len + page - 1) / page;
  size_t mapped = 0, read = 0;
  for (size_t k = 0; k < kSamples; k++) {
    const size_t at = start / page + (pages - 1) * k / (kSamples - 1);
    uint64_t entry = 0;
    if (pread(fd, &entry, sizeof entry, static_cast<off_t>(at * sizeof entry)) != sizeof entry) break;
    read++;
    mapped += entry >> 63;  // present
  }
  close(fd);
  return read == kSamples && mapped * 2 > read;
}
}  // namespace

// The request walks every page, mapped or not, and a block that is mostly
// mapped already would pay that walk for nothing. Older kernels do not know
// the request and refuse it: the read then faults the pages in.
void mapHostPagesIn(const void* at, size_t len) {
#ifndef MADV_POPULATE_READ
  constexpr int MADV_POPULATE_READ = 22;
#endif
  if (!at || !len) return;
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
  const size_t span = len + (reinterpret_cast<uintptr_t>(at) - start);
  if (!mostlyMapped(start, span, page)) madvise(reinterpret_cast<void*>(start), span, MADV_POPULATE_READ);
}

bool MemoryTool::hasOtherNativeVersions() const { return false; }

namespace {
// The host executable is the one loaded object without a name.
bool collectHostSegment(const LoadedSegment& segment, void* data) {
  if (segment.object[0] || segment.type != PT_LOAD) return false;
  auto* out = static_cast<std::vector<MemoryTool::region_info>*>(data);
  out->push_back({reinterpret_cast<uint8_t*>(segment.start), segment.size, PROT_READ | PROT_WRITE | PROT_EXEC,
                  out->empty() ? ".text" : ".code2"});
  return false;
}

bool readHostRegions(std::vector<MemoryTool::region_info>* out) {
  forEachLoadedSegment(collectHostSegment, out);
  return true;
}

const MemoryTool::region_info* mainCodeOf(const std::vector<MemoryTool::region_info>& regions) {
  return regions.empty() ? nullptr : &regions.front();
}

void setRights(const void* at, size_t len, uint32_t rights) {
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t start = reinterpret_cast<uintptr_t>(at) & ~(page - 1);
  mprotect(reinterpret_cast<void*>(start), len + (reinterpret_cast<uintptr_t>(at) - start), static_cast<int>(rights));
}

uint32_t writableRights() { return PROT_READ | PROT_WRITE | PROT_EXEC; }

void flushCode(const void* at, size_t len) {
  char* start = static_cast<char*>(const_cast<void*>(at));
  __builtin___clear_cache(start, start + len);
}
}  // namespace

#else  // _WIN32

#include <windows.h>
#include <psapi.h>

#include "PEImage.h"

void MemoryTool::addRegion(uint8_t* ptr, size_t len, uint32_t protection) {
  region_info region{ptr, len, protection, ".text"};
  regionsByName[region.name] = region;
  regions.push_back(region);
}

void MemoryTool::getCodeSections() {
  std::vector<region_info> found;
  if (!readHostRegions(&found)) {
    msglog(4, "Can't find main execuable IMAGE_NT_SIGNATURE?!");
    return;
  }
  for (const region_info& region : found) {
    regions.push_back(region);
    regionsByName[region.name] = region;
  }
}

void* MemoryTool::getImageBase() const { return GetModuleHandleW(nullptr); }

// The system's prefetch reads pages into memory but not into the process:
// the scan's faults would stay. Nothing to ask for.
void mapHostPagesIn(const void*, size_t) {}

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

namespace {
bool readHostRegions(std::vector<MemoryTool::region_info>* out) {
  uint8_t* base = reinterpret_cast<uint8_t*>(GetModuleHandleW(nullptr));
  std::vector<PESection> sections;
  if (peLoadedSections(base, &sections) != PEResult::Ok) return false;
  for (const PESection& section : sections) {
    MemoryTool::region_info region{base + section.virtualAddress, section.rawSize, 0, section.name};
    MEMORY_BASIC_INFORMATION info;
    if (VirtualQuery(region.ptr, &info, sizeof info) != sizeof info) continue;
    region.protection = info.Protect;
    out->push_back(region);
  }
  return true;
}

const MemoryTool::region_info* mainCodeOf(const std::vector<MemoryTool::region_info>& regions) {
  for (const auto& region : regions)
    if (region.name == ".text") return &region;
  return nullptr;
}

void setRights(const void* at, size_t len, uint32_t rights) {
  DWORD previous;
  VirtualProtect(const_cast<void*>(at), len, rights, &previous);
}

uint32_t writableRights() { return PAGE_EXECUTE_READWRITE; }

void flushCode(const void* at, size_t len) { FlushInstructionCache(GetCurrentProcess(), at, len); }
}  // namespace

#endif  // _WIN32
