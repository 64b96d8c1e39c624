#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>
#include <vector>

#include "FragmentSearcher.h"
#include "MemoryTool.h"

namespace {
constexpr uint64_t kTypeInfoVptr = 0x5151515151515150ull;
constexpr uint64_t kPointerTypeInfoVptr = 0x5252525252525250ull;
TypeInfoKind fakeTypeInfoVptr(uint64_t v) {
  if (v == kTypeInfoVptr) return TypeInfoKind::Class;
  if (v == kPointerTypeInfoVptr) return TypeInfoKind::Pointer;
  return TypeInfoKind::None;
}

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

TEST(VTableByName, SkipsThePointeeFieldOfAPointersTypeInformation) {
  Region r;
  r.putName(2, "7MyClass");
  r.putName(4, "P7MyClass");
  r.words[10] = kTypeInfoVptr;
  r.words[11] = r.addr(2);
  r.words[14] = kPointerTypeInfoVptr;  // type information of MyClass*: vptr, name, flags 0, pointee
  r.words[15] = r.addr(4);
  r.words[16] = 0;
  r.words[17] = r.addr(10);
  r.words[30] = 0;
  r.words[31] = r.addr(10);
  EXPECT_EQ(findVTableInRegion(r.base(), r.words.size() * 8, "7MyClass", fakeTypeInfoVptr), r.base() + 32 * 8);
}

TEST(VTableByName, NameNotReferencedIsNotFound) {
  Region r;
  r.putName(2, "7MyClass");
  EXPECT_EQ(findVTableInRegion(r.base(), r.words.size() * 8, "7MyClass", fakeTypeInfoVptr), nullptr);
}

namespace {
// A runtime type-information class laid out as the C++ runtime lays out its
// own: its type-information object (vptr, name) and its vtable (offset-to-top,
// type information, functions). Static, so it lies in a loaded object.
struct FakeRuntimeClass {
  uint64_t typeinfo[2];
  uint64_t vtable[4];
  char name[64];
};
FakeRuntimeClass gRuntimeClass;

uint64_t fakeVptr(const char* name, uint64_t offsetToTop = 0) {
  FakeRuntimeClass& f = gRuntimeClass;
  memset(&f, 0, sizeof f);
  strcpy(f.name, name);
  f.typeinfo[1] = reinterpret_cast<uint64_t>(f.name);
  f.vtable[0] = offsetToTop;
  f.vtable[1] = reinterpret_cast<uint64_t>(f.typeinfo);
  return reinterpret_cast<uint64_t>(&f.vtable[2]);
}

struct Polymorphic {
  virtual ~Polymorphic() = default;
};

uint64_t vptrOf(const std::type_info& ti) {
  uint64_t v;
  memcpy(&v, &ti, sizeof v);
  return v;
}
}  // namespace

TEST(TypeInfoKind, JudgedFromTheRuntimesOwnTypeInformation) {
  const struct {
    const char* name;
    TypeInfoKind kind;
  } names[] = {
      {"N10__cxxabiv117__class_type_infoE", TypeInfoKind::Class},
      {"N10__cxxabiv120__si_class_type_infoE", TypeInfoKind::Class},
      {"N10__cxxabiv121__vmi_class_type_infoE", TypeInfoKind::Class},
      {"N10__cxxabiv119__pointer_type_infoE", TypeInfoKind::Pointer},
      {"N10__cxxabiv129__pointer_to_member_type_infoE", TypeInfoKind::Pointer},
      {"N10__cxxabiv123__fundamental_type_infoE", TypeInfoKind::Other},
      {"7MyClass", TypeInfoKind::None},
      {"N10__cxxabiv117__class_type_info", TypeInfoKind::Other},  // no E: not the class, yet the runtime's
  };
  for (const auto& n : names) EXPECT_EQ(typeInfoKindOf(fakeVptr(n.name)), n.kind) << n.name;

  const char* cls = "N10__cxxabiv117__class_type_infoE";
  EXPECT_EQ(typeInfoKindOf(fakeVptr(cls, static_cast<uint64_t>(-8))), TypeInfoKind::None) << "offset-to-top not 0";
  EXPECT_EQ(typeInfoKindOf(fakeVptr(cls) + 4), TypeInfoKind::None) << "unaligned";
  uint64_t good = fakeVptr(cls);
  gRuntimeClass.vtable[1] = 0x10;
  EXPECT_EQ(typeInfoKindOf(good), TypeInfoKind::None) << "type-information slot pointing nowhere";
  // The same bytes outside every loaded object are no evidence.
  fakeVptr(cls);
  std::vector<FakeRuntimeClass> heap(1, gRuntimeClass);
  heap[0].typeinfo[1] = reinterpret_cast<uint64_t>(heap[0].name);
  heap[0].vtable[1] = reinterpret_cast<uint64_t>(heap[0].typeinfo);
  EXPECT_EQ(typeInfoKindOf(reinterpret_cast<uint64_t>(&heap[0].vtable[2])), TypeInfoKind::None) << "heap";
  for (uint64_t v : {uint64_t{0}, uint64_t{8}, uint64_t{16}, ~uint64_t{7}})
    EXPECT_EQ(typeInfoKindOf(v), TypeInfoKind::None) << v;

  // The real runtime's type information.
  EXPECT_EQ(typeInfoKindOf(vptrOf(typeid(Polymorphic))), TypeInfoKind::Class);
  EXPECT_EQ(typeInfoKindOf(vptrOf(typeid(Polymorphic*))), TypeInfoKind::Pointer);
  EXPECT_EQ(typeInfoKindOf(vptrOf(typeid(int))), TypeInfoKind::Other);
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
