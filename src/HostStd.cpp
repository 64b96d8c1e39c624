// The Windows game's texts and its allocator's memory forms.
#include "HostStd.h"

#ifdef _WIN32

#include <windows.h>

#include <cstring>

namespace hoststd {

namespace {

// Blocks from this size on are aligned to 32 bytes; the heap block's
// address sits in the word before the aligned pointer.
constexpr size_t kBigAllocation = 4096;
constexpr size_t kBigAlignment = 32;
constexpr size_t kBigExtra = sizeof(void*) + kBigAlignment - 1;

}  // namespace

void* hostAllocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  if (bytes >= kBigAllocation) {
    if (bytes > SIZE_MAX - kBigExtra) throw std::bad_alloc();
    void* block = HeapAlloc(GetProcessHeap(), 0, bytes + kBigExtra);
    if (!block) throw std::bad_alloc();
    const uintptr_t aligned = (reinterpret_cast<uintptr_t>(block) + kBigExtra) & ~(kBigAlignment - 1);
    reinterpret_cast<uintptr_t*>(aligned)[-1] = reinterpret_cast<uintptr_t>(block);
    return reinterpret_cast<void*>(aligned);
  }
  void* block = HeapAlloc(GetProcessHeap(), 0, bytes);
  if (!block) throw std::bad_alloc();
  return block;
}

void hostDeallocate(void* p, size_t bytes) noexcept {
  if (!p) return;
  if (bytes >= kBigAllocation) p = reinterpret_cast<void*>(reinterpret_cast<uintptr_t*>(p)[-1]);
  HeapFree(GetProcessHeap(), 0, p);
}

// Takes o's text (its heap block or its inline bytes) and leaves o empty;
// whatever this held must already be released.
void string::takeFrom(string& o) noexcept {
  size_ = o.size_;
  capacity_ = o.capacity_;
  if (capacity_ > kSmallCapacity)
    large_ = o.large_;
  else
    memcpy(small_, o.small_, sizeof small_);
  o.size_ = 0;
  o.capacity_ = kSmallCapacity;
  o.small_[0] = '\0';
}

string::string(string&& o) noexcept { takeFrom(o); }

string& string::operator=(string&& o) noexcept {
  if (this != &o) {
    release();
    takeFrom(o);
  }
  return *this;
}

string& string::assign(const char* s, size_t n) {
  if (n <= capacity_) {
    char* d = mutableData();
    memmove(d, s, n);  // s may point into this text
    d[n] = '\0';
    size_ = n;
    return *this;
  }
  // The game's growth: the size with its low four bits set, and at least
  // half as much again as before.
  size_t fresh = n | kSmallCapacity;
  if (fresh < capacity_ + capacity_ / 2) fresh = capacity_ + capacity_ / 2;
  char* block = static_cast<char*>(hostAllocate(fresh + 1));
  memcpy(block, s, n);
  block[n] = '\0';
  release();
  large_ = block;
  size_ = n;
  capacity_ = fresh;
  return *this;
}

int string::compare(const char* s, size_t n) const noexcept {
  const size_t common = size_ < n ? size_ : n;
  const int c = common ? memcmp(data(), s, common) : 0;
  if (c != 0) return c;
  return size_ < n ? -1 : size_ > n ? 1 : 0;
}

void string::release() noexcept {
  if (capacity_ > kSmallCapacity) hostDeallocate(large_, capacity_ + 1);
  capacity_ = kSmallCapacity;
  size_ = 0;
  small_[0] = '\0';
}

}  // namespace hoststd

#endif
