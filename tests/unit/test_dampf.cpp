// The workshop query against an in-process stand-in of the Steamworks UGC
// interface: the item walk, its answers without a connection, the dump, the
// table's registration and the Linux finder.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "BlockSearch.h"
#include "VXR2/Dampf.h"
#include "cout_capture.h"
#include "test_support.h"

extern "C" {
#include "lua.h"
}

namespace {

// One workshop item as the client would report it. The state is tested as a set of flags in which
// 4 marks an item as installed: in the GetMods test, item 1002 with state 1 is dropped, while item
// 1003 with 4|1|8 is kept.
struct FakeItem {
  uint64_t id;
  uint32_t state;
  bool info;  // whether the client gives install information
  std::string folder;
  uint64_t size;
  uint32_t timestamp;
};

std::vector<FakeItem> gItems;
int gWriteShort = 0;  // ids the client leaves out of GetSubscribedItems
// Holds the foldersize argument of each GetItemInstallInfo call, in call order, so a test can
// check the buffer size the code under test offers.
std::vector<uint32_t> gFolderSizes;

uint32_t fakeNum(DampfUGCObj*) { return static_cast<uint32_t>(gItems.size()); }
uint32_t fakeSubscribed(DampfUGCObj*, PublishedFileIdHandle* out, uint32_t capacity) {
  uint32_t n = 0;
  for (const auto& item : gItems) {
    // With gWriteShort = 1 and two items, the loop stops once n + 1 >= 2. Only the first id is
    // written and the call returns 1, while GetNumSubscribedItems still answers 2.
    if (n >= capacity || n + gWriteShort >= gItems.size()) break;
    out[n++] = item.id;
  }
  return n;
}
const FakeItem* find(uint64_t id) {
  for (const auto& item : gItems)
    if (item.id == id) return &item;
  return nullptr;
}
// An unknown id, including the 0 left in a slot the client did not write, answers state 0, which
// has no installed flag.
uint32_t fakeState(DampfUGCObj*, PublishedFileIdHandle id) { return find(id) ? find(id)->state : 0; }
// Fills as much of the folder buffer as it is told it may: a folder text as
// long as that comes without a terminator.
bool fakeInstallInfo(DampfUGCObj*, PublishedFileIdHandle id, uint64_t* size, char* folder, uint32_t foldersize,
                     uint32_t* timestamp) {
  // The size is recorded before the lookup, so calls for items without install information are
  // counted as well.
  gFolderSizes.push_back(foldersize);
  const FakeItem* item = find(id);
  if (!item || !item->info) return false;
  // The copy takes the terminator only if it fits. Item 1003's 2000-character folder, offered 2000
  // bytes, arrives without one, so the code under test has to end the text itself.
  memcpy(folder, item->folder.data(), std::min<size_t>(item->folder.size() + 1, foldersize));
  *size = item->size;
  *timestamp = item->timestamp;
  return true;
}

// Only the four slots the code under test calls are filled; every other slot of the
// value-initialised table stays null.
DampfUGCObjVtable gVtable = [] {
  DampfUGCObjVtable v{};
  v.GetNumSubscribedItems = fakeNum;
  v.GetSubscribedItems = fakeSubscribed;
  v.GetItemState = fakeState;
  v.GetItemInstallInfo = fakeInstallInfo;
  return v;
}();
// The object's first member points at the table, so a pointer to it is what each table call
// receives as its first argument.
DampfUGCObj gUgc{&gVtable};
DampfUGCObj* gContext[1] = {&gUgc};  // the context's first word is the interface
DampfContext gInitData{};
DampfContext* gInitSeen = nullptr;
// The value fakeContextInit returns; setting it to null makes the context init fail, as the
// WithoutAConnection cases do.
void* gContextAnswer = gContext;
// The pointer it receives is kept so a test can check that GetMods passes dampfugc_interface_12 to
// the context init.
void* fakeContextInit(DampfContext* data) {
  gInitSeen = data;
  return gContextAnswer;
}

class Dampf : public ::testing::Test {
 protected:
  // Each test starts connected: the found flag is set, the init data is present and the context
  // init answers with gContext. The Lua globals getMods and test are bound to the two entry
  // points.
  void SetUp() override {
    DampfWorking = true;
    dampfugc_interface_12 = &gInitData;
    SteamInternal_ContextInit = fakeContextInit;
    gContextAnswer = gContext;
    gItems.clear();
    gFolderSizes.clear();
    gWriteShort = 0;
    s.setGlobal("getMods", Dampf_LUA_GetMods);
    s.setGlobal("test", Dampf_LUA_dampftest);
  }
  // These globals outlive the fixture, so they are cleared to keep one test's connection state out
  // of the next.
  void TearDown() override {
    DampfWorking = false;
    dampfugc_interface_12 = nullptr;
    SteamInternal_ContextInit = nullptr;
  }
  ModuleLuaState s;
};

// The table copies the client's layout, so these four slots must sit at these byte offsets, eight
// bytes apart.
TEST_F(Dampf, InterfaceSlotsSitWhereTheClientHasThem) {
  EXPECT_EQ(offsetof(DampfUGCObjVtable, GetNumSubscribedItems), 472u);
  EXPECT_EQ(offsetof(DampfUGCObjVtable, GetSubscribedItems), 480u);
  EXPECT_EQ(offsetof(DampfUGCObjVtable, GetItemState), 488u);
  EXPECT_EQ(offsetof(DampfUGCObjVtable, GetItemInstallInfo), 496u);
}

TEST_F(Dampf, GetModsListsInstalledItemsWithoutHoles) {
  const std::string fullFolder(2000, 'f');  // the client fills all it is given
  gItems = {
      {1001, 4, true, "C:/workshop/1001", 123456, 1600000000},
      {1002, 1, true, "C:/workshop/1002", 1, 1},          // subscribed, not installed
      {1003, 4 | 1 | 8, true, fullFolder, 77, 1700000000},  // other flags beside "installed"
      {1004, 4, false, "", 0, 0},                           // no install information
      {(1ull << 40) + 5, 4, true, "C:/w/big", 1ull << 33, 4000000000u},
  };
  // The script returns three values: the formatted list, the number of keys in the result (which
  // proves it holds only array entries) and the full length of the second entry's folder.
  ASSERT_EQ(s.run(R"(
    local mods = getMods()
    local out = {}
    for i, m in ipairs(mods) do
      out[#out + 1] = string.format("%d:%.0f|%s|%.0f|%.0f", i, m.handle, m.folder:sub(1, 20), m.timestamp, m.sizeOnDisk)
    end
    local n = 0
    for _ in pairs(mods) do n = n + 1 end
    return table.concat(out, "\n"), n, #mods[2].folder)"),
            "");
  // 1002 (not installed) and 1004 (no install information) are dropped, and the rest are numbered
  // 1 to 3 without gaps. The last handle, 2^40 + 5 = 1099511627781, and its size, 2^33 =
  // 8589934592, come through whole.
  EXPECT_STREQ(lua_tostring(s.L, 1),
               "1:1001|C:/workshop/1001|1600000000|123456\n"
               "2:1003|ffffffffffffffffffff|1700000000|77\n"
               "3:1099511627781|C:/w/big|4000000000|8589934592");
  EXPECT_EQ(lua_tointeger(s.L, 2), 3) << "nothing beside the list";
  EXPECT_EQ(lua_tointeger(s.L, 3), 2000) << "the folder text ends inside the buffer";
  // Install information is asked for 1001, 1003, 1004 and the big item, each with 2000 bytes. 1002
  // is never asked, because its state lacks the installed flag.
  EXPECT_EQ(gFolderSizes, (std::vector<uint32_t>{2000, 2000, 2000, 2000}));
  EXPECT_EQ(gInitSeen, &gInitData);
}

TEST_F(Dampf, GetModsOfNoItemsIsAnEmptyTable) {
  ASSERT_EQ(s.run("local m = getMods(); return type(m), next(m)"), "");
  EXPECT_STREQ(lua_tostring(s.L, 1), "table");
  EXPECT_TRUE(lua_isnil(s.L, 2));
}

TEST_F(Dampf, ItemsTheClientDidNotWriteAreLeftOut) {
  gItems = {{11, 4, true, "a", 1, 1}, {12, 4, true, "b", 1, 1}};
  gWriteShort = 1;
  std::vector<PublishedFileIdHandle> ids;
  // The list comes back with both slots and the unwritten one zeroed. The call answers false
  // because fewer ids were written than were counted.
  EXPECT_FALSE(DampfUGC_SubscribedItems(&gUgc, &ids));
  EXPECT_EQ(ids, (std::vector<PublishedFileIdHandle>{11, 0}));
  ASSERT_EQ(s.run("return #getMods()"), "");
  EXPECT_EQ(lua_tointeger(s.L, 1), 1) << "id 0 has no state";
}

// Each case takes away one step of the connection. In every case test() and both getMods calls
// print the failure line, and getMods returns a single nil. Nothing is logged when the interface
// was never found; otherwise each of the three attempts logs the level-4 message and records a
// dialog.
TEST_F(Dampf, WithoutAConnection) {
  const struct {
    const char* what;
    bool working;
    bool initData;
    bool contextAnswers;
    const char* logged;  // level-4 message, or null for none
  } cases[] = {
      {"interface not found", false, true, true, nullptr},
      {"no context-init data", true, false, true, "GetDampfUGC dampfugc_interface_12 == null"},
      {"client gives no context", true, true, false, "ContextInit(dampfugc_interface_12) not possible"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DampfWorking = c.working;
    dampfugc_interface_12 = c.initData ? &gInitData : nullptr;
    gContextAnswer = c.contextAnswers ? gContext : nullptr;
    LogCapture log;
    std::string printed;
    {
      CoutCapture out;
      ASSERT_EQ(s.run("test()"), "");
      ASSERT_EQ(s.run("return getMods() == nil, select('#', getMods())"), "");
      printed = out.text();
    }
    EXPECT_TRUE(lua_toboolean(s.L, 1));
    EXPECT_EQ(lua_tointeger(s.L, 2), 1);
    const std::string line = "Zelvix2 Workshop connection not possible\n";
    // One line comes from test() and one from each of the two getMods calls.
    EXPECT_EQ(printed, line + line + line);
    if (c.logged) {
      EXPECT_EQ(log.messages().size(), 3u) << log.all();
      EXPECT_TRUE(log.contains(c.logged)) << log.all();
      EXPECT_EQ(recordedDialogs().size(), 3u);
    } else {
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
  }
}

TEST_F(Dampf, TestDumpsTheItems) {
  gItems = {{7, 4, true, "C:/w/7", 10, 20}, {8, 0, true, "C:/w/8", 1, 1}, {9, 4, false, "", 0, 0}};
  CoutCapture out;
  ASSERT_EQ(s.run("return select('#', test())"), "");
  EXPECT_EQ(lua_tointeger(s.L, 1), 0) << "no results";
  // The count comes first, then each installed item's handle. Item 7 prints its handle a second
  // time, followed by its install details. Item 8, without the installed flag, prints nothing.
  // Item 9, whose install call fails, prints only the handle.
  EXPECT_EQ(out.text(),
            "Workshop Items: 3 \n"
            "Workshop Item Handle: 7 \n"
            "Workshop Item Handle: 7 \n"
            " sizeOnDisk= 10 timestamp=20 folder = C:/w/7 \n"
            "Workshop Item Handle: 9 \n");
  // Only the installed items 7 and 9 are asked for install information, each with a 1024-byte
  // buffer.
  EXPECT_EQ(gFolderSizes, (std::vector<uint32_t>{1024, 1024}));
}

// Dampf_Register leaves the stack height unchanged. It adds the dampf subtable, holding getMods
// and test, only when DampfWorking is set.
TEST_F(Dampf, RegisteredOnlyWhenTheInterfaceWasFound) {
  for (bool working : {false, true}) {
    DampfWorking = working;
    lua_settop(s.L, 0);
    lua_newtable(s.L);
    Dampf_Register(s.L);
    EXPECT_EQ(lua_gettop(s.L), 1);
    lua_setglobal(s.L, "module");
    ASSERT_EQ(s.run("return type(module.dampf), module.dampf and type(module.dampf.getMods), "
                    "module.dampf and type(module.dampf.test)"),
              "");
    EXPECT_STREQ(lua_tostring(s.L, 1), working ? "table" : "nil");
    if (working) {
      EXPECT_STREQ(lua_tostring(s.L, 2), "function");
      EXPECT_STREQ(lua_tostring(s.L, 3), "function");
    }
  }
}

// Host code where the placeholder happens to stand after a call through an
// import slot, with a lea 7 bytes before: the record would match here.
alignas(16) uint8_t gLookalike[64];

// gLookalike holds code that a direct run of the Find_UGCContext fragment matches, with the
// fragment runner pointed at it. findDampf must still return 1, leave the three globals null and
// log nothing, so it never runs that fragment there.
TEST_F(Dampf, LinuxFinderNeverRunsThePlaceholder) {
  DampfWorking = false;
  SteamInternal_ContextInit = nullptr;
  dampfugc_interface_12 = nullptr;
  const uint8_t code[] = {0x48, 0x8d, 0x0d, 0x20, 0x00, 0x00, 0x00,  // lea rcx, [rip + 0x20]
                          0xff, 0x15, 0x10, 0x00, 0x00, 0x00,        // call [rip + 0x10]
                          0xde, 0xad, 0xbe, 0xaf};
  memset(gLookalike, 0xCC, sizeof gLookalike);
  memcpy(gLookalike, code, sizeof code);
  BlockMem block{gLookalike, sizeof gLookalike, 0, 0};
  // The runner's previous block is saved and restored right after findDampf, before the checks
  // run.
  BlockMem* previous = FragmentRunCodeXMem;
  FragmentRunCodeXInit(&block);
  {
    BlockMem probe{gLookalike, sizeof gLookalike, 0, 0};
    EXPECT_EQ(FragmentRunCode(&probe, &fragCode_Find_UGCContext), 0) << "the placeholder would match here";
    // Whatever the matching run set is cleared, so the checks below see only what findDampf
    // leaves.
    SteamInternal_ContextInit = nullptr;
    dampfugc_interface_12 = nullptr;
  }
  LogCapture log;
  EXPECT_EQ(findDampf(), 1);
  FragmentRunCodeXInit(previous);
  EXPECT_FALSE(DampfWorking);
  EXPECT_EQ(SteamInternal_ContextInit, nullptr);
  EXPECT_EQ(dampfugc_interface_12, nullptr);
  EXPECT_TRUE(log.messages().empty()) << log.all();
}

}  // namespace
