// The module's mirrors of the game's texts and vectors (HostStd.h) against
// the stand-in's own independent helpers (testhost/win/msvc.h): the same
// bytes for the same text, in place and on the heap, and memory that either
// side allocated is freed correctly by the other (the stand-in's free checks
// the heap block and the aligned form's back pointer, and aborts otherwise).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "HostStd.h"
#include "msvc.h"

namespace {

static_assert(sizeof(hoststd::string) == sizeof(MsvcString), "both are the game's 32-byte text");

std::string textOf(size_t n) {
  std::string t(n, '\0');
  for (size_t i = 0; i < n; ++i) t[i] = static_cast<char>('a' + i % 26);
  return t;
}

// Storage for one text that either side may build and the other destroy.
struct alignas(8) Slot {
  unsigned char bytes[32];
  hoststd::string* module() { return reinterpret_cast<hoststd::string*>(bytes); }
  MsvcString* host() { return reinterpret_cast<MsvcString*>(bytes); }
};

bool aligned32(const void* p) { return reinterpret_cast<uintptr_t>(p) % 32 == 0; }

struct Form {
  size_t size;
  bool onHeap;
  bool alignedForm;  // the allocation is 4096 bytes or more
};
// In place up to 15 bytes; on the heap from 16; the allocation (capacity + 1,
// the capacity the size with its low four bits set) reaches 4096 bytes from
// a size of 4080 on.
const Form kForms[] = {
    {0, false, false},    {1, false, false},   {15, false, false},  {16, true, false},
    {31, true, false},    {32, true, false},   {4079, true, false}, {4080, true, true},
    {4095, true, true},   {4096, true, true},  {10000, true, true},
};

TEST(HostText, ModuleTextsHaveTheGamesLayoutAndTheGameFreesThem) {
  for (const Form& f : kForms) {
    const std::string text = textOf(f.size);
    Slot slot;
    new (slot.module()) hoststd::string(text.data(), text.size());
    MsvcString* seen = slot.host();
    EXPECT_EQ(seen->size, f.size) << f.size;
    EXPECT_EQ(seen->capacity > 15, f.onHeap) << f.size;
    EXPECT_EQ(seen->capacity, f.onHeap ? (f.size | 15) : 15u) << f.size;
    EXPECT_EQ(msvcStringRead(seen), text) << f.size;
    EXPECT_EQ(msvcStringData(seen)[f.size], '\0') << f.size;
    if (f.alignedForm) EXPECT_TRUE(aligned32(msvcStringData(seen))) << f.size;
    msvcStringFree(seen);  // the game's own free; aborts on a foreign block
  }
}

TEST(HostText, GameTextsReadAndFreedByTheModule) {
  for (const Form& f : kForms) {
    const std::string text = textOf(f.size);
    Slot slot;
    msvcStringInit(slot.host(), text);
    hoststd::string* s = slot.module();
    EXPECT_EQ(s->size(), f.size) << f.size;
    EXPECT_EQ(std::string(*s), text) << f.size;
    EXPECT_EQ(s->capacity() > 15, f.onHeap) << f.size;
    // Changed by the module, then freed by it.
    s->assign("changed", 7);
    EXPECT_EQ(std::string(*s), "changed");
    s->~string();
  }
}

TEST(HostText, GrowthKeepsTheTextAndTheGameFreesTheResult) {
  Slot slot;
  hoststd::string* s = new (slot.module()) hoststd::string();
  std::string expected;
  size_t lastCapacity = s->capacity();
  for (size_t n : {3, 15, 16, 17, 40, 200, 4079, 4080, 5000, 20, 9000, 0}) {
    expected = textOf(n);
    *s = expected;
    EXPECT_EQ(std::string(*s), expected) << n;
    EXPECT_EQ(s->size(), n);
    // Growth takes at least half as much again; a shorter text keeps the block.
    if (n > lastCapacity) EXPECT_GE(s->capacity(), lastCapacity + lastCapacity / 2) << n;
    if (n <= lastCapacity) EXPECT_EQ(s->capacity(), lastCapacity) << n;
    lastCapacity = s->capacity();
    EXPECT_EQ(msvcStringRead(slot.host()), expected) << n;
  }
  msvcStringFree(slot.host());
}

TEST(HostText, SelfAssignment) {
  for (size_t n : {0, 5, 15, 16, 100, 4096}) {
    const std::string text = textOf(n);
    hoststd::string s(text.data(), text.size());
    const hoststd::string& same = s;
    s = same;
    EXPECT_EQ(std::string(s), text) << n;
    s.assign(s.data(), s.size());
    EXPECT_EQ(std::string(s), text) << n;
    // A part of itself, in front and at the end.
    if (n >= 2) {
      s.assign(s.data() + 1, n - 1);
      EXPECT_EQ(std::string(s), text.substr(1)) << n;
    }
    // Moved onto itself, it stays as it was.
    hoststd::string& alias = s;
    s = std::move(alias);
    EXPECT_EQ(std::string(s), n >= 2 ? text.substr(1) : text) << n;
  }
}

TEST(HostMemory, AllocationFormsAcrossTheBoundary) {
  for (size_t bytes : {1, 15, 16, 4095, 4096, 4097, 65536}) {
    // The module allocates, the game frees, and the other way round.
    void* p = hoststd::hostAllocate(bytes);
    ASSERT_NE(p, nullptr);
    memset(p, 0x5A, bytes);
    if (bytes >= 4096) EXPECT_TRUE(aligned32(p)) << bytes;
    msvcDeallocate(p, bytes);
    void* q = msvcAllocate(bytes);
    memset(q, 0xA5, bytes);
    hoststd::hostDeallocate(q, bytes);
  }
}

TEST(HostVector, LayoutGrowthAndFreeingAcrossSides) {
  hoststd::vector<int> v;
  for (int i = 0; i < 3000; ++i) {
    v.push_back(i);
    v.push_back(v[0]);  // an element of itself while it grows
  }
  ASSERT_EQ(v.size(), 6000u);
  const auto* seen = reinterpret_cast<const MsvcVector<int>*>(&v);
  EXPECT_EQ(seen->first, v.data());
  EXPECT_EQ(seen->last - seen->first, 6000);
  EXPECT_EQ(static_cast<size_t>(seen->end - seen->first), v.capacity());
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(seen->first[2 * i], i);
    ASSERT_EQ(seen->first[2 * i + 1], 0);
  }
  const hoststd::vector<int>& same = v;
  v = same;
  EXPECT_EQ(v.size(), 6000u);
  EXPECT_EQ(v[5998], 2999);

  // The module's block goes to the game's free; a block of the game's goes
  // to the module's vector, which frees it.
  union Storage {
    Storage() {}
    ~Storage() {}
    hoststd::vector<int> module;
    MsvcVector<int> host;
  } storage;
  new (&storage.module) hoststd::vector<int>(v);
  const size_t bytes = (storage.host.end - storage.host.first) * sizeof(int);
  msvcDeallocate(storage.host.first, bytes);
  storage.host.first = static_cast<int*>(msvcAllocate(5000 * sizeof(int)));
  storage.host.last = storage.host.first + 4;
  storage.host.end = storage.host.first + 5000;
  for (int i = 0; i < 4; ++i) storage.host.first[i] = 10 * i;
  EXPECT_EQ(storage.module.size(), 4u);
  storage.module.push_back(40);
  EXPECT_EQ(storage.module[4], 40);
  storage.module.~vector();
}

TEST(HostVector, TextsInAVectorAreTheGamesTexts) {
  hoststd::vector<hoststd::string> v;
  for (size_t n : {3, 16, 4096, 0, 15})
    v.push_back(hoststd::string(textOf(n)));
  v.push_back(v[2]);  // a copy of an element while the vector grows
  const auto* seen = reinterpret_cast<const MsvcVector<MsvcString>*>(&v);
  ASSERT_EQ(seen->last - seen->first, 6);
  size_t i = 0;
  for (size_t n : {3, 16, 4096, 0, 15, 4096}) EXPECT_EQ(msvcStringRead(&seen->first[i++]), textOf(n));
}

}  // namespace
