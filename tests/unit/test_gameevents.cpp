// Construction events: the installer's refusals without the entity-component
// access, the adapter record over in-process host code, the hooks' tests
// and the event data they would hand on.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "BlockSearch.h"
#include "GameEvents.h"
#include "ecs/ecs.h"
#include "test_support.h"

extern "C" {
#include "lua.h"
}

namespace {

// Each fake host function appends its name here, so a test can check which host function each hook
// forwarded to, and in what order.
std::vector<const char*> hostCalls;
// Returns 1 as a token that marks this function's result; the removal fake returns 2 and the
// component fake 3. A hook's return value then shows which host function it forwarded to.
void* fakeAdded(void*, ecs::Engine*, const ecs::Entity&) {
  hostCalls.push_back("added");
  return reinterpret_cast<void*>(1);
}
void* fakeToBeRemoved(void*, ecs::Engine*, const ecs::Entity&) {
  hostCalls.push_back("removed");
  return reinterpret_cast<void*>(2);
}
void* fakeComponentRemoved(void*, const ecs::Engine*, const ecs::Entity&, void*) {
  hostCalls.push_back("component");
  return reinterpret_cast<void*>(3);
}

// Stores the entity id and the dereferenced type pointer, not the caller's pointers, so the checks
// made after the hook returns never read the caller's objects.
struct HasComponentCall {
  ecs::Engine* engine;
  int32_t entity;
  void* typeinfo;
};
std::vector<HasComponentCall> hasComponentCalls;
// Answers true to every query; the tests check only what was asked: the engine, the entity id and
// the type.
bool fakeHasComponent(ecs::Engine* engine, const ecs::Entity* entity, void** typeinfo) {
  hasComponentCalls.push_back({engine, entity->id, *typeinfo});
  return true;
}

// Only the address of this object is used, as the Construction type identifier that the hooks pass
// to HasComponent.
int constructionTypeObject;

// The adapter's constructor and its virtual table, in .bss within reach of
// the stub region: lea rax, [rip + vtable] right before the pattern.
alignas(16) uint8_t gAdapterCode[64];
alignas(16) void* gAdapterVtable[8];

// Rebuilds the buffer and the table from scratch on every call, because a successful install
// overwrites slots 3, 4 and 6 and the next case must again find the fake host functions there.
void layAdapter() {
  memset(gAdapterCode, 0xCC, sizeof gAdapterCode);
  const uint8_t lea[] = {0x48, 0x8d, 0x05};
  memcpy(gAdapterCode, lea, 3);
  // The displacement is measured from gAdapterCode + 7, the end of the 7-byte instruction (3
  // opcode bytes plus the 4-byte displacement), because RIP-relative addressing counts from the
  // next instruction.
  int32_t rel = static_cast<int32_t>(reinterpret_cast<uint8_t*>(gAdapterVtable) - (gAdapterCode + 7));
  memcpy(gAdapterCode + 3, &rel, 4);
  memcpy(gAdapterCode + 7, "\x48\x8b\xbf\xa8\x00\x00\x00\x48\x85\xff\x75\x07", 12);
  // Only slots 3, 4 and 6 hold functions; the installer test checks that exactly these three are
  // swapped for the hooks.
  for (auto& slot : gAdapterVtable) slot = nullptr;
  gAdapterVtable[3] = reinterpret_cast<void*>(&fakeAdded);
  gAdapterVtable[4] = reinterpret_cast<void*>(&fakeToBeRemoved);
  gAdapterVtable[6] = reinterpret_cast<void*>(&fakeComponentRemoved);
}

// Each test changes the three ecs globals, and later tests in the same binary read them. SetUp
// therefore saves them, then clears them so that each test starts without the access. It also
// points the adapter's stored host functions at the fakes, so that every hook forwards to a
// recorder.
class ConstructionEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    savedSystemok = ecs::systemok;
    savedHasComponent = ecs::EngineFn::HasComponent;
    savedConstruction = ecs::typid::component::Construction;
    resetEcs();
    hostCalls.clear();
    hasComponentCalls.clear();
    // The hooks call through these three pointers; without this step they would call whatever an
    // earlier test left in them.
    ecsNotifcationAdapter_EntityAdded = fakeAdded;
    ecsNotifcationAdapter_EntityToBeRemoved = fakeToBeRemoved;
    ecsNotifcationAdapter_ComponentToBeRemovedFromEntity = fakeComponentRemoved;
  }
  void TearDown() override {
    ecs::systemok = savedSystemok;
    ecs::EngineFn::HasComponent = savedHasComponent;
    ecs::typid::component::Construction = savedConstruction;
  }
  bool savedSystemok = false;
  bool (*savedHasComponent)(ecs::Engine*, const ecs::Entity*, void**) = nullptr;
  void* savedConstruction = nullptr;
  static void resetEcs() {
    ecs::systemok = false;
    ecs::EngineFn::HasComponent = nullptr;
    ecs::typid::component::Construction = nullptr;
  }
};

// Each of the first four cases lacks at least one of the three requirements and must be refused
// with 1. For example, {true, false, true} has the system found and the type known but no
// HasComponent. Only the last case, with all three present, installs and returns 0.
TEST_F(ConstructionEvents, InstallingNeedsTheEntityComponentAccessAndTheConstructionType) {
  const struct {
    bool found;
    bool hasComponent;
    bool construction;
    int result;
  } cases[] = {
      {false, true, true, 1}, {true, false, true, 1}, {true, true, false, 1},
      {false, false, false, 1}, {true, true, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.found << c.hasComponent << c.construction);
    layAdapter();
    ecs::systemok = c.found;
    ecs::EngineFn::HasComponent = c.hasComponent ? fakeHasComponent : nullptr;
    ecs::typid::component::Construction = c.construction ? &constructionTypeObject : nullptr;
    BlockMem block{gAdapterCode, sizeof gAdapterCode, 0, 0};
    EXPECT_EQ(findGameEvents(&block), c.result);
    // On a refusal, slot 3 still holds fakeAdded, which layAdapter put there just before this
    // case, so the table was not patched.
    if (c.result) {
      EXPECT_EQ(gAdapterVtable[3], reinterpret_cast<void*>(&fakeAdded)) << "nothing touched";
      continue;
    }
    // On success the installer reads the table address from the lea, puts the hooks in slots 3, 4
    // and 6, and keeps the functions it replaced. Those are the fakes that layAdapter planted,
    // which is why the last three checks compare against them.
    EXPECT_EQ(ecsNotifcationAdapter_VTable, static_cast<void*>(gAdapterVtable));
    EXPECT_EQ(gAdapterVtable[3], reinterpret_cast<void*>(&ecsNotifcationAdapter_EntityAddedHook));
    EXPECT_EQ(gAdapterVtable[4], reinterpret_cast<void*>(&ecsNotifcationAdapter_EntityToBeRemovedHook));
    EXPECT_EQ(gAdapterVtable[6], reinterpret_cast<void*>(&ecsNotifcationAdapter_ComponentToBeRemovedFromEntityHook));
    EXPECT_EQ(ecsNotifcationAdapter_EntityAdded, &fakeAdded);
    EXPECT_EQ(ecsNotifcationAdapter_EntityToBeRemoved, &fakeToBeRemoved);
    EXPECT_EQ(ecsNotifcationAdapter_ComponentToBeRemovedFromEntity, &fakeComponentRemoved);
  }
}

// The hooks are called in three stages: first with nothing set, then with systemok and the type
// but no HasComponent, then with all three. Only the last stage asks HasComponent anything. Every
// call still forwards once, which gives the six entries that the final check lists in order.
TEST_F(ConstructionEvents, HooksSkipTheirTestWithoutTheAccess) {
  ecs::Engine* engine = reinterpret_cast<ecs::Engine*>(0x4000);
  ecs::Entity entity{77};
  int otherType;
  // Missing access: the host's functions run, nothing is asked.
  EXPECT_EQ(ecsNotifcationAdapter_EntityAddedHook(nullptr, engine, entity), reinterpret_cast<void*>(1));
  EXPECT_EQ(ecsNotifcationAdapter_ComponentToBeRemovedFromEntityHook(nullptr, engine, entity, nullptr),
            reinterpret_cast<void*>(3));
  ecs::systemok = true;
  ecs::typid::component::Construction = &constructionTypeObject;
  EXPECT_EQ(ecsNotifcationAdapter_EntityAddedHook(nullptr, engine, entity), reinterpret_cast<void*>(1))
      << "no component test known";
  EXPECT_TRUE(hasComponentCalls.empty());
  // With the access: the added entity is tested for the Construction component.
  ecs::EngineFn::HasComponent = fakeHasComponent;
  EXPECT_EQ(ecsNotifcationAdapter_EntityAddedHook(nullptr, engine, entity), reinterpret_cast<void*>(1));
  ASSERT_EQ(hasComponentCalls.size(), 1u);
  EXPECT_EQ(hasComponentCalls[0].engine, engine);
  EXPECT_EQ(hasComponentCalls[0].entity, 77);
  EXPECT_EQ(hasComponentCalls[0].typeinfo, &constructionTypeObject);
  EXPECT_EQ(ecsNotifcationAdapter_EntityToBeRemovedHook(nullptr, engine, entity), reinterpret_cast<void*>(2));
  EXPECT_EQ(ecsNotifcationAdapter_ComponentToBeRemovedFromEntityHook(nullptr, engine, entity, &otherType),
            reinterpret_cast<void*>(3));
  EXPECT_EQ(hostCalls, (std::vector<const char*>{"added", "component", "added", "added", "removed", "component"}));
}

// The ids 0, -1 and INT32_MAX check that the sign and the full 32-bit range survive the trip into
// a Lua number.
TEST_F(ConstructionEvents, EventDataIsTheEntityId) {
  ModuleLuaState s;
  for (int32_t id : {0, 12345, -1, INT32_MAX}) {
    ecs::Entity entity{id};
    // Starting from an empty stack makes the two event tables the only entries, and puts the three
    // results of s.run at indices 1 to 3.
    lua_settop(s.L, 0);
    Callback_ecsNotifcationAdapter_CreateEventData(s.L, &entity);
    Callback_OpenWindow_CreateViewHook_CreateEventData(s.L, &entity);
    // lua_setglobal pops the top of the stack first, so the table pushed by the second callback
    // becomes "second" and the one from the first callback becomes "first".
    lua_setglobal(s.L, "second");
    lua_setglobal(s.L, "first");
    // Counting the keys in first and expecting 1 checks that the event table holds the entity
    // field and nothing else.
    ASSERT_EQ(s.run("local n = 0 for _ in pairs(first) do n = n + 1 end return first.entity, second.entity, n"), "");
    EXPECT_EQ(lua_tonumber(s.L, 1), id);
    EXPECT_EQ(lua_tonumber(s.L, 2), id);
    EXPECT_EQ(lua_tointeger(s.L, 3), 1);
  }
}

std::vector<uint64_t> openWindowArgs;
// Records what the view slot holds at the moment the host function runs, so the test can see what
// the hook stored there before forwarding.
void* fakeCreateView(void* view, void*, uint64_t entityid, uint64_t unknown) {
  openWindowArgs = {reinterpret_cast<uint64_t>(*static_cast<void**>(view)), entityid, unknown};
  return reinterpret_cast<void*>(0x77);
}

TEST_F(ConstructionEvents, OpenWindowTraceLogsTheWholeEntityId) {
  UIViewManager_OpenWindow_CreateView = fakeCreateView;
  void* view = reinterpret_cast<void*>(0x1234);
  LogCapture log;
  // 12345678901 does not fit in 32 bits, so finding it whole in the log shows that the hook's
  // trace does not cut the id. The hook clears *view before forwarding: the host sees 0, and the
  // caller's view is null afterwards.
  EXPECT_EQ(UIViewManager_OpenWindow_CreateViewHook(&view, nullptr, 12345678901ull, 9), reinterpret_cast<void*>(0x77));
  EXPECT_EQ(view, nullptr);
  EXPECT_EQ(openWindowArgs, (std::vector<uint64_t>{0, 12345678901ull, 9}));
  EXPECT_TRUE(log.contains("Construction_Click: entity 12345678901")) << log.all();
  UIViewManager_OpenWindow_CreateView = nullptr;
}

}  // namespace
