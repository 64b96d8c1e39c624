// The one-scan index of the start-up's patterns: every answer must be the
// one memfind gives, and every record must find exactly what it found
// without the index, on the stand-in's code and on a fixture dense with
// overlapping matches.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ecs/ecs.h"
#include "../../testhost/elf_image.h"
#include "BlockSearch.h"
#include "CodeIndex.h"
#include "MemoryTool.h"
#include "VXR2/ModDataProvider.h"
#include "VXR2/UserProfile.h"
#include "VXRLua.h"
#include "Zelvix2Native.h"
#include "platform.h"

namespace {

bool haveVectorScan() { return __builtin_cpu_supports("avx2"); }

using Bytes = std::vector<uint8_t>;

CodeIndex::Pattern pat(const Bytes& b) { return {b.data(), b.size()}; }

// Every start position from which memfind finds p, in address order.
std::vector<size_t> allByMemfind(const Bytes& block, const Bytes& p) {
  std::vector<size_t> out;
  size_t pos = 0;
  while (pos < block.size()) {
    const uint8_t* hit = memfind(block.data() + pos, p.data(), block.size() - pos, p.size());
    if (!hit) break;
    out.push_back(size_t(hit - block.data()));
    pos = out.back() + 1;
  }
  return out;
}

// A block over four byte values, so that 3- to 6-byte patterns occur often,
// overlap and straddle every 32- and 64-byte boundary of the vector scan.
Bytes denseBlock(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  const uint8_t alphabet[] = {0x48, 0x89, 0xe5, 0x00};
  Bytes b(n);
  for (auto& x : b) x = alphabet[rng() % 4];
  return b;
}

TEST(CodeIndex, AnswersEqualMemfindFromEveryStartAndWindow) {
  if (!haveVectorScan()) GTEST_SKIP() << "no vector scan on this CPU: nothing is indexed";
  // 1000 bytes: 15 vector rounds and a scalar tail of 40 window starts.
  Bytes block = denseBlock(1000, 7);
  // More distinct windows than buckets, two patterns sharing a window, a
  // repeated pattern, one only at the very start and one only at the end.
  std::vector<Bytes> patterns = {
      {0x48, 0x89, 0xe5},       {0x48, 0x48, 0x48},       {0x00, 0x00, 0x00, 0x00}, {0x89, 0xe5, 0x00, 0x48},
      {0x89, 0xe5, 0x00, 0x89}, {0xe5, 0xe5, 0x48, 0x89}, {0x00, 0x48, 0x00, 0x48}, {0x89, 0x89, 0x89},
      {0xe5, 0x00, 0xe5, 0x00}, {0x48, 0xe5, 0x48, 0xe5, 0x48, 0xe5},                 {0x48, 0x89, 0xe5},
  };
  // Two overlapping matches of the 6-byte pattern across the first 64-byte boundary.
  for (size_t i = 0; i < 8; i++) block[62 + i] = i % 2 ? 0xe5 : 0x48;
  block[0] = 0x55;  // a byte value used nowhere else: the head occurs once, at offset 0
  const Bytes head(block.begin(), block.begin() + 11);
  block.end()[-8] = 0x66;  // and the tail once, in the last 8 bytes
  const Bytes tail(block.end() - 8, block.end());
  patterns.push_back(head);
  patterns.push_back(tail);

  std::vector<CodeIndex::Pattern> list;
  for (const auto& p : patterns) list.push_back(pat(p));
  CodeIndex index(block.data(), block.size(), list);

  for (const auto& p : patterns) {
    SCOPED_TRACE(::testing::PrintToString(p));
    const auto* hits = index.occurrences(p.data(), p.size());
    ASSERT_NE(hits, nullptr);
    std::vector<size_t> offsets;
    for (const uint8_t* h : *hits) offsets.push_back(size_t(h - block.data()));
    EXPECT_EQ(offsets, allByMemfind(block, p));
    EXPECT_FALSE(offsets.empty());
    for (size_t from = 0; from <= block.size(); from++)
      for (size_t len : {block.size() - from, std::min<size_t>(block.size() - from, 20 + p.size()),
                         std::min<size_t>(block.size() - from, p.size()), size_t(0)}) {
        const uint8_t* hit = reinterpret_cast<const uint8_t*>(1);
        ASSERT_TRUE(index.find(block.data() + from, len, p.data(), p.size(), &hit));
        ASSERT_EQ(hit, memfind(block.data() + from, p.data(), len, p.size())) << "from " << from << " len " << len;
      }
  }
  EXPECT_EQ(index.occurrences(head.data(), head.size())->size(), 1u);
  EXPECT_EQ(index.occurrences(tail.data(), tail.size())->size(), 1u);
}

TEST(CodeIndex, DeclinesWhatItCannotAnswer) {
  Bytes block = denseBlock(4096, 11);
  const Bytes p = {0x48, 0x89, 0xe5, 0x00};
  const Bytes shortp = {0x48, 0x89};
  const Bytes other = {0x89, 0x89, 0x89, 0x89};
  CodeIndex index(block.data(), block.size(), {pat(p), pat(shortp)});
  if (!haveVectorScan()) GTEST_SKIP() << "no vector scan on this CPU: nothing is indexed";
  const uint8_t* hit = nullptr;
  struct Case {
    const char* what;
    const uint8_t* from;
    size_t len;
    const Bytes* pattern;
  };
  const Case cases[] = {
      {"a pattern shorter than the window", block.data(), block.size(), &shortp},
      {"a pattern not listed", block.data(), block.size(), &other},
      {"a start before the block", block.data() - 1, 16, &p},
      {"a start past the block", block.data() + block.size() + 1, 0, &p},
      {"a range running past the end", block.data() + 8, block.size(), &p},
  };
  for (const Case& c : cases) EXPECT_FALSE(index.find(c.from, c.len, c.pattern->data(), c.pattern->size(), &hit)) << c.what;
  EXPECT_TRUE(index.find(block.data(), block.size(), p.data(), p.size(), &hit));

  // A write of unknown extent may make or break any match: from then on
  // every search reads the code again.
  { HostCodeWrite write; }
  EXPECT_FALSE(index.find(block.data(), block.size(), p.data(), p.size(), &hit));
}

// Hooks placed during the start-up write a few bytes each: a match the
// write broke is skipped, a match it made is found, and every answer stays
// memfind's, from every start and window.
TEST(CodeIndex, AnswersEqualMemfindAfterWritesOfKnownExtent) {
  if (!haveVectorScan()) GTEST_SKIP() << "no vector scan on this CPU: nothing is indexed";
  Bytes block = denseBlock(1500, 13);
  const std::vector<Bytes> patterns = {{0x48, 0x89, 0xe5}, {0x89, 0xe5, 0x00, 0x48}, {0xe8, 0x11, 0x22, 0x33}};
  for (size_t i = 0; i < 300; i++) block[i] = 0x90;  // the first match of the first pattern is the one at 300
  memcpy(block.data() + 300, patterns[0].data(), 3);
  std::vector<CodeIndex::Pattern> listed;
  for (const Bytes& q : patterns) listed.push_back(pat(q));
  CodeIndex index(block.data(), block.size(), listed);

  struct Write {
    size_t at;
    Bytes bytes;
  };
  const Write writes[] = {
      {100, {0xe8, 0x11, 0x22, 0x33, 0x44}},  // makes a match of the third pattern
      {301, {0x90}},                           // breaks the first pattern's first match
      {700, {0x48, 0x89, 0xe5, 0x00, 0x48}},   // makes matches of the first two
      {1497, {0x90, 0x90, 0x90}},              // the block's last bytes
  };
  for (const Write& w : writes) {
    HostCodeWrite write(block.data() + w.at, w.bytes.size());
    memcpy(block.data() + w.at, w.bytes.data(), w.bytes.size());
  }
  // A match broken at 300, others made at 100 and 700: the fixture does
  // what it is here for.
  ASSERT_EQ(index.occurrences(patterns[0].data(), 3)->front(), block.data() + 300);
  ASSERT_GT(allByMemfind(block, patterns[0]).front(), 300u);
  ASSERT_EQ(allByMemfind(block, patterns[2]).front(), 100u);

  for (const Bytes& q : patterns)
    for (size_t from = 0; from < block.size(); from += 7)
      for (size_t len : {size_t(3), size_t(5), size_t(40), block.size() - from}) {
        if (len > block.size() - from) continue;
        const uint8_t* hit = reinterpret_cast<const uint8_t*>(1);
        ASSERT_TRUE(index.find(block.data() + from, len, q.data(), q.size(), &hit));
        EXPECT_EQ(hit, memfind(block.data() + from, q.data(), len, q.size())) << "from " << from << " len " << len;
      }
}

// A pattern completed only while the start-up runs (an address the first
// finders learn) is answered from a listed part of it: the part's matches
// that are no match of the whole are passed over, and writes since the scan
// break and make matches as for a listed pattern.
TEST(CodeIndex, AnswersAPatternHoldingAListedPartAsMemfindDoes) {
  if (!haveVectorScan()) GTEST_SKIP() << "no vector scan on this CPU: nothing is indexed";
  Bytes block = denseBlock(1200, 17);
  const Bytes part = {0xe5, 0x00, 0x48};
  const Bytes longer = {0x89, 0xe5, 0x00, 0x48};  // listed too: the longest part answers
  const std::vector<Bytes> wholes = {
      {0xe5, 0x00, 0x48, 0x89},              // the part at the start
      {0x48, 0x48, 0xe5, 0x00, 0x48},        // at the end
      {0x00, 0xe5, 0x00, 0x48, 0x00, 0x00},  // in the middle
      {0x48, 0x89, 0xe5, 0x00, 0x48, 0xe5},  // holding both listed patterns
      {0xe5, 0x00, 0x48, 0x11},              // holding it, found nowhere
  };
  for (size_t w = 0; w + 1 < wholes.size(); w++)
    for (size_t at : {100 + 40 * w, 700 + 40 * w}) memcpy(block.data() + at, wholes[w].data(), wholes[w].size());
  // The part matches where the wholes do not: those candidates are passed over.
  for (size_t w = 0; w + 1 < wholes.size(); w++) {
    ASSERT_GE(allByMemfind(block, wholes[w]).size(), 2u);
    ASSERT_GT(allByMemfind(block, part).size(), allByMemfind(block, wholes[w]).size());
  }
  CodeIndex index(block.data(), block.size(), {pat(part), pat(longer)});
  auto answersEqualMemfind = [&] {
    for (const Bytes& q : wholes) {
      SCOPED_TRACE(::testing::PrintToString(q));
      for (size_t from = 0; from <= block.size(); from++)
        for (size_t len : {block.size() - from, std::min<size_t>(block.size() - from, 20 + q.size()),
                           std::min<size_t>(block.size() - from, q.size()), size_t(0)}) {
          const uint8_t* hit = reinterpret_cast<const uint8_t*>(1);
          ASSERT_TRUE(index.find(block.data() + from, len, q.data(), q.size(), &hit)) << "from " << from;
          ASSERT_EQ(hit, memfind(block.data() + from, q.data(), len, q.size())) << "from " << from << " len " << len;
        }
    }
  };
  answersEqualMemfind();
  // Writes of known extent: one breaks the first match of the first whole,
  // one makes a match of the one found nowhere.
  const size_t first = allByMemfind(block, wholes[0]).front();
  const Bytes made = wholes.back();
  {
    HostCodeWrite write(block.data() + first + 3, 1);
    block[first + 3] = 0x55;
  }
  {
    HostCodeWrite write(block.data() + 600, made.size());
    memcpy(block.data() + 600, made.data(), made.size());
  }
  ASSERT_NE(allByMemfind(block, wholes[0]).front(), first);
  ASSERT_EQ(allByMemfind(block, made).front(), 600u);
  answersEqualMemfind();
}

TEST(CodeIndex, KeepsNoListForAPatternThatIsEverywhere) {
  if (!haveVectorScan()) GTEST_SKIP() << "no vector scan on this CPU: nothing is indexed";
  Bytes block(300000, 0x90);
  const Bytes nops = {0x90, 0x90, 0x90};
  const Bytes rare = {0x90, 0x90, 0xc3};
  block[123456] = 0xc3;
  CodeIndex index(block.data(), block.size(), {pat(nops), pat(rare)});
  EXPECT_EQ(index.occurrences(nops.data(), nops.size()), nullptr);
  ASSERT_NE(index.occurrences(rare.data(), rare.size()), nullptr);
  EXPECT_EQ(codeSearch(block.data(), nops.data(), block.size(), nops.size()), block.data());
}

// ---- records over the stand-in, with and without the index ----------------------

const Bytes& standInSegment() {
  static const Bytes segment = [] {
    testhost::ElfImage elf;
    return elf.load(TESTHOST_PATH) && elf.firstLoad() ? elf.firstLoadBytes() : Bytes();
  }();
  return segment;
}

uint8_t* g_store = nullptr;

// Records that match many times: a frequent instruction pair with a short
// window, resumed from each match; hit counts above 1.
#define SEARCH(bytes) {FRAGMENT_OP_SEARCH, sizeof(bytes) - 1, bytes}
FragmentInstructions kManyInstructions[] = {
    SEARCH("\x48\x89\xc7"),  // mov rdi, rax
    {FRAGMENT_OP_LIMITSEARCH, 12, nullptr},
    SEARCH("\xe8"),
    {FRAGMENT_OP_STOREPTR, 0, &g_store},
    {FRAGMENT_OP_RETURN, 0, nullptr},
};
FragmentInstructions kRetInstructions[] = {
    SEARCH("\x48\x83\xc4\x08"),  // add rsp, 8; three pops; ret
    {FRAGMENT_OP_SKIP, 4, nullptr},
    {FRAGMENT_OP_COMPARE, 1, "\xc3"},
    {FRAGMENT_OP_FROMFIRSTHIT, 0, nullptr},
    {FRAGMENT_OP_STOREPTR, 0, &g_store},
    {FRAGMENT_OP_RETURN, 0, nullptr},
};
FragmentInstructions kTwoSearchInstructions[] = {
    SEARCH("\x48\x89\xc7"),
    SEARCH("\x48\x83\xc4\x08"),  // the next one anywhere after it, not windowed
    {FRAGMENT_OP_STOREPTR, 0, &g_store},
    {FRAGMENT_OP_RETURN, 0, nullptr},
};
#undef SEARCH

FragmentCode makeRecord(const char* name, int hit, FragmentInstructions* ins, size_t n) {
  return FragmentCode{name, nullptr, hit, n, ins};
}

struct Outcome {
  int result = 0;
  uintptr_t stored = 0;                  // offset of g_store in the block (or the raw value)
  std::vector<size_t> firstHits;         // census: each run's first hit, resuming after it
  std::vector<uintptr_t> censusStores;   // and what each successful run stored
  bool operator==(const Outcome& o) const {
    return result == o.result && stored == o.stored && firstHits == o.firstHits && censusStores == o.censusStores;
  }
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "result " << o.result << ", stored " << o.stored << ", " << o.firstHits.size() << " first hits";
}

// What a record's variables hold, as block offsets where they point into it.
using Reader = uintptr_t (*)();
uintptr_t readStore() { return reinterpret_cast<uintptr_t>(g_store); }
uintptr_t readBuildNr() { return reinterpret_cast<uintptr_t>(vxr_getBuildNr); }
uintptr_t readNil() { return reinterpret_cast<uintptr_t>(vxr_lua_nilobjectlocation); }
uintptr_t readDummy() { return reinterpret_cast<uintptr_t>(vxr_lua_dummynodelocation); }
uintptr_t readThrow() { return reinterpret_cast<uintptr_t>(vxr_lua_throwlocation); }
uintptr_t readProfile() { return reinterpret_cast<uintptr_t>(GetUserProfilePtr); }
uintptr_t readLanguage() { return reinterpret_cast<uintptr_t>(VXRGetLanguageCode); }
uintptr_t readModDir() { return reinterpret_cast<uintptr_t>(ModRep_GetModDirPtr); }
uintptr_t readOpenUrl() { return reinterpret_cast<uintptr_t>(UserProfile_OpenUrlPtr); }
uintptr_t readTypeIndex() { return reinterpret_cast<uintptr_t>(ecs::ComponentManagerFn::GetComponentTypeIndex); }
uintptr_t readDataIndex() { return reinterpret_cast<uintptr_t>(ecs::EngineFn::GetComponentDataIndex_Linux); }
uintptr_t readHasComponent() { return reinterpret_cast<uintptr_t>(ecs::EngineFn::HasComponent); }
uintptr_t readVehicle() { return reinterpret_cast<uintptr_t>(ecs::EngineFn::GetComponentTransportVehicle); }

Outcome run(FragmentCode* code, Reader read, Bytes& buffer, bool indexed) {
  BlockMem block{};
  BlockMemReset(block, buffer.data(), buffer.size());
  const uintptr_t base = reinterpret_cast<uintptr_t>(buffer.data());
  auto rel = [&](uintptr_t v) { return v >= base && v <= base + buffer.size() ? v - base : v; };
  std::vector<FragmentCode*> listed(startupRecords, startupRecords + startupRecordCount);
  listed.push_back(code);
  std::unique_ptr<CodeIndexScope> scope;
  if (indexed) scope.reset(new CodeIndexScope(&block, listed.data(), listed.size()));
  Outcome o;
  o.result = FragmentRunCode(&block, code);
  o.stored = rel(read());
  uint8_t* start = buffer.data();
  while (start < buffer.data() + buffer.size()) {
    uint8_t* firsthit = nullptr;
    if (FragmentRunCodeInner(&block, start, code, &firsthit) == 0) o.censusStores.push_back(rel(read()));
    if (!firsthit) break;
    o.firstHits.push_back(size_t(firsthit - buffer.data()));
    start = firsthit + 1;
  }
  return o;
}

// The stand-in's segment with code of the synthetic records' shapes after
// it: matches, near misses that fail after their first hit, and a match in
// the block's last bytes.
Bytes segmentWithManyMatches() {
  Bytes b = standInSegment();
  if (b.empty()) return b;
  auto put = [&](std::initializer_list<uint8_t> bytes) { b.insert(b.end(), bytes); };
  for (int i = 0; i < 12; i++) {
    put({0x48, 0x89, 0xc7, 0x90, 0x90});
    if (i % 3 == 2) put({0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90, 0x90});  // e8 beyond the window
    put({0xe8, 0x00, 0x00, 0x00, 0x00});
    put({0x48, 0x83, 0xc4, 0x08, 0x5b, 0x5d, 0x41, 0x5c});
    put({i % 2 ? uint8_t(0xc3) : uint8_t(0xcc)});
  }
  put({0x48, 0x89, 0xc7, 0x48, 0x83, 0xc4, 0x08});  // the last bytes: a first search matches, the window runs out
  return b;
}

TEST(CodeIndexRecords, EveryRecordFindsWhatItFoundWithoutTheIndex) {
  if (!haveVectorScan()) GTEST_SKIP() << "no vector scan on this CPU: nothing is indexed";
  Bytes buffer = segmentWithManyMatches();
  ASSERT_FALSE(buffer.empty()) << "cannot read " << TESTHOST_PATH;

  FragmentCode many1 = makeRecord("many_hit1", 1, kManyInstructions, 5);
  FragmentCode many3 = makeRecord("many_hit3", 3, kManyInstructions, 5);
  FragmentCode ret2 = makeRecord("ret_hit2", 2, kRetInstructions, 6);
  FragmentCode twoSearch = makeRecord("two_searches_hit2", 2, kTwoSearchInstructions, 4);
  FragmentCode never = makeRecord("never_hit40000", 40000, kManyInstructions, 5);
  struct Case {
    FragmentCode* code;
    Reader read;
  };
  const Case cases[] = {
      {&fragCode_getBuildNr, readBuildNr},
      {&fragCode_getBuildNrLinux_Variant2, readBuildNr},
      {&fragCode_getBuildNrLinux_Variant3, readBuildNr},
      {&fragCode_getBuildNrLinux_Variant4, readBuildNr},
      {&fragCode_getBuildNr_VariantMai, readBuildNr},
      {&fragCode_getBuildNr_VariantSummer, readBuildNr},
      {&fragCode_lua_nilobjectlocation, readNil},
      {&fragCode_lua_dummynodelocation, readDummy},
      {&fragCode_lua_throwlocation, readThrow},
      {&fragCode_lua_throwlocation_Linux_Variant2, readThrow},
      {&fragCode_GetUserProfile, readProfile},
      {&fragCode_GetUserProfileVukanDec_Linux, readProfile},
      {&fragCode_find_GetGlobalState, readLanguage},
      {&fragCode_ModRep_GetModDir, readModDir},
      {&fragCode_ModRep_GetModDir_Summer, readModDir},
      {&fragCode_GetUserProfileMai, readProfile},
      {&fragCode_UserProfile_GoToUrl, readOpenUrl},
      {&fragCode_find_ecs__ComponentManager__GetComponentTypeIndex, readTypeIndex},
      {&fragCode_find_ecs__Engine__GetComponentDataIndex_Linux, readDataIndex},
      {&fragCode_find_ecs__Engine__HasComponent, readHasComponent},
      {&fragCode_find_ecs__Engine__GetComponentTransportVehicle, readVehicle},
      {&fragCode_find_ecs__ComponentManager__GetComponentTypeIndex_Summer, readTypeIndex},
      {&many1, readStore},
      {&many3, readStore},
      {&ret2, readStore},
      {&twoSearch, readStore},
      {&never, readStore},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code->name);
    const Outcome plain = run(c.code, c.read, buffer, false);
    const Outcome indexed = run(c.code, c.read, buffer, true);
    EXPECT_EQ(indexed, plain);
    EXPECT_EQ(indexed.firstHits, plain.firstHits);
  }
  // The fixtures do what they are here for: matches in numbers, and hit
  // counts that need several of them.
  EXPECT_GE(run(&many1, readStore, buffer, false).firstHits.size(), 10u);
  EXPECT_GE(run(&ret2, readStore, buffer, false).firstHits.size(), 3u);
  EXPECT_EQ(run(&many3, readStore, buffer, false).result, 0);
  EXPECT_EQ(run(&ret2, readStore, buffer, false).result, 0);
  EXPECT_EQ(run(&never, readStore, buffer, false).result, 1);
}

TEST(CodeIndexRecords, TheStartUpsSearchesAreAllIndexed) {
  if (!haveVectorScan()) GTEST_SKIP() << "no vector scan on this CPU: nothing is indexed";
  Bytes buffer = standInSegment();
  ASSERT_FALSE(buffer.empty());
  BlockMem block{};
  BlockMemReset(block, buffer.data(), buffer.size());
  CodeIndexScope scope(&block, startupRecords, startupRecordCount);
  for (size_t r = 0; r < startupRecordCount; r++) {
    const FragmentInstructions& first = startupRecords[r]->instructions[0];
    ASSERT_EQ(first.type, FRAGMENT_OP_SEARCH) << startupRecords[r]->name;
    EXPECT_NE(scope.index().occurrences(static_cast<const uint8_t*>(first.ptr), size_t(first.len)), nullptr)
        << startupRecords[r]->name << " searches the whole code section again";
  }
}

// The model constructor's search, whose pattern holds the table's address
// learnt only as the start-up runs, is answered from its listed tail, with
// memfind's answer, for both constructor records.
TEST(CodeIndexRecords, TheModelConstructorSearchIsAnsweredFromItsTail) {
  if (!haveVectorScan()) GTEST_SKIP() << "no vector scan on this CPU: nothing is indexed";
  Bytes buffer = standInSegment();
  ASSERT_FALSE(buffer.empty());
  BlockMem block{};
  BlockMemReset(block, buffer.data(), buffer.size());
  size_t len = 0;
  const unsigned char* tail = UI_ModDataProvider_Linux_ConstructorTail(&len);
  const CodeIndex::Pattern part{tail, len};
  CodeIndexScope scope(&block, startupRecords, startupRecordCount, nullptr, 0, &part, 1);
  for (const FragmentCode* code :
       {&fragCode_UI_ModDataProvider_Linux_Constructor, &fragCode_UI_ModDataProvider_Linux_ConstructorSummer}) {
    const FragmentInstructions& search = code->instructions[0];
    const auto* pattern = static_cast<const uint8_t*>(search.ptr);
    const uint8_t* hit = nullptr;
    ASSERT_TRUE(scope.index().find(buffer.data(), buffer.size(), pattern, size_t(search.len), &hit)) << code->name;
    EXPECT_EQ(hit, memfind(buffer.data(), pattern, buffer.size(), size_t(search.len))) << code->name;
  }
}

}  // namespace
