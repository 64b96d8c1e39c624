// The game's allocator and texts (msvc.h).
#include "msvc.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Blocks under 4096 bytes come straight from the process heap. Larger ones get sizeof(void*) + 31
// extra bytes so the returned address can be rounded to 32 bytes, with the raw heap pointer kept
// in the slot just before it. Zero bytes gives null, and a heap failure aborts.
void* msvcAllocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes < 4096) {
    void* p = HeapAlloc(GetProcessHeap(), 0, bytes);
    if (!p) abort();
    return p;
  }
  const size_t extra = sizeof(void*) + 31;
  auto block = reinterpret_cast<uintptr_t>(HeapAlloc(GetProcessHeap(), 0, bytes + extra));
  if (!block) abort();
  // Example: block 0x1008 with extra 39 gives 0x102F & ~31 = 0x1020. The gap of 0x18 is at least
  // one pointer wide, so the back pointer fits below the aligned address.
  uintptr_t aligned = (block + extra) & ~static_cast<uintptr_t>(31);
  reinterpret_cast<uintptr_t*>(aligned)[-1] = block;
  return reinterpret_cast<void*>(aligned);
}

// The caller must pass the size it allocated with, because only that size tells whether p has a
// back pointer to undo.
void msvcDeallocate(void* p, size_t bytes) {
  if (!p) return;
  if (bytes >= 4096) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    const uintptr_t block = reinterpret_cast<uintptr_t*>(p)[-1];
    // The game's library checks the back pointer before it frees.
    if (at - block < sizeof(void*) || at - block > sizeof(void*) + 31) {
      fprintf(stderr, "testhost_win: freeing a big block with a bad back pointer\n");
      fflush(stderr);
      abort();
    }
    p = reinterpret_cast<void*>(block);
  }
  if (!HeapFree(GetProcessHeap(), 0, p)) {
    fprintf(stderr, "testhost_win: freeing memory that is not the game's heap's\n");
    fflush(stderr);
    abort();
  }
}

void msvcStringInit(MsvcString* s, const char* text, size_t n) {
  s->size = n;
  if (n < 16) {
    s->capacity = 15;
    memcpy(s->buf, text, n);
    s->buf[n] = '\0';
    return;
  }
  // Heap capacity is n with its low four bits set; for example n = 20 gives 31, and the allocation
  // is 32 bytes with room for the terminator.
  s->capacity = n | 15;
  s->ptr = static_cast<char*>(msvcAllocate(s->capacity + 1));
  memcpy(s->ptr, text, n);
  s->ptr[n] = '\0';
}

void msvcStringFree(MsvcString* s) {
  // Only heap texts own memory. The reset leaves the string empty in its in-place form.
  if (s->capacity > 15) msvcDeallocate(s->ptr, s->capacity + 1);
  s->size = 0;
  s->capacity = 15;
  s->buf[0] = '\0';
}

const char* msvcStringData(const MsvcString* s) { return s->capacity > 15 ? s->ptr : s->buf; }
