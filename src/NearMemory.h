// Executable memory within 32-bit reach of the host code: the region that
// holds the jump stubs, the data blocks next to it and the search for free
// memory near the host's main code.
#pragma once

#include <cstddef>
#include <cstdint>

extern uint8_t* ReachableCodeMemRegionStart;
extern uint8_t* ReachableCodeMemRegionPtr;
extern uint8_t* ReachableMemRegionStart;
extern uint8_t* ReachableMemRegionPtr;
constexpr size_t ReachableRegionSize = 0x100000;
// Largest displacement or 32-bit absolute address accepted for a patch.
constexpr int64_t MaxReach32 = 0x7FFFFFFE;

void* allocReachableCodeMem(size_t size);
void* allocReachableMem(size_t size);
// A new region of size bytes near the host's main code. `filledAtOnce`: the
// caller writes every page of it at once, so they are all mapped in with the
// region instead of faulting in one at a time.
void* allocNearbyMemory(size_t size, bool filledAtOnce = false);
void* findAllocableMemoryRegion(void* start, void* end, size_t size, size_t pagesize);
// The gap search of findAllocableMemoryRegion over a maps listing in memory.
void* findAllocableMemoryRegionInMaps(const char* maps, size_t mapslen, uintptr_t end, size_t size);
// Whether every address of [region, region + regionsize) is within 32-bit
// reach of every address of the code range, and, for code below 2 GiB, also
// usable as a 32-bit absolute address.
bool regionWithinReach(const void* region, size_t regionsize, const void* code, size_t codesize);
