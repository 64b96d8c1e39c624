// The fragment interpreter: runs small static programs that search host code
// for byte patterns, decode x86-64 instructions and patch what they find.

#include "BlockSearch.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "CodeIndex.h"
#include "MemoryTool.h"
#include "Trampoline.h"
#include "platform.h"

BlockMem* FragmentRunCodeXMem = nullptr;

namespace {

ZELVIX_READS_HOST_MEMORY inline int32_t readInt32(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

ZELVIX_READS_HOST_MEMORY inline uint64_t readUInt64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, sizeof(v));
  return v;
}

ZELVIX_READS_HOST_MEMORY inline uint8_t* readPointer(const uint8_t* p) {
  uint8_t* v;
  memcpy(&v, p, sizeof(v));
  return v;
}

template <typename T>
inline void storeTo(const void* variable, T value) {
  memcpy(const_cast<void*>(variable), &value, sizeof(value));
}

// ModRM bytes that address [rip + disp32].
inline bool isRipModRM(uint8_t m) {
  switch (m) {
    case 0x05: case 0x07: case 0x0D: case 0x15: case 0x1D:
    case 0x25: case 0x2D: case 0x35: case 0x3D:
      return true;
    default:
      return false;
  }
}

// ---- operand shapes --------------------------------------------------------------------
// A 32-bit displacement `field` bytes into an instruction of `size` bytes at
// p counts from the instruction's end. Added as addresses: a displacement
// read from arbitrary bytes may point outside any object.
ZELVIX_READS_HOST_MEMORY inline uintptr_t rel32Address(const uint8_t* p, int size, int field) {
  return reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(size) +
         static_cast<uintptr_t>(static_cast<int64_t>(readInt32(p + field)));
}
ZELVIX_READS_HOST_MEMORY inline uint8_t* rel32Target(const uint8_t* p, int size, int field) {
  return reinterpret_cast<uint8_t*>(rel32Address(p, size, field));
}
// E8 call, E9 jmp: opcode, rel32.
ZELVIX_READS_HOST_MEMORY inline uint8_t* nearTarget(const uint8_t* p) { return rel32Target(p, 5, 1); }
// 0F 8x jcc: two opcode bytes, rel32.
ZELVIX_READS_HOST_MEMORY inline uint8_t* longJumpTarget(const uint8_t* p) { return rel32Target(p, 6, 2); }
// FF 15 call / FF 25 jmp through a slot: two opcode bytes, rel32 to the slot.
ZELVIX_READS_HOST_MEMORY inline uint8_t* slotOf(const uint8_t* p) { return rel32Target(p, 6, 2); }
// Prefix, opcode, ModRM of [rip + disp32] (lea): the address named.
ZELVIX_READS_HOST_MEMORY inline uint8_t* ripTarget(const uint8_t* p) { return rel32Target(p, 7, 3); }
// A 32-bit immediate (mov), sign-extended to an address.
ZELVIX_READS_HOST_MEMORY inline void* immediate(const uint8_t* field) {
  return reinterpret_cast<void*>(static_cast<intptr_t>(readInt32(field)));
}
// A bare displacement field, counted from its own end.
ZELVIX_READS_HOST_MEMORY inline uint8_t* fieldTarget(const uint8_t* p) { return rel32Target(p, 4, 0); }

// ---- failures --------------------------------------------------------------------------
// Every failed run says so in one shape: the record, then what went wrong.
__attribute__((format(printf, 2, 3))) int fail(const char* name, const char* format, ...) {
  char detail[512];
  va_list args;
  va_start(args, format);
  vsnprintf(detail, sizeof detail, format, args);
  va_end(args);
  msglog(0, "FAILED TO RUN FRAGMENTCODE %s, %s", name, detail);
  return 1;
}

// Writes len bytes of host code at `at`: the old bytes go to the journal,
// then write() runs in one host-code write scope.
template <typename Write>
void patch(void* at, size_t len, Write write) {
  FragmentJournalSave(at, len);
  HostCodeWrite scope(at, len);
  write();
}

}  // namespace

struct FragmentWriteJournal::Saved {
  struct Entry {
    uint8_t* at;
    std::vector<uint8_t> bytes;
  };
  std::vector<Entry> entries;
};

namespace {
// The outermost open journal of this thread (a plain pointer: its owner is on
// the stack).
thread_local FragmentWriteJournal::Saved* openJournal = nullptr;
}  // namespace

// Without memory for the journal the writes go ahead unrecorded, as they
// did before there was one.
FragmentWriteJournal::FragmentWriteJournal() : saved_(openJournal), mark_(0), owner_(false) {
  if (!saved_) {
    saved_ = new (std::nothrow) Saved;
    if (!saved_) return;
    openJournal = saved_;
    owner_ = true;
  }
  mark_ = saved_->entries.size();
}

FragmentWriteJournal::~FragmentWriteJournal() {
  if (!owner_) return;
  openJournal = nullptr;
  delete saved_;
}

void FragmentWriteJournal::rollback() {
  if (!saved_) return;
  auto& entries = saved_->entries;
  while (entries.size() > mark_) {
    Saved::Entry& e = entries.back();
    {
      HostCodeWrite write(e.at, e.bytes.size());
      memcpy(e.at, e.bytes.data(), e.bytes.size());
    }
    entries.pop_back();
  }
}

ZELVIX_READS_HOST_MEMORY void FragmentJournalSave(const void* at, size_t len) {
  if (!openJournal || !at || len == 0) return;
  const uint8_t* p = static_cast<const uint8_t*>(at);
  try {
    openJournal->entries.push_back({const_cast<uint8_t*>(p), std::vector<uint8_t>(p, p + len)});
  } catch (const std::bad_alloc&) {
    msglog(0, "Can't keep the host bytes at %p for a roll-back, out of memory", at);
  }
}

BlockMem* BlockSearchInit(uint8_t* start, size_t length) {
  BlockMem* block = static_cast<BlockMem*>(calloc(1, sizeof(BlockMem)));
  if (!block) return nullptr;
  block->memptr = start;
  block->memlen = length;
  return block;
}

void BlockMemReset(BlockMem& block, uint8_t* start, size_t length) {
  block.memptr = start;
  block.memlen = length;
  block.debug = 0;
  block.oldmemflags = 0;
}

void BlockSearchFree(BlockMem* block) { free(block); }

void FragmentRunCodeXInit(BlockMem* block) { FragmentRunCodeXMem = block; }

int FragmentRunCodeX(FragmentCode* code) { return FragmentRunCode(FragmentRunCodeXMem, code); }

ZELVIX_READS_HOST_MEMORY void* DecodePointerFromInstruction(const uint8_t* p, const FragmentCode* code) {
  const char* name = code ? code->name : "";
  const uint8_t b0 = p[0];
  if (b0 == 0xE8 || b0 == 0xE9) return nearTarget(p);
  if (b0 == 0xFF && (p[1] == 0x15 || p[1] == 0x25)) return slotOf(p);
  if (b0 >= 0xB8 && b0 <= 0xBF) return immediate(p + 1);
  if (b0 == 0x48) {
    if (p[1] == 0xC7) {
      if (isRipModRM(p[2])) return immediate(p + 3);
      fail(name, "can't get pointer from mov at %p", p);
      return nullptr;
    }
    if (isRipModRM(p[2])) return ripTarget(p);
    fail(name, "can't get pointer from lea at %p", p);
    return nullptr;
  }
  if (b0 == 0x49 && p[1] == 0xC7) {
    const uint8_t m = p[2];
    if (m <= 0x03 || m == 0x06 || m == 0x07) return immediate(p + 3);
    fail(name, "can't get pointer from mov (0x49 0xC7) at %p", p);
    return nullptr;
  }
  if (p[1] == 0x8D) {
    if (isRipModRM(p[2])) return ripTarget(p);
    fail(name, "can't get pointer from lea at %p", p);
    return nullptr;
  }
  fail(name, "can't get pointer from call, lea, jmp, mov at %p", p);
  return nullptr;
}

ZELVIX_READS_HOST_MEMORY const uint8_t* skipRexMemPrefix(const uint8_t* p) {
  for (;; p++) {
    const uint8_t b = *p;
    const bool prefix = b == 0x26 || b == 0x2E || b == 0x36 || b == 0x3E || (b >= 0x40 && b <= 0x4F) ||
                        (b >= 0x64 && b <= 0x67) || b == 0xF0 || b == 0xF2 || b == 0xF3;
    if (!prefix) return p;
  }
}

ZELVIX_READS_HOST_MEMORY bool DecodeDisplacementFromInstruction(const uint8_t* p, int64_t* out) {
  const uint8_t* q = skipRexMemPrefix(p);
  if (q[0] != 0x88 && q[0] != 0x89 && q[0] != 0x8B) return false;
  const uint8_t modrm = q[1];
  const uint8_t mod = modrm >> 6, rm = modrm & 7;
  const bool sib = mod != 3 && rm == 4;
  const uint8_t* disp = q + (sib ? 3 : 2);
  int64_t d = 0;
  if (mod == 1)
    d = static_cast<int8_t>(disp[0]);
  else if (mod == 2)
    d = readInt32(disp);
  else if (mod == 0 && rm == 5)
    d = readInt32(disp);
  *out = d;
  return true;
}

ZELVIX_READS_HOST_MEMORY const uint8_t* findRelativeCallToLocation(const void* location, const uint8_t* region, size_t size) {
  static const uint8_t kIndirectCall[2] = {0xFF, 0x15};
  const uint8_t* end = region + size;
  const uint8_t* pos = region;
  while (end - pos > 5) {
    const uint8_t* hit = memfind(pos, kIndirectCall, static_cast<size_t>(end - pos), 2);
    // A call whose 6 bytes do not all lie in the region is not counted.
    if (!hit || end - hit < 6) return nullptr;
    // Compared as addresses: a displacement taken from arbitrary bytes may
    // point outside the address space, where pointer arithmetic is undefined.
    if (rel32Address(hit, 6, 2) == reinterpret_cast<uintptr_t>(location)) return hit;
    pos = hit + 2;
  }
  return nullptr;
}

namespace {

// A failure no later match could avoid (a stub that cannot be placed, a
// value that cannot be written): the run reports no match, so the record
// fails once instead of retrying, and reporting, at every later one.
#define failForGood(...) (*firsthit = nullptr, fail(__VA_ARGS__))

ZELVIX_READS_HOST_MEMORY int runOnce(BlockMem* block, uint8_t* start, FragmentCode* code, uint8_t** firsthit) {
  uint8_t* cursor = start;
  uint8_t* first = nullptr;
  uint8_t* reg[3] = {nullptr, nullptr, nullptr};
  unsigned int limitsearchoffset = 0;
  bool done = false;
  const char* name = code->name;
  *firsthit = nullptr;

  const uintptr_t blockend = reinterpret_cast<uintptr_t>(block->memptr) + block->memlen;

  if (code->instructioncount == 0 || !code->instructions) return fail(name, "FRAGMENT_OP_RETURN not executed");

  for (size_t i = 0; i < code->instructioncount; i++) {
    const FragmentInstructions& ins = code->instructions[i];
    const size_t room = static_cast<size_t>(blockend - reinterpret_cast<uintptr_t>(cursor));
    const uint8_t* pattern = static_cast<const uint8_t*>(ins.ptr);
    const size_t len = static_cast<size_t>(static_cast<unsigned int>(ins.len));
    bool nullrule = false;

    switch (ins.type) {
      case FRAGMENT_OP_SEARCH: {
        if (ins.len < 0 || len > room) return 1;
        size_t searchlen = room;
        if (limitsearchoffset) {
          const size_t windowed = static_cast<size_t>(limitsearchoffset) + len;
          if (windowed < searchlen) searchlen = windowed;
        }
        const uint8_t* hit = codeSearch(cursor, pattern, searchlen, len);
        if (!hit) return 1;
        if (!first) first = const_cast<uint8_t*>(hit);
        *firsthit = first;
        limitsearchoffset = 0;
        cursor = const_cast<uint8_t*>(hit) + len;
        break;
      }
      case FRAGMENT_OP_LIMITSEARCH:
        limitsearchoffset = static_cast<unsigned int>(ins.len);
        nullrule = true;
        break;
      case FRAGMENT_OP_COMPARE:
        if (ins.len < 0 || len > room) return 1;
        if (!hostBytesEqual(cursor, pattern, len)) return 1;
        if (!first) first = cursor;
        *firsthit = first;
        cursor += len;
        break;
      case FRAGMENT_OP_SKIP:
        cursor += ins.len;
        nullrule = true;
        break;
      case FRAGMENT_OP_FROMFIRSTHIT:
        // Without a match in this run there is nothing to count from: an
        // offset from null would send the next op into arbitrary memory.
        if (!first) return 1;
        cursor = first + ins.len;
        nullrule = true;
        break;
      case FRAGMENT_OP_DEREF:
        cursor = readPointer(cursor);
        nullrule = true;
        break;
      case FRAGMENT_OP_DECODEPTR:
        cursor = static_cast<uint8_t*>(DecodePointerFromInstruction(cursor, code));
        nullrule = true;
        break;
      case FRAGMENT_OP_FOLLOWJMP:
        if (cursor[0] >= 0x70 && cursor[0] <= 0x7F)
          cursor = cursor + 2 + static_cast<int8_t>(cursor[1]);
        else if (cursor[0] == 0xE9)
          cursor = nearTarget(cursor);
        else if (cursor[0] == 0x0F && cursor[1] >= 0x80 && cursor[1] <= 0x8F)
          cursor = longJumpTarget(cursor);
        else
          return fail(name, "can't follow jmp at %p", cursor);
        break;
      case FRAGMENT_OP_FOLLOWCALL:
        if (cursor[0] != 0xE8) return fail(name, "can't follow call at %p", cursor);
        cursor = nearTarget(cursor);
        break;
      case FRAGMENT_OP_SETREG:
        if (ins.len != 1 && ins.len != 2) return fail(name, "FRAGMENT_OP_SETREG unknown register");
        reg[ins.len] = cursor;
        nullrule = true;
        break;
      case FRAGMENT_OP_GETREG:
        if (ins.len != 1 && ins.len != 2) return fail(name, "FRAGMENT_OP_GETREG unknown register");
        cursor = reg[ins.len];
        nullrule = true;
        break;
      case FRAGMENT_OP_STOREPTR:
        storeTo(ins.ptr, cursor);
        nullrule = true;
        break;
      case FRAGMENT_OP_STOREDECODEDPTR: {
        void* decoded = DecodePointerFromInstruction(cursor, code);
        storeTo(ins.ptr, decoded);
        if (!decoded) return 1;
        nullrule = true;
        break;
      }
      case FRAGMENT_OP_STORERELPTR:
        storeTo(ins.ptr, fieldTarget(cursor));
        break;
      case FRAGMENT_OP_STOREINT32:
        storeTo(ins.ptr, static_cast<int64_t>(readInt32(cursor)));
        break;
      case FRAGMENT_OP_STOREINT64:
        storeTo(ins.ptr, readUInt64(cursor));
        break;
      case FRAGMENT_OP_STORESLOTVALUE:
        if (cursor[0] != 0xFF || (cursor[1] != 0x15 && cursor[1] != 0x25))
          return fail(name, "can't follow store pointer from call/jmp at %p", cursor);
        storeTo(ins.ptr, readPointer(slotOf(cursor)));
        break;
      case FRAGMENT_OP_STOREDISPLACEMENT: {
        int64_t d;
        if (!DecodeDisplacementFromInstruction(cursor, &d)) return fail(name, "can't decode mov displacement at %p", cursor);
        storeTo(ins.ptr, d);
        nullrule = true;
        break;
      }
      case FRAGMENT_OP_REPLACECALL:
      case FRAGMENT_OP_REPLACEJMP: {
        const bool call = ins.type == FRAGMENT_OP_REPLACECALL;
        const char* what = call ? "call" : "jmp";
        if (cursor[0] != (call ? 0xE8 : 0xE9)) return fail(name, "can't replace %s at %p", what, cursor);
        // A site that keeps its old target is a hook not placed.
        void* stub = createTrampoline(block, ins.ptr);
        if (!stub || !fitsRel32(cursor + 1, stub))
          return failForGood(name, "no reachable trampoline to replace %s at %p (stub %p)", what, cursor, stub);
        patch(cursor + 1, 4, [&] { Place4ByteOffsetAt(cursor + 1, stub); });
        break;
      }
      case FRAGMENT_OP_REPLACEABSOLUTE32: {
        const uintptr_t value = reinterpret_cast<uintptr_t>(ins.ptr);
        if (value > 0xFFFFFFFFu) {
          msglog(0, "FAILED TO REPLACE ABSOLUTE32 FRAGMENTCODE %s, ptr to big to fit in 32bit: %p", name, ins.ptr);
          *firsthit = nullptr;
          return 1;
        }
        patch(cursor, 4, [&] { storeTo(cursor, static_cast<uint32_t>(value)); });
        break;
      }
      case FRAGMENT_OP_REPLACE64:
        patch(cursor, sizeof(void*), [&] { storeTo(cursor, ins.ptr); });
        break;
      case FRAGMENT_OP_REPLACEOFFSET32: {
        const void* target;
        memcpy(&target, ins.ptr, sizeof(target));
        // Out of reach, the field would keep a displacement to somewhere else.
        if (!fitsRel32(cursor, target))
          return failForGood(name, "displacement from %p to %p does not fit in 32bit", cursor, target);
        patch(cursor, 4, [&] { Place4ByteOffsetAt(cursor, target); });
        nullrule = true;
        break;
      }
      case FRAGMENT_OP_REPLACEJMPTARGETVAR:
      case FRAGMENT_OP_REPLACECALLTARGETVAR: {
        const bool jmp = ins.type == FRAGMENT_OP_REPLACEJMPTARGETVAR;
        if (cursor[0] != 0xFF || cursor[1] != (jmp ? 0x25 : 0x15))
          return fail(name, "can't replace %s target var at %p", jmp ? "jmp" : "call", cursor);
        uint8_t* slot = slotOf(cursor);
        patch(slot, sizeof(void*), [&] { storeTo(slot, ins.ptr); });
        break;
      }
      case FRAGMENT_OP_TRAMPOLINEABSOLUTE32:
        // The placer has said why; the field keeps its old address, and a
        // stub above 4 GiB stays there for every later match.
        FragmentJournalSave(cursor, 4);
        if (placeTrampolineAbsolute32(block, cursor, ins.ptr))
          return failForGood(name, "no trampoline with a 32-bit address at %p", cursor);
        nullrule = true;
        break;
      case FRAGMENT_OP_RETURN:
        return 0;
      case FRAGMENT_OP_DEBUG:
        msglog(0, "Debug %s, memptr: %p, firsthitptr: %p , limitsearchoffset: %d", name, cursor, first,
               static_cast<int>(limitsearchoffset));
        done = true;
        nullrule = true;
        break;
      case FRAGMENT_OP_WRITE:
        patch(cursor, static_cast<size_t>(ins.len), [&] { memcpy(cursor, ins.ptr, static_cast<size_t>(ins.len)); });
        cursor += ins.len;
        break;
      case FRAGMENT_OP_INSERTCALL:
      case FRAGMENT_OP_INSERTJMP: {
        const bool call = ins.type == FRAGMENT_OP_INSERTCALL;
        const char* what = call ? "call" : "jmp";
        if (ins.len < 5) return failForGood(name, "can't insert %s at %p", what, cursor);
        // The stub must exist and be reachable before the site is touched:
        // a half-written site would send the host into the void.
        void* stub;
        {
          HostCodeWrite write(cursor, len);
          stub = createTrampoline(block, ins.ptr);
          if (stub && fitsRel32(cursor + 1, stub)) {
            FragmentJournalSave(cursor, len);
            memset(cursor, 0x90, len);
            cursor[0] = call ? 0xE8 : 0xE9;
            Place4ByteOffsetAt(cursor + 1, stub);
            break;
          }
        }
        return failForGood(name, "no reachable trampoline to insert %s at %p (stub %p)", what, cursor, stub);
      }
      case FRAGMENT_OP_FINDCALLTO: {
        if (room <= 5) return 1;
        uint8_t* slotbase;
        memcpy(&slotbase, ins.ptr, sizeof(slotbase));
        const uint8_t* slot = slotbase + ins.len;
        const size_t searchlen = limitsearchoffset ? limitsearchoffset : room;
        const uint8_t* call = findRelativeCallToLocation(slot, cursor, searchlen);
        if (!call) return 1;
        if (!first) first = const_cast<uint8_t*>(call);
        *firsthit = first;
        limitsearchoffset = 0;
        cursor = const_cast<uint8_t*>(call) + 6;
        break;
      }
      default:
        return fail(name, "unknown op type detected");
    }
    if (nullrule && !cursor) return 1;
  }

  if (done) return 0;
  return fail(name, "FRAGMENT_OP_RETURN not executed");
}

#undef failForGood

}  // namespace

int FragmentRunCodeInner(BlockMem* block, uint8_t* start, FragmentCode* code, uint8_t** firsthit) {
  // A run that fails after a write leaves none of its writes behind.
  FragmentWriteJournal journal;
  const int rc = runOnce(block, start, code, firsthit);
  if (rc) journal.rollback();
  return rc;
}

namespace {
int runRecord(BlockMem* block, FragmentCode* code);
}  // namespace

int FragmentRunCode(BlockMem* block, FragmentCode* code) {
  if (!block) return fail(code->name, "no code block to search");
  // A record patches all its sites or none of them.
  FragmentWriteJournal journal;
  const int rc = runRecord(block, code);
  if (rc) journal.rollback();
  return rc;
}

namespace {

int runRecord(BlockMem* block, FragmentCode* code) {
  int wanted = code->hit;
  uint8_t* start = block->memptr;
  uint8_t* end = block->memptr + block->memlen;
  while (wanted > 0) {
    uint8_t* firsthit = nullptr;
    if (FragmentRunCodeInner(block, start, code, &firsthit) == 0) {
      wanted--;
      // A later run resumes after this run's match; without one there is
      // no place to resume from.
      if (!firsthit) return wanted > 0 ? 1 : 0;
      start = firsthit + 1;
    } else if (!firsthit) {
      return 1;
    } else {
      start = firsthit + 1;
    }
    if (start > end) return 1;
  }
  return 0;
}

}  // namespace
