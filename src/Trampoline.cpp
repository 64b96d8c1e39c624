// Jump stubs and the writers that point 32-bit fields of host code at them.

#include "Trampoline.h"

#include <cstring>

#include "MemoryTool.h"
#include "NearMemory.h"
#include "platform.h"

// mov rax, imm64 ; jmp rax  -- the target bytes are a placeholder.
const uint8_t template_trampolineRax[12] = {0x48, 0xB8, 0xEF, 0xBE, 0xAD, 0xDE,
                                            0xEF, 0xBE, 0xAD, 0xDE, 0xFF, 0xE0};

namespace {

// Displacement of target from the end of a 4-byte field at ptr.
inline int64_t rel32Displacement(const void* ptr, const void* target) {
  // Unsigned subtraction wraps, and the cast gives the signed distance; a field at 0x1000 with
  // target 0x0FF0 gives 0x0FF0 - 0x1004 = -20.
  return static_cast<int64_t>(reinterpret_cast<uintptr_t>(target) -
                              (reinterpret_cast<uintptr_t>(ptr) + 4));
}

inline bool inReach(int64_t d) { return d >= -MaxReach32 && d <= MaxReach32; }

}  // namespace

void* createTrampoline(BlockMem* block, const void* fnc) {
  // The stub's own address must fit a 4-byte field in host code, so it comes from reachable
  // memory.
  uint8_t* stub = static_cast<uint8_t*>(allocReachableCodeMem(24));
  if (!stub) {
    msglog(4, "Can't create trampoline for %p", fnc);
    return nullptr;
  }
  memcpy(stub, template_trampolineRax, sizeof(template_trampolineRax));
  // Replaces the placeholder imm64 after the opcode bytes 48 B8; the last two bytes stay jmp rax.
  memcpy(stub + 2, &fnc, sizeof(fnc));
  return stub;
}

bool fitsRel32(const void* ptr, const void* target) { return inReach(rel32Displacement(ptr, target)); }

// Returns 1 and leaves the field unchanged when out of reach, 0 after writing.
int Place4ByteOffsetAt(void* ptr, const void* target) {
  const int64_t d = rel32Displacement(ptr, target);
  if (!inReach(d)) {
    msglog(0, "Place4ByteOffsetAt(%p, %p) error, displacement to big to fit in 32bit: %lld", ptr, target,
           static_cast<long long>(d));
    return 1;
  }
  const int32_t v = static_cast<int32_t>(d);
  // memcpy writes the field at any alignment.
  memcpy(ptr, &v, sizeof(v));
  return 0;
}

int placeTrampolineRelative(BlockMem* block, void* loc, const void* fnc) {
  // The write scope opens before the stub is made and lasts through every return.
  HostCodeWrite write(loc, 4);
  void* stub = createTrampoline(block, fnc);
  if (!stub) return 1;
  return Place4ByteOffsetAt(loc, stub) ? 1 : 0;
}

int placeTrampolineAbsolute32(BlockMem* block, void* loc, const void* fnc) {
  HostCodeWrite write(loc, 4);
  void* stub = createTrampoline(block, fnc);
  if (!stub) return 1;
  const uintptr_t addr = reinterpret_cast<uintptr_t>(stub);
  // An absolute field holds the stub address itself, so the stub must lie at or below MaxReach32.
  if (addr > static_cast<uintptr_t>(MaxReach32)) {
    msglog(0, "placeTrampolineAbsolute32(%p, %p) error, to big to fit in 32bit: %llu", loc, stub,
           static_cast<unsigned long long>(addr));
    return 1;
  }
  const uint32_t v = static_cast<uint32_t>(addr);
  memcpy(loc, &v, sizeof(v));
  return 0;
}
