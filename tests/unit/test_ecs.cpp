// The entity-component access: the type-information scan after a type name,
// and the component lookup's bounds against a small engine laid out as the
// host's, with stand-ins for the host's index functions.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "ecs/ecs.h"

namespace {

const std::string kName = "N3ecs9component4LineE";

// A region with the name at `at` and a pointer to it `gap` bytes after its
// terminating zero (no pointer for a negative gap; gap 0 would overwrite
// the zero itself).
struct NameRegion {
  NameRegion(size_t at, long gap, size_t size = 512) : bytes(size, 0x11) {
    memcpy(bytes.data() + at, kName.c_str(), kName.size() + 1);
    name = bytes.data() + at;
    if (gap >= 0) {
      uint64_t addr = reinterpret_cast<uint64_t>(name);
      memcpy(name + kName.size() + gap, &addr, sizeof addr);
    }
  }
  std::vector<uint8_t> bytes;
  uint8_t* name;
};

TEST(EntityTypeId, PointerBackToTheNameWithinTheScan) {
  struct Case {
    long gap;
    int result;
  } cases[] = {{1, 0}, {11, 0}, {199, 0}, {200, 2}, {-1, 2}};
  for (const Case& c : cases) {
    NameRegion r(16, c.gap);
    void* out = reinterpret_cast<void*>(0x5a5a);
    EXPECT_EQ(findTypeInfoByName(r.bytes.data(), r.bytes.size(), kName, &out), c.result) << "gap " << c.gap;
    if (c.result == 0)
      EXPECT_EQ(out, r.name + kName.size() + c.gap - 8) << "gap " << c.gap;
    else
      EXPECT_EQ(out, reinterpret_cast<void*>(0x5a5a)) << "gap " << c.gap;
  }
}

TEST(EntityTypeId, NameMissingOrOnlyAsPrefixIsNotFound) {
  std::vector<uint8_t> bytes(256, 0);
  std::string longer = kName + "X";
  memcpy(bytes.data() + 8, longer.c_str(), longer.size() + 1);
  void* out = nullptr;
  EXPECT_EQ(findTypeInfoByName(bytes.data(), bytes.size(), kName, &out), 1);
  EXPECT_EQ(out, nullptr);
}

// A name at the very end of mapped memory: the scan must stop at the
// region's end instead of reading the unmapped page after it.
TEST(EntityTypeId, ScanStaysInsideTheRegion) {
  long page = sysconf(_SC_PAGESIZE);
  void* map = mmap(nullptr, size_t(page) * 2, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  uint8_t* base = static_cast<uint8_t*>(map);
  ASSERT_EQ(mprotect(base + page, size_t(page), PROT_NONE), 0);
  uint8_t* name = base + page - (kName.size() + 1) - 20;
  memcpy(name, kName.c_str(), kName.size() + 1);
  void* out = nullptr;
  EXPECT_EQ(findTypeInfoByName(base, size_t(page), kName, &out), 2);
  // A pointer in the last 8 bytes is still found.
  uint64_t addr = reinterpret_cast<uint64_t>(name);
  memcpy(base + page - 8, &addr, 8);
  EXPECT_EQ(findTypeInfoByName(base, size_t(page), kName, &out), 0);
  EXPECT_EQ(out, base + page - 16);
  munmap(map, size_t(page) * 2);
}

// ---- component lookup ------------------------------------------------------------

struct Record {
  int64_t a, b;
};

// An engine with two component types (index 0 unused, index 1 = Record) and
// three entities: 0 has a Record at data index 1, 1 has none, 2 claims one at
// a data index past the records.
struct SmallEngine {
  SmallEngine() {
    memset(&engine, 0, sizeof engine);
    memset(&vec, 0, sizeof vec);
    records = {{10, 11}, {20, 21}};
    vec.data.start = reinterpret_cast<char*>(records.data());
    vec.data.finish = reinterpret_cast<char*>(records.data() + records.size());
    datas = {nullptr, &vec};
    engine.componentManager.m_componentDatas.start = datas.data();
    engine.componentManager.m_componentDatas.finish = datas.data() + datas.size();
    pairs0 = {{0, 5}, {1, 1}};
    pairs2 = {{1, 7}};
    entries = {{pairs0.data(), pairs0.data() + pairs0.size(), 0}, {nullptr, nullptr, 1},
               {pairs2.data(), pairs2.data() + pairs2.size(), 2}};
    engine.m_entityComponents.start = entries.data();
    engine.m_entityComponents.finish = entries.data() + entries.size();
  }
  ecs::Engine engine;
  ecs::ComponentManager_ICompVec vec;
  std::vector<Record> records;
  std::vector<ecs::ComponentManager_ICompVec*> datas;
  std::vector<ecs::typeindexid2index> pairs0, pairs2;
  std::vector<ecs::Engine_m_entityComponents_entry> entries;
};

SmallEngine* g_engine = nullptr;
int g_typeIndexAnswer = 1;
int g_dataIndexCalls = 0;

int fakeTypeIndex(ecs::ComponentManager*, void**) { return g_typeIndexAnswer; }
// The host's index function answers from the entity's pairs, -1 without one.
int fakeDataIndex(ecs::Engine* engine, const ecs::Entity* entity, int typeIndex) {
  g_dataIndexCalls++;
  return ecs::findDataIndexInEntity(engine->m_entityComponents, entity->id, typeIndex);
}

struct EcsLookup : ::testing::Test {
  void SetUp() override {
    g_engine = &small;
    g_typeIndexAnswer = 1;
    g_dataIndexCalls = 0;
    ecs::ComponentManagerFn::GetComponentTypeIndex = fakeTypeIndex;
    ecs::EngineFn::GetComponentDataIndex_Linux = fakeDataIndex;
  }
  void TearDown() override {
    ecs::ComponentManagerFn::GetComponentTypeIndex = nullptr;
    ecs::EngineFn::GetComponentDataIndex_Linux = nullptr;
  }
  SmallEngine small;
  int typeinfo = 0;
};

TEST_F(EcsLookup, RecordOrNullTable) {
  struct Case {
    const char* what;
    int entity;
    int typeIndex;
    const Record* expected;
  };
  const Case cases[] = {
      {"present", 0, 1, &small.records[1]},
      {"entity without the component", 1, 1, nullptr},
      {"data index past the records", 2, 1, nullptr},
      {"negative entity id", -1, 1, nullptr},
      {"entity id past the table", 3, 1, nullptr},
      {"type the engine does not know", 0, 2, nullptr},
      {"negative type index", 0, -1, nullptr},
      {"type whose vector is missing", 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    g_typeIndexAnswer = c.typeIndex;
    EXPECT_EQ(ecs::getComponentFromEntity<Record>(&small.engine, c.entity, &typeinfo), c.expected) << c.what;
  }
}

// The host's index function is not asked about entities outside its table.
TEST_F(EcsLookup, HostIsNotAskedAboutUnknownEntities) {
  EXPECT_EQ(ecs::getComponentFromEntity<Record>(&small.engine, 99, &typeinfo), nullptr);
  EXPECT_EQ(ecs::getComponentFromEntity<Record>(&small.engine, -5, &typeinfo), nullptr);
  EXPECT_EQ(g_dataIndexCalls, 0);
}

TEST_F(EcsLookup, MissingHostFunctionsOrTypeGiveNull) {
  EXPECT_EQ(ecs::getComponentFromEntity<Record>(&small.engine, 0, nullptr), nullptr);
  ecs::EngineFn::GetComponentDataIndex_Linux = nullptr;
  EXPECT_EQ(ecs::getComponentFromEntity<Record>(&small.engine, 0, &typeinfo), nullptr);
  ecs::ComponentManagerFn::GetComponentTypeIndex = nullptr;
  EXPECT_EQ(ecs::getComponentFromEntity<Record>(&small.engine, 0, &typeinfo), nullptr);
}

// The pair walk the Windows body uses.
TEST_F(EcsLookup, PairWalkTable) {
  const auto& table = small.engine.m_entityComponents;
  EXPECT_EQ(ecs::findDataIndexInEntity(table, 0, 1), 1);
  EXPECT_EQ(ecs::findDataIndexInEntity(table, 0, 0), 5);
  EXPECT_EQ(ecs::findDataIndexInEntity(table, 0, 3), -1);
  EXPECT_EQ(ecs::findDataIndexInEntity(table, 1, 1), -1);
  EXPECT_EQ(ecs::findDataIndexInEntity(table, 3, 1), -1);
  EXPECT_EQ(ecs::findDataIndexInEntity(table, -1, 1), -1);
}

TEST(EcsRecords, RecordAtChecksIndexAgainstTheVector) {
  ecs::ComponentManager_ICompVec vec{};
  char storage[3 * 32];
  vec.data.start = storage;
  vec.data.finish = storage + sizeof storage;
  EXPECT_EQ(ecs::componentRecordAt(&vec, 0, 32), storage);
  EXPECT_EQ(ecs::componentRecordAt(&vec, 2, 32), storage + 64);
  EXPECT_EQ(ecs::componentRecordAt(&vec, 3, 32), nullptr);
  EXPECT_EQ(ecs::componentRecordAt(&vec, -1, 32), nullptr);
  EXPECT_EQ(ecs::componentRecordAt(&vec, 2, 48), nullptr);  // only two whole records of 48 bytes
  EXPECT_EQ(ecs::componentRecordAt(nullptr, 0, 32), nullptr);
  vec.data.finish = nullptr;  // an empty vector of the host
  EXPECT_EQ(ecs::componentRecordAt(&vec, 0, 32), nullptr);
}

}  // namespace
