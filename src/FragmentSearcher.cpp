// Runs fragment records in named regions and finds host virtual tables.
#include "FragmentSearcher.h"

#include <cstring>
#include <stdexcept>

#include "BlockSearch.h"
#include "MemoryTool.h"
#include "platform.h"

// Owned singleton, empty until instance() first builds it.
std::unique_ptr<FragmentSearcher> FragmentSearcher::_instance;

// If the constructor throws because there is no ".text" region, reset() is never reached and
// _instance stays empty, so the next call tries to construct again.
FragmentSearcher* FragmentSearcher::instance() {
  if (!_instance) _instance.reset(new FragmentSearcher());
  return _instance.get();
}

// Every record without a region name is run over the ".text" region captured here; a missing
// ".text" makes construction throw rather than leave the default block empty.
FragmentSearcher::FragmentSearcher() {
  const MemoryTool::region_info* text = MemoryTool::instance()->getRegionByName(".text");
  if (!text) throw std::runtime_error("FragmentSearcher cannot find code (text segment)");
  default_memptr = text->ptr;
  default_memlen = text->len;
}

FragmentSearcher::~FragmentSearcher() { msglog(10, "FragmentSearcher destructor called"); }

// The record's own region wins over the default text block; a region name that cannot be resolved
// logs and fails with 1 without running any instruction. Otherwise the result is
// FragmentRunCode's.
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

// Gives find's result unchanged and only adds a log naming the record when it is nonzero.
int FragmentSearcher::findOrShowError(FragmentCode* code) {
  int result = find(code);
  if (result) msglog(4, "Can't find fragment %s", code->name);
  return result;
}

// First occurrence of raw bytes in a named region; on a missing region or no hit it returns 1 and
// leaves *outptr untouched.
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
  // The scan resumes one byte past each hit, so overlapping occurrences are all visited: "AA" in
  // "AAA" is seen at offsets 0 and 1. Returns true only when visit returned true, which ends the
  // scan.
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

// Whether [p, p + n) lies inside readable memory of a loaded object. Words
// taken from host data are followed only into such memory: type information
// and vtables live there, anything else is no evidence and might not be
// mapped at all.
bool readableInLoadedObject(uintptr_t p, size_t n);
// The kind named by a vtable's symbol, where the platform has symbols.
TypeInfoKind kindFromSymbol(uint64_t vptr);

// memcpy avoids any alignment requirement on the host address.
ZELVIX_READS_HOST_MEMORY uint64_t read64(uintptr_t p) {
  uint64_t v;
  memcpy(&v, reinterpret_cast<const void*>(p), sizeof v);
  return v;
}

// The runtime's type-information classes by their type names.
struct RuntimeClass {
  const char* name;
  TypeInfoKind kind;
};
const RuntimeClass kRuntimeClasses[] = {
    {"N10__cxxabiv117__class_type_infoE", TypeInfoKind::Class},
    {"N10__cxxabiv120__si_class_type_infoE", TypeInfoKind::Class},
    {"N10__cxxabiv121__vmi_class_type_infoE", TypeInfoKind::Class},
    {"N10__cxxabiv119__pointer_type_infoE", TypeInfoKind::Pointer},
    {"N10__cxxabiv129__pointer_to_member_type_infoE", TypeInfoKind::Pointer},
};
// Common start of the runtime's names: a name with it that is not in the table above counts as
// Other.
const char kRuntimePrefix[] = "N10__cxxabiv1";

// Example: for vptr 0x1010 the word at 0x1000 must be 0, the word at 0x1008 is the
// type-information object, and its word at +8 is the name pointer. Each pointer is range-checked
// before it is read.
TypeInfoKind kindFromStructure(uint64_t vptr) {
  // vptr - 16: offset-to-top, 0 in a primary vtable; vptr - 8: the runtime
  // class's own type-information object, whose second word is its name.
  if ((vptr & 7) || vptr < 16 || !readableInLoadedObject(vptr - 16, 16)) return TypeInfoKind::None;
  if (read64(vptr - 16) != 0) return TypeInfoKind::None;
  const uint64_t meta = read64(vptr - 8);
  if ((meta & 7) || !readableInLoadedObject(meta, 16)) return TypeInfoKind::None;
  const uint64_t name = read64(meta + 8);
  for (const RuntimeClass& rc : kRuntimeClasses) {
    // The terminating NUL is compared too, so a longer name that merely starts like a table entry
    // does not match.
    const size_t n = strlen(rc.name) + 1;
    if (readableInLoadedObject(name, n) &&
        hostBytesEqual(reinterpret_cast<const uint8_t*>(name), reinterpret_cast<const uint8_t*>(rc.name), n))
      return rc.kind;
  }
  // The prefix is compared without its NUL.
  const size_t n = sizeof kRuntimePrefix - 1;
  if (readableInLoadedObject(name, n) &&
      hostBytesEqual(reinterpret_cast<const uint8_t*>(name), reinterpret_cast<const uint8_t*>(kRuntimePrefix), n))
    return TypeInfoKind::Other;
  return TypeInfoKind::None;
}

}  // namespace

// The dynamic symbol is consulted only when the structure yields None.
TypeInfoKind typeInfoKindOf(uint64_t vptr) {
  TypeInfoKind kind = kindFromStructure(vptr);
  return kind != TypeInfoKind::None ? kind : kindFromSymbol(vptr);
}

// Three nested searches, each over the whole region: the name text, the 8-byte words holding its
// address, then the 8-byte words holding the type-information address. A true return from the
// innermost visit propagates up through every level and ends the search.
void* findVTableInRegion(const uint8_t* region, size_t len, const std::string& typeName,
                         TypeInfoKind (*kindOf)(uint64_t)) {
  // The raw range is wrapped only so that forEachOccurrence can walk it.
  MemoryTool::region_info text{const_cast<uint8_t*>(region), len, 0, ".text"};
  const uint8_t* lo = region;
  const uint8_t* hi = region + len;
  auto word = [](const uint8_t* p) { return read64(reinterpret_cast<uintptr_t>(p)); };
  void* found = nullptr;
  // Each candidate is tried in turn: a copy of the name that no type-information
  // object uses, a derived class's object, a vtable slot of a secondary base
  // (offset-to-top not 0) or the pointee field of a pointer's type information
  // must not end the search.
  forEachOccurrence(text, typeName.c_str(), typeName.size() + 1, [&](const uint8_t* name) {
    uint64_t nameaddr = reinterpret_cast<uint64_t>(name);
    return forEachOccurrence(text, &nameaddr, sizeof nameaddr, [&](const uint8_t* namefield) {
      // Pointer fields in these objects are 8-aligned; an unaligned copy of the address is no
      // field.
      if (reinterpret_cast<uintptr_t>(namefield) & 7) return false;
      // The name field is the second word, so the object starts 8 bytes earlier and its first word
      // must be a Class vptr.
      if (namefield - 8 < lo || kindOf(word(namefield - 8)) != TypeInfoKind::Class) return false;
      uint64_t typeinfo = reinterpret_cast<uint64_t>(namefield - 8);
      return forEachOccurrence(text, &typeinfo, sizeof typeinfo, [&](const uint8_t* slot) {
        if (reinterpret_cast<uintptr_t>(slot) & 7) return false;
        // The word before the slot is offset-to-top, which must be 0 for the primary vtable. The
        // slot and the function slot after it must lie inside the region.
        if (slot - 8 < lo || slot + 16 > hi || word(slot - 8) != 0) return false;
        // A pointer's type information: vptr, name, flags (often 0), then the
        // pointee's type information, just as a vtable would hold it.
        if (slot - 24 >= lo && kindOf(word(slot - 24)) == TypeInfoKind::Pointer) return false;
        // Functions start one slot after the type-information slot.
        found = const_cast<uint8_t*>(slot + 8);
        return true;
      });
    });
  });
  return found;
}

// Searches ".text" only, with the structural-then-symbol judge; on failure it logs and leaves
// *outptr untouched.
int FragmentSearcher::findVTableLinuxByName(const std::string& vtablename, void** outptr) {
  const MemoryTool::region_info* text = MemoryTool::instance()->getRegionByName(".text");
  void* found = text ? findVTableInRegion(text->ptr, text->len, vtablename, typeInfoKindOf) : nullptr;
  if (!found) {
    msglog(4, "VTableLinuxByName: %s not found", vtablename.c_str());
    return 1;
  }
  *outptr = found;
  return 0;
}

int findVTableWinInImage(const uint8_t* base, const uint8_t* data, size_t datalen, const uint8_t* rdata,
                         size_t rdatalen, const std::string& typeName, void** outptr) {
  const uint8_t* name = data ? memfind(data, reinterpret_cast<const uint8_t*>(typeName.c_str()), datalen,
                                       typeName.size() + 1)
                             : nullptr;
  if (!name) return 1;
  // Image-relative offset of the descriptor, 16 bytes before its name: base 0x140000000 with the
  // name at 0x140050010 gives 0x50000.
  const uint32_t descriptor = static_cast<uint32_t>(name - base - 16);
  const uint8_t* field =
      rdata ? memfind(rdata, reinterpret_cast<const uint8_t*>(&descriptor), rdatalen, sizeof descriptor) : nullptr;
  if (!field) return 2;
  // The locator's field at offset 12 holds that offset, and the vtable slot holds the locator's
  // absolute 64-bit address.
  const uint64_t locator = reinterpret_cast<uint64_t>(field - 12);
  const uint8_t* slot = memfind(rdata, reinterpret_cast<const uint8_t*>(&locator), rdatalen, sizeof locator);
  if (!slot) return 3;
  *outptr = const_cast<uint8_t*>(slot) + 8;
  return 0;
}

// A missing section is passed as null, so the search fails at the step that needed it (1 for
// .data, 2 for .rdata).
int FragmentSearcher::findVTableWinByName(const std::string& vtablename, void** outptr) {
  const MemoryTool* tool = MemoryTool::instance();
  const uint8_t* base = static_cast<const uint8_t*>(tool->getImageBase());
  const MemoryTool::region_info* data = tool->getRegionByName(".data");
  const MemoryTool::region_info* rdata = tool->getRegionByName(".rdata");
  const int step = findVTableWinInImage(base, data ? data->ptr : nullptr, data ? data->len : 0,
                                        rdata ? rdata->ptr : nullptr, rdata ? rdata->len : 0, vtablename, outptr);
  if (step == 0) return 0;
  // That case logs the missing region before the step's own message.
  if ((step == 1 && !data) || (step == 2 && !rdata))
    msglog(4, "FragmentSearcher region '%s' not found for find codeptr", step == 1 ? ".data" : ".rdata");
  if (step == 1)
    msglog(4, "VTableWinByName: %s not found", vtablename.c_str());
  else if (step == 2)
    msglog(4, "VTableWinByName: (%s) RTTICompleteObjectLocator not found", vtablename.c_str());
  else
    msglog(4, "VTableWinByName: (%s) RTTICompleteObjectLocatorPtr not found", vtablename.c_str());
  return 1;
}

// ---- platform bodies ------------------------------------------------------------------

#ifndef _WIN32

#include <dlfcn.h>
#include <elf.h>

namespace {

struct SegmentSearch {
  uintptr_t lo, hi;
};

// The whole range must fit inside one readable PT_LOAD segment; a range spanning two adjacent
// segments is refused.
bool holdsReadableRange(const LoadedSegment& segment, void* data) {
  const auto* search = static_cast<const SegmentSearch*>(data);
  return segment.type == PT_LOAD && (segment.flags & PF_R) && search->lo >= segment.start &&
         search->hi <= segment.start + segment.size;
}

bool readableInLoadedObject(uintptr_t p, size_t n) {
  // A null start and a range that wraps past the top of the address space are refused before any
  // segment is examined.
  if (p == 0 || p + n < p) return false;
  SegmentSearch search{p, p + n};
  return forEachLoadedSegment(holdsReadableRange, &search);
}

// The vtable symbol "_ZTV" + a runtime class's name, with vptr at its
// address point (two slots in).
TypeInfoKind kindFromSymbol(uint64_t vptr) {
  // The symbol must start exactly 16 bytes before vptr and be named "_ZTV" plus a runtime class
  // name. Names are compared in full against the table, and the prefix alone gives Other.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(vptr), &info) || !info.dli_sname || !info.dli_saddr) return TypeInfoKind::None;
  if (reinterpret_cast<uintptr_t>(info.dli_saddr) + 16 != vptr || strncmp(info.dli_sname, "_ZTV", 4) != 0)
    return TypeInfoKind::None;
  const char* name = info.dli_sname + 4;
  for (const RuntimeClass& rc : kRuntimeClasses)
    if (strcmp(name, rc.name) == 0) return rc.kind;
  return strncmp(name, kRuntimePrefix, sizeof kRuntimePrefix - 1) == 0 ? TypeInfoKind::Other : TypeInfoKind::None;
}
}  // namespace

#else  // _WIN32

#include <windows.h>

namespace {

// The range must lie within the single committed, image-backed region that VirtualQuery reports
// for p, and that region must be neither guard nor no-access.
bool readableInLoadedObject(uintptr_t p, size_t n) {
  if (p == 0 || p + n < p) return false;
  MEMORY_BASIC_INFORMATION info;
  if (VirtualQuery(reinterpret_cast<void*>(p), &info, sizeof info) != sizeof info) return false;
  if (info.State != MEM_COMMIT || info.Type != MEM_IMAGE || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS))) return false;
  return p + n <= reinterpret_cast<uintptr_t>(info.BaseAddress) + info.RegionSize;
}

// No symbol evidence here, so typeInfoKindOf on Windows rests on the structure alone.
TypeInfoKind kindFromSymbol(uint64_t) { return TypeInfoKind::None; }

}  // namespace

#endif  // _WIN32
