// Jump stubs: host code reaches the module's hooks through 12-byte stubs
// (mov rax, imm64; jmp rax) placed within 32-bit reach of the host code.
#pragma once

#include <cstddef>
#include <cstdint>

struct BlockMem;

extern const uint8_t template_trampolineRax[12];

void* createTrampoline(BlockMem* block, const void* fnc);
// Whether a rel32 field at ptr can reach target.
bool fitsRel32(const void* ptr, const void* target);
int Place4ByteOffsetAt(void* ptr, const void* target);
int placeTrampolineRelative(BlockMem* block, void* loc, const void* fnc);
int placeTrampolineAbsolute32(BlockMem* block, void* loc, const void* fnc);
// Whether every address of [region, region + regionsize) is within 32-bit
// reach of every address of the code range, and, for code below 2 GiB, also
// usable as a 32-bit absolute address.
bool regionWithinReach(const void* region, size_t regionsize, const void* code, size_t codesize);
