// Runs fragment records in named regions and finds host virtual tables.
#include "FragmentSearcher.h"

#include <dlfcn.h>

#include <cstring>
#include <stdexcept>

#include "BlockSearch.h"
#include "MemoryTool.h"
#include "platform.h"

std::unique_ptr<FragmentSearcher> FragmentSearcher::_instance;

FragmentSearcher* FragmentSearcher::instance() {
  if (!_instance) _instance.reset(new FragmentSearcher());
  return _instance.get();
}

FragmentSearcher::FragmentSearcher() {
  const MemoryTool::region_info* text = MemoryTool::instance()->getRegionByName(".text");
  if (!text) throw std::runtime_error("FragmentSearcher cannot find code (text segment)");
  default_memptr = text->ptr;
  default_memlen = text->len;
}

FragmentSearcher::~FragmentSearcher() { msglog(10, "FragmentSearcher destructor called"); }

int FragmentSearcher::find(FragmentCode* code) {
  BlockMem block{};
  if (code->regionname) {
    const MemoryTool::region_info* region = MemoryTool::instance()->getRegionByName(code->regionname);
    if (!region) {
      msglog(4, "FragmentSearcher region '%s' not found for '%s'", code->regionname, code->name);
      return 1;
    }
    BlockMemReset(block, region->ptr, region->len);
  } else {
    BlockMemReset(block, default_memptr, default_memlen);
  }
  return FragmentRunCode(&block, code);
}

int FragmentSearcher::findOrShowError(FragmentCode* code) {
  int result = find(code);
  if (result) msglog(4, "Can't find fragment %s", code->name);
  return result;
}

int FragmentSearcher::find(const std::string& regionname, const uint8_t* search, size_t searchsize,
                           void** outptr) {
  const MemoryTool::region_info* region = MemoryTool::instance()->getRegionByName(regionname);
  if (!region) {
    msglog(4, "FragmentSearcher region '%s' not found for find codeptr", regionname.c_str());
    return 1;
  }
  const uint8_t* hit = memfind(region->ptr, search, region->len, searchsize);
  if (!hit) return 1;
  *outptr = const_cast<uint8_t*>(hit);
  return 0;
}

namespace {
// Every occurrence of a byte string in a region, in address order.
template <typename Visit>
bool forEachOccurrence(const MemoryTool::region_info& region, const void* bytes, size_t len, Visit visit) {
  const uint8_t* pos = region.ptr;
  const uint8_t* end = region.ptr + region.len;
  while (pos < end) {
    const uint8_t* hit = memfind(pos, static_cast<const uint8_t*>(bytes), static_cast<size_t>(end - pos), len);
    if (!hit) return false;
    if (visit(hit)) return true;
    pos = hit + 1;
  }
  return false;
}

ZELVIX_READS_HOST_MEMORY uint64_t read64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Whether the word at p is the virtual-table pointer of a type-information
// object: it must point into one of the runtime's type_info class vtables.
}  // namespace

bool isTypeInfoVptr(uint64_t vptr) {
  if (vptr == 0 || (vptr & 7)) return false;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(vptr), &info) || !info.dli_sname) return false;
  return strncmp(info.dli_sname, "_ZTVN10__cxxabiv1", 17) == 0 &&
         strstr(info.dli_sname, "_type_infoE") != nullptr;
}

void* findVTableInRegion(const uint8_t* region, size_t len, const std::string& typeName,
                         bool (*isTypeInfoVptr)(uint64_t)) {
  MemoryTool::region_info text{const_cast<uint8_t*>(region), len, 0, ".text"};
  const uint8_t* lo = region;
  const uint8_t* hi = region + len;
  void* found = nullptr;
  // Each candidate is tried in turn: a copy of the name that no type-information
  // object uses, a derived class's object or a vtable slot of a secondary base
  // (offset-to-top not 0) must not end the search.
  forEachOccurrence(text, typeName.c_str(), typeName.size() + 1, [&](const uint8_t* name) {
    uint64_t nameaddr = reinterpret_cast<uint64_t>(name);
    return forEachOccurrence(text, &nameaddr, sizeof nameaddr, [&](const uint8_t* namefield) {
      if (reinterpret_cast<uintptr_t>(namefield) & 7) return false;
      if (namefield - 8 < lo || !isTypeInfoVptr(read64(namefield - 8))) return false;
      uint64_t typeinfo = reinterpret_cast<uint64_t>(namefield - 8);
      return forEachOccurrence(text, &typeinfo, sizeof typeinfo, [&](const uint8_t* slot) {
        if (reinterpret_cast<uintptr_t>(slot) & 7) return false;
        if (slot - 8 < lo || slot + 16 > hi || read64(slot - 8) != 0) return false;
        found = const_cast<uint8_t*>(slot + 8);
        return true;
      });
    });
  });
  return found;
}

int FragmentSearcher::findVTableLinuxByName(const std::string& vtablename, void** outptr) {
  const MemoryTool::region_info* text = MemoryTool::instance()->getRegionByName(".text");
  void* found = text ? findVTableInRegion(text->ptr, text->len, vtablename, isTypeInfoVptr) : nullptr;
  if (!found) {
    msglog(4, "VTableLinuxByName: %s not found", vtablename.c_str());
    return 1;
  }
  *outptr = found;
  return 0;
}

int FragmentSearcher::findVTableWinByName(const std::string& vtablename, void** outptr) {
  uint8_t* base = static_cast<uint8_t*>(MemoryTool::instance()->getImageBase());
  void* name = nullptr;
  if (find(".data", reinterpret_cast<const uint8_t*>(vtablename.c_str()), vtablename.size() + 1, &name)) {
    msglog(4, "VTableWinByName: %s not found", vtablename.c_str());
    return 1;
  }
  uint32_t descriptor = static_cast<uint32_t>(static_cast<uint8_t*>(name) - base - 16);
  void* locatorfield = nullptr;
  if (find(".rdata", reinterpret_cast<const uint8_t*>(&descriptor), sizeof descriptor, &locatorfield)) {
    msglog(4, "VTableWinByName: (%s) RTTICompleteObjectLocator not found", vtablename.c_str());
    return 1;
  }
  uint64_t locator = reinterpret_cast<uint64_t>(static_cast<uint8_t*>(locatorfield) - 12);
  void* slot = nullptr;
  if (find(".rdata", reinterpret_cast<const uint8_t*>(&locator), sizeof locator, &slot)) {
    msglog(4, "VTableWinByName: (%s) RTTICompleteObjectLocatorPtr not found", vtablename.c_str());
    return 1;
  }
  *outptr = static_cast<uint8_t*>(slot) + 8;
  return 0;
}
