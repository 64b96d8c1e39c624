// Jump stubs: host code reaches the module's hooks through 12-byte stubs
// (mov rax, imm64; jmp rax) placed within 32-bit reach of the host code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "NearMemory.h"

struct BlockMem;

extern const uint8_t template_trampolineRax[12];

void* createTrampoline(BlockMem* block, const void* fnc);
// Whether a rel32 field at ptr can reach target.
bool fitsRel32(const void* ptr, const void* target);
int Place4ByteOffsetAt(void* ptr, const void* target);
// Point the 32-bit field at loc at a new stub to fnc: relative to the
// field's end, or as an absolute address (stubs below 4 GiB only). 0 when
// written; the write runs in its own host-code write scope.
int placeTrampolineRelative(BlockMem* block, void* loc, const void* fnc);
int placeTrampolineAbsolute32(BlockMem* block, void* loc, const void* fnc);
