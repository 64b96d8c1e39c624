// The game's own standard-library objects as Microsoft's library lays them
// out, made and freed the way the game's code does: what the stand-in hands
// to the module, and what it takes back from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Memory of the game's allocator: process heap; from 4096 bytes on aligned
// to 32 with the heap block's address in the word before.
void* msvcAllocate(size_t bytes);
void msvcDeallocate(void* p, size_t bytes);

// 32 bytes: text in place up to 15 characters, else a pointer; size at 16,
// capacity at 24.
struct MsvcString {
  union {
    char buf[16];
    char* ptr;
  };
  uint64_t size;
  uint64_t capacity;
};
static_assert(sizeof(MsvcString) == 32, "MSVC string layout");

void msvcStringInit(MsvcString* s, const char* text, size_t n);
inline void msvcStringInit(MsvcString* s, const std::string& text) { msvcStringInit(s, text.data(), text.size()); }
// Frees the text's memory and leaves an empty text.
void msvcStringFree(MsvcString* s);
const char* msvcStringData(const MsvcString* s);
inline std::string msvcStringRead(const MsvcString* s) { return std::string(msvcStringData(s), s->size); }

// Three pointers: first, past the last, past the capacity.
template <class T>
struct MsvcVector {
  T* first;
  T* last;
  T* end;
};
static_assert(sizeof(MsvcVector<int>) == 24, "MSVC vector layout");
