#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FragmentSearcher.h"
#include "MemoryTool.h"

namespace {
constexpr uint64_t kTypeInfoVptr = 0x5151515151515150ull;
bool fakeTypeInfoVptr(uint64_t v) { return v == kTypeInfoVptr; }

// A little region with 8-byte words; addresses inside it are real pointers.
struct Region {
  Region() : words(64, 0) {}
  uint8_t* base() { return reinterpret_cast<uint8_t*>(words.data()); }
  uint64_t addr(size_t word) { return reinterpret_cast<uint64_t>(base() + word * 8); }
  void putName(size_t word, const char* name) { strcpy(reinterpret_cast<char*>(base() + word * 8), name); }
  std::vector<uint64_t> words;
};
}  // namespace

TEST(VTableByName, FindsTheVtableOfTheTypeInformation) {
  Region r;
  r.putName(2, "7MyClass");
  r.words[10] = kTypeInfoVptr;  // type-information object: vptr, name
  r.words[11] = r.addr(2);
  r.words[20] = 0;  // offset-to-top
  r.words[21] = r.addr(10);
  EXPECT_EQ(findVTableInRegion(r.base(), r.words.size() * 8, "7MyClass", fakeTypeInfoVptr), r.base() + 22 * 8);
}

TEST(VTableByName, SkipsDecoysBeforeTheRealOne) {
  Region r;
  r.putName(1, "7MyClass");   // a copy of the name nothing uses
  r.putName(4, "7MyClass");   // the real name
  r.words[8] = 0x1234;        // a word that only looks like a name field: no type-info vptr
  r.words[9] = r.addr(4);
  r.words[12] = kTypeInfoVptr;
  r.words[13] = r.addr(4);
  r.words[20] = static_cast<uint64_t>(-16);  // a secondary vtable: offset-to-top not 0
  r.words[21] = r.addr(12);
  r.words[30] = 0;
  r.words[31] = r.addr(12);
  EXPECT_EQ(findVTableInRegion(r.base(), r.words.size() * 8, "7MyClass", fakeTypeInfoVptr), r.base() + 32 * 8);
}

TEST(VTableByName, NameNotReferencedIsNotFound) {
  Region r;
  r.putName(2, "7MyClass");
  EXPECT_EQ(findVTableInRegion(r.base(), r.words.size() * 8, "7MyClass", fakeTypeInfoVptr), nullptr);
}

namespace {
struct TestMap : MemoryTool {
  TestMap() : MemoryTool(EmptyTag{}) {}
};
}  // namespace

TEST(MemoryToolMap, RegionsAreNamedTextThenCode2) {
  TestMap map;
  uint8_t a[4], b[4], c[4];
  map.addRegion(a, 4, 7);
  map.addRegion(b, 4, 7);
  map.addRegion(c, 4, 7);
  ASSERT_EQ(map.regions.size(), 3u);
  EXPECT_EQ(map.regions[0].name, ".text");
  EXPECT_EQ(map.regions[1].name, ".code2");
  EXPECT_EQ(map.regions[2].name, ".code2");
  EXPECT_EQ(map.getRegionByName(".code2")->ptr, b);
  EXPECT_EQ(map.regionsByName[".code2"].ptr, c);
  EXPECT_EQ(map.getRegionByName(".rdata"), nullptr);
}
