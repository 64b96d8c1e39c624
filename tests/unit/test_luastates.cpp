// The module's own states and running code across states.
#include <gtest/gtest.h>

#include "states_fixture.h"
#include "test_support.h"

using namespace states_fixture;

namespace {

// Module folder given by the build; the game state's base path is expected to equal it, as the
// parent of its bin folder.
const std::string kModDir = ZELVIX_MOD_DIR;

// Runs code in the game-environment state through its handle; "" or the
// error text.
std::string runInGame(const std::string& code) {
  // The handle is looked up on every call, so a missing or destroyed game state gives the "<no
  // game state>" text.
  LUARef ref = VXRLUA_ZelvixLuaStateGame_Get();
  if (!ref.isValid()) return "<no game state>";
  lua_State* G = ref->getState();
  // The top is remembered so that the error object, or anything the chunk leaves, is dropped and
  // the game state's stack ends as it began; several tests check it is back at zero.
  int top = lua_gettop(G);
  int status = luaL_loadstring(G, code.c_str());
  if (status == LUA_OK) status = lua_pcall(G, 0, 0, 0);
  // On failure lua_pcall leaves the error object on top, and it is read before the stack is reset.
  std::string error = status == LUA_OK ? "" : lua_tostring(G, -1);
  lua_settop(G, top);
  return error;
}

// Each test using this fixture gets a game state made from the module folder under kModDir and
// destroyed afterwards, so no test sees another's globals.
class GameState : public ::testing::Test {
 protected:
  void SetUp() override {
    setModuleFolder(kModDir + "/bin");
    VXRLUA_ZelvixLuaStateGame_Create();
  }
  void TearDown() override { VXRLUA_ZelvixLuaStateGame_Destroy(); }
};

// A module-owned object whose new state cannot be had.
class NoMemoryObject : public LUAObject {
 public:
  NoMemoryObject() : LUAObject(std::string("no memory")) {}

 protected:
  // Returning null makes every state creation through this object fail, as when no memory is left.
  lua_State* newLuaState() override { return nullptr; }
};

// Module-owned objects whose states share one allocator that can hand a
// closed state's memory to the next state made: another thread's new state
// taking that memory as the closer returns from the close.
class ReusingObject : public LUAObject {
 public:
  struct Memory {
    void* state = nullptr;                        // the block of the state made last
    bool nextIsState = false;                     // the next allocation is a new state's block
    void (*onStateFreed)(void* block) = nullptr;  // once, instead of freeing it
    void* handOver = nullptr;                     // given to the next state made
  };
  // One Memory is shared by all ReusingObjects, so a block handed over during one object's close
  // reaches the next object's new state.
  static Memory memory;

  explicit ReusingObject(const char* name) : LUAObject(std::string(name)) {}

 protected:
  lua_State* newLuaState() override {
    // Set just before lua_newstate, so the first allocation without an old block is taken as the
    // new state's own block.
    memory.nextIsState = true;
    return lua_newstate(allocate, &memory);
  }

 private:
  // Follows Lua's allocator rule: a size of zero frees and returns null, anything else allocates
  // or resizes. Freeing the recorded state block calls onStateFreed in place of free, from inside
  // lua_close; the hook is cleared before it runs, so a state made inside it cannot fire it again.
  static void* allocate(void* ud, void* ptr, size_t, size_t nsize) {
    auto* m = static_cast<Memory*>(ud);
    if (nsize == 0) {
      if (ptr && ptr == m->state && m->onStateFreed) {
        auto freed = m->onStateFreed;
        m->onStateFreed = nullptr;
        freed(ptr);
      } else {
        free(ptr);
      }
      return nullptr;
    }
    if (!ptr && m->nextIsState) {
      m->nextIsState = false;
      // A handed-over block becomes the new state's block, so the new lua_State gets the closed
      // one's address; clearing handOver lets only one state take it.
      m->state = m->handOver ? m->handOver : malloc(nsize);
      m->handOver = nullptr;
      return m->state;
    }
    // realloc with a null pointer allocates, so every other request, new or resized, goes through
    // it.
    return realloc(ptr, nsize);
  }
};
ReusingObject::Memory ReusingObject::memory;

}  // namespace

TEST(ModuleStates, BaseFolderIsTheParentOfTheModulesFolder) {
  struct Case {
    const char* path;
    const char* dir;
  };
  // The cut is at the last slash or backslash: "/a/b/" loses only its trailing separator, "/a"
  // gives "" rather than "/", and a name with no separator gives "".
  const Case cases[] = {
      {"/a/b", "/a"}, {"/a/b/", "/a/b"}, {"a\\b", "a"}, {"/a", ""}, {"bin", ""}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getdirname(c.path), c.dir) << c.path;
  // The base folder is the parent of the module folder, so "/a/b" gives "/a".
  setModuleFolder("/a/b");
  EXPECT_EQ(getZelvixBasePathByLib(), "/a");
  // LibraryPath is released with free; once it is null there is no module folder and the base path
  // is empty.
  free(LibraryPath);
  LibraryPath = nullptr;
  EXPECT_EQ(getZelvixBasePathByLib(), "");
}

TEST_F(GameState, IsPreparedAndRunsItsStartScript) {
  // The start script must have run and set zelvixenv, package.path must put the base folder's
  // res/scripts before the relative one, and socket.core must load through require.
  EXPECT_EQ(runInGame(R"lua(
    assert(ZelvixLuaState == true)
    assert(ZelvixLuaStateID == "GAME")
    assert(ZelvixLuaState_BasePath == ")lua" + kModDir + R"lua(", ZelvixLuaState_BasePath)
    assert(package.path == ZelvixLuaState_BasePath .. "/res/scripts/?.lua;res/scripts/?.lua", package.path)
    assert(zelvixenv and zelvixenv.id == "GAME", "start script did not run")
    assert(type(runInGUIThread) == "function")
    assert(type(require("socket.core").tcp) == "function")
    assert(type(string.format) == "function" and type(io.write) == "function")
  )lua"),
            "");
  // The game state is also listed by name, as the same object its handle gives.
  LUARef byName = LUAObject::getRefByName("Zelvix Game Env");
  ASSERT_TRUE(byName.isValid());
  EXPECT_EQ(byName.getPtr(), VXRLUA_ZelvixLuaStateGame_Get().getPtr());
}

TEST_F(GameState, CreatingTwiceKeepsTheFirstAndDestroyClosesIt) {
  lua_State* first = VXRLUA_ZelvixLuaStateGame_Get()->getState();
  // A second Create while one exists leaves the first state in place.
  VXRLUA_ZelvixLuaStateGame_Create();
  EXPECT_EQ(VXRLUA_ZelvixLuaStateGame_Get()->getState(), first);
  // Destroy clears the handle, the name listing and the state's registration; a second Destroy
  // finds none and does nothing, and Create then works again.
  VXRLUA_ZelvixLuaStateGame_Destroy();
  EXPECT_FALSE(VXRLUA_ZelvixLuaStateGame_Get().isValid());
  EXPECT_FALSE(LUAObject::getRefByName("Zelvix Game Env").isValid());
  EXPECT_FALSE(registered(first));
  VXRLUA_ZelvixLuaStateGame_Destroy();  // none left: nothing
  VXRLUA_ZelvixLuaStateGame_Create();
  EXPECT_TRUE(VXRLUA_ZelvixLuaStateGame_Get().isValid());
}

TEST(ModuleStates, MissingStartScriptIsReportedAndTheStateStillWorks) {
  // No start script exists here: the failure is printed to standard output, yet the state is made
  // with base path "/nowhere" and runs code.
  setModuleFolder("/nowhere/bin");
  CoutCapture out;
  VXRLUA_ZelvixLuaStateGame_Create();
  std::string text = out.text();
  EXPECT_NE(text.find("LUAObject::initZelvixState(GAME)    Error: "), std::string::npos) << text;
  EXPECT_NE(text.find("module 'zelvix2.__zelvixenv' not found"), std::string::npos) << text;
  EXPECT_EQ(runInGame("assert(ZelvixLuaState_BasePath == '/nowhere') x = 1"), "");
  VXRLUA_ZelvixLuaStateGame_Destroy();
}

TEST(ModuleStates, FolderWithoutSeparatorGivesAnEmptyBase) {
  // "bin" has no parent, so the base path is empty and the first package path entry turns into the
  // absolute "/res/scripts/?.lua".
  setModuleFolder("bin");
  CoutCapture out;
  VXRLUA_ZelvixLuaStateGame_Create();
  EXPECT_EQ(runInGame(R"lua(
    assert(ZelvixLuaState_BasePath == "")
    assert(package.path == "/res/scripts/?.lua;res/scripts/?.lua", package.path)
  )lua"),
            "");
  VXRLUA_ZelvixLuaStateGame_Destroy();
}

TEST(ModuleStates, NoMemoryForTheStateLeavesTheObjectWithoutOne) {
  LogCapture log;
  auto* obj = new NoMemoryObject();
  {
    LUARef ref = LUAObject::getRefByObject(obj);
    // With no state, initZelvixState gives false and logs out of memory; afterwards runString
    // gives false and the serialized-return call gives 0 results rather than running anything.
    EXPECT_FALSE(ref->initZelvixState("X"));
    EXPECT_EQ(ref->getState(), nullptr);
    EXPECT_TRUE(log.contains("LUAObject::initZelvixState(X): out of memory")) << log.all();
    EXPECT_FALSE(ref->runString("return 1"));
    HostState caller(false);
    EXPECT_EQ(ref->runStringGetSerializedReturn(caller.L, "return 1"), 0);
    // The object was made with new and is freed only through its handle's destroyObject.
    ref.destroyObject();
  }
}

// A state that the module made stays its own until it is closed, also when
// it lives in the memory of one just closed: unlisted while its code runs
// (its object destroyed meanwhile), it never becomes a host state.
TEST(ModuleStates, StateInTheMemoryOfAClosedOneStaysTheModules) {
  // A folder with no start script, so making each state runs no script code; the not-found
  // messages are captured.
  setModuleFolder("/nowhere/bin");
  CoutCapture out;
  // Static so the lambda below, which captures nothing and so converts to a plain function
  // pointer, can still store the second object.
  static LUAObject* second = nullptr;
  auto* first = new ReusingObject("first");
  LUARef ref = LUAObject::getRefByObject(first);
  ASSERT_TRUE(ref->initZelvixState("FIRST"));
  lua_State* S = ref->getState();
  // The last step of the first state's close frees its block: the second
  // state is made in it right there, before the close has returned.
  ReusingObject::memory.onStateFreed = [](void* block) {
    ReusingObject::memory.handOver = block;
    second = new ReusingObject("second");
    LUARef made = LUAObject::getRefByObject(second);
    made->initZelvixState("SECOND");
  };
  // Destroying the first object closes its state; the hook runs inside that close and makes the
  // second state in the freed block.
  ref.destroyObject();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->getState(), S) << "the second state is not in the first one's memory";
  // its object destroyed while its code runs: unlisted, the state open
  second->unregisterState();
  // createIfNotExists must give null for a state the module made, even while no object lists it;
  // any object it did make is destroyed so none is left behind.
  LUAObject* host = LUAObject::createIfNotExists(S);
  EXPECT_EQ(host, nullptr) << "the module's state became a host state";
  if (host) LUAObject::getRefByObject(host).destroyObject();
  LUAObject::getRefByObject(second).destroyObject();
  second = nullptr;
}

TEST(ModuleStates, MainStateIsMadeOnceAndNamed) {
  // The main state is made on the first request only; both requests give one object, listed as
  // "Zelvix Main LUA" with the id "MAINLUA" and runInGUIThread set up by its start script.
  setModuleFolder(kModDir + "/bin");
  LUAObject* a = VXRLUA_GetZelvixLuaStateObject();
  LUAObject* b = VXRLUA_GetZelvixLuaStateObject();
  ASSERT_EQ(a, b);
  LUARef ref = LUAObject::getRefByName("Zelvix Main LUA");
  ASSERT_TRUE(ref.isValid());
  EXPECT_EQ(ref.getPtr(), a);
  lua_State* M = ref->getState();
  ASSERT_EQ(luaL_dostring(M, "return ZelvixLuaStateID, zelvixenv.id, type(runInGUIThread)"), LUA_OK);
  EXPECT_STREQ(lua_tostring(M, -3), "MAINLUA");
  EXPECT_STREQ(lua_tostring(M, -2), "MAINLUA");
  EXPECT_STREQ(lua_tostring(M, -1), "function");
  // Drops the three results so the shared main state's stack is empty for later tests.
  lua_settop(M, 0);
}

// ---- runInGUIThread ------------------------------------------------------------------

TEST_F(GameState, RunInGUIThreadNeedsAStateOfThatName) {
  // With no state named "GUI Thread" the call raises an error; a call without code raises a
  // bad-argument error for argument one.
  EXPECT_EQ(runInGame(R"lua(
    local ok, msg = pcall(runInGUIThread, "return 1")
    assert(not ok and msg:find("GUI Game Thread not found", 1, true), msg)
    ok, msg = pcall(runInGUIThread)
    assert(not ok and msg:find("bad argument #1", 1, true), msg)
  )lua"),
            "");
}

TEST_F(GameState, RunInGUIThreadGivesCopiesOfEveryKindOfResult) {
  HostState gui;
  // The host state becomes the target by renaming itself "GUI Thread"; kept exists only there.
  ASSERT_EQ(gui.run("z.renameLuaState('GUI Thread') kept = {x = {1, 2}}"), "");
  CoutCapture out;
  // Results arrive as copies: numbers, strings with embedded zeros, booleans and nil as they are,
  // tables rebuilt with cycles and shared subtables kept, and a function as nil that still counts
  // as a result.
  EXPECT_EQ(runInGame(R"lua(
    local n = select("#", runInGUIThread("return 1, 'a', kept, nil, print"))
    assert(n == 5, "results: " .. n)
    local one, a, t, none, fn = runInGUIThread("return 1, 'a', kept, nil, print")
    assert(one == 1 and a == "a" and none == nil and fn == nil)
    assert(type(t) == "table" and t.x[1] == 1 and t.x[2] == 2 and #t.x == 2)
    t.x[1] = 99

    local z, b, big, neg = runInGUIThread("return 'a\\0b', false, 2^53, -0.5")
    assert(z == "a\0b" and #z == 3 and b == false and big == 2^53 and neg == -0.5)

    local cyc = runInGUIThread("local c = {name = 'c'} c.self = c c.list = {c, c} return c")
    assert(cyc.self == cyc and cyc.list[1] == cyc and cyc.list[2] == cyc and cyc.name == "c")

    local shared1 = runInGUIThread("local s = {} return {s, s}")
    assert(shared1[1] == shared1[2])

    local many = {runInGUIThread("local t = {} for i = 1, 3000 do t[i] = i end return table.unpack(t)")}
    assert(#many == 3000 and many[3000] == 3000)
  )lua"),
            "");
  // Results are numbered from zero in the message: print is the fifth result, hence 4.
  EXPECT_NE(out.text().find("4: function can't be serialized!\n"), std::string::npos) << out.text();
  // the target's value was copied, not shared
  ASSERT_EQ(gui.run("assert(kept.x[1] == 1)"), "");
  // The target's stack is back at zero after every call.
  EXPECT_EQ(lua_gettop(gui.L), 0);
}

TEST_F(GameState, RunInGUIThreadReportsFailuresWithoutResults) {
  HostState gui;
  ASSERT_EQ(gui.run("z.renameLuaState('GUI Thread')"), "");
  CoutCapture out;
  EXPECT_EQ(runInGame(R"lua(
    assert(select("#", runInGUIThread("return +")) == 0)
    assert(select("#", runInGUIThread("error('kaputt')")) == 0)
  )lua"),
            "");
  std::string text = out.text();
  // A chunk that does not compile gives no results and its text is not printed; a runtime error
  // gives none either and is printed with the target's name, the code and a traceback.
  EXPECT_EQ(text.find("return +"), std::string::npos) << text;
  EXPECT_NE(text.find("LUAObject::runStringGetSerializedReturn<GUI Thread>(error('kaputt')) (error): \n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("kaputt"), std::string::npos);
  EXPECT_NE(text.find("stack traceback:"), std::string::npos);
  EXPECT_EQ(lua_gettop(gui.L), 0);
}

TEST_F(GameState, TableThatCannotBeSerialisedArrivesAsNil) {
  HostState gui;
  ASSERT_EQ(gui.run("z.renameLuaState('GUI Thread')"), "");
  CoutCapture out;
  EXPECT_EQ(runInGame(R"lua(
    local a, t, c = runInGUIThread("return 1, {co = coroutine.create(print)}, 'after'")
    assert(a == 1 and t == nil and c == "after", tostring(t))
  )lua"),
            "");
  std::string text = out.text();
  // The table holding a coroutine is result 1, counted from zero; only it becomes nil while the
  // results around it still arrive.
  EXPECT_NE(text.find("1: "), std::string::npos) << text;
  EXPECT_NE(text.find("can't be serialized!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("invalid value type"), std::string::npos) << text;
  EXPECT_EQ(lua_gettop(gui.L), 0);
  // the target is still usable and its lock free
  EXPECT_EQ(gui.run("z.renameLuaState('GUI Thread')"), "");
}

// The code run drops the target's own registry object (its module table is
// collected) while the call still runs.
TEST_F(GameState, TargetCollectingItsModuleTableDuringTheRun) {
  // In both cases the code drops its z table and collects twice, which unregisters the target
  // while the call runs; the returning chunk's results must still arrive and the failing chunk's
  // error must still be printed.
  for (const char* tail : {"return 1, {2}", "error('after')"}) {
    HostState gui;
    ASSERT_EQ(gui.run("z.renameLuaState('GUI Thread')"), "");
    CoutCapture out;
    std::string code = std::string("z = nil collectgarbage() collectgarbage() ") + tail;
    EXPECT_EQ(runInGame("r = {runInGUIThread([[" + code + "]])}"), "");
    EXPECT_FALSE(registered(gui.L)) << tail;
    // The first letter tells the two cases apart: 'r' for the returning chunk, 'e' for the failing
    // one.
    if (tail[0] == 'r')
      EXPECT_EQ(runInGame("assert(#r == 2 and r[1] == 1 and r[2][1] == 2)"), "");
    else
      EXPECT_NE(out.text().find("LUAObject::runStringGetSerializedReturn<GUI Thread>("), std::string::npos);
    EXPECT_EQ(lua_gettop(gui.L), 0);
  }
}

// The caller's own state as target gives the results any other target
// gives, in place of the caller's stack, which stays as it was below them.
TEST_F(GameState, RunInGUIThreadInTheCallersOwnStateGivesCopies) {
  // the game state bears the name "GUI Thread" itself
  {
    // Renaming the game state itself "GUI Thread" makes each of its calls target its own state.
    LUARef ref = VXRLUA_ZelvixLuaStateGame_Get();
    ref->setName("GUI Thread");
  }
  CoutCapture out;
  // Even as its own target, tables come back as new copies, a failing chunk gives no results, a
  // table with a coroutine gives one nil, and a call from a coroutine runs the code on the main
  // thread, where coroutine.running gives true as its second result.
  EXPECT_EQ(runInGame(R"lua(
    kept = {7, sub = {8}}
    local below = "below"
    local n = select("#", runInGUIThread("return 1, print, kept, nil, 'a\0b', true"))
    assert(n == 6, "results: " .. n)
    local a, f, t, none, str, yes = runInGUIThread("return 1, print, kept, nil, 'a\0b', true")
    assert(a == 1 and f == nil and none == nil and str == "a\0b" and yes == true)
    assert(type(t) == "table" and t ~= kept and t[1] == 7 and t.sub ~= kept.sub and t.sub[1] == 8)
    assert(below == "below")
    local many = {runInGUIThread("local t = {} for i = 1, 3000 do t[i] = {i} end return table.unpack(t)")}
    assert(#many == 3000 and many[3000][1] == 3000)
    assert(select("#", runInGUIThread("error('own')")) == 0)
    assert(select("#", runInGUIThread("return {co = coroutine.running()}")) == 1)
    -- a coroutine of the state calling: the code runs on the main thread
    local onmain, copy = coroutine.wrap(function()
      return runInGUIThread("return select(2, coroutine.running()), kept")
    end)()
    assert(onmain == true and copy ~= kept and copy[1] == 7)
    assert(below == "below")
  )lua"),
            "");
  std::string text = out.text();
  EXPECT_NE(text.find("1: function can't be serialized!\n"), std::string::npos) << text;
  EXPECT_NE(text.find("LUAObject::runStringGetSerializedReturn<GUI Thread>(error('own')) (error): \n"),
            std::string::npos)
      << text;
  // The table holding the running coroutine is the first result, number 0.
  EXPECT_NE(text.find("\n0: "), std::string::npos) << text;
  EXPECT_EQ(lua_gettop(VXRLUA_ZelvixLuaStateGame_Get()->getState()), 0);
}

// A thread that is not running (a suspended or dead coroutine) is never
// given code, even when an object refers to it.
TEST(ModuleStates, CodeIsNeverRunInASuspendedOrDeadCoroutine) {
  HostState owner(false);
  lua_State* L = owner.L;
  ASSERT_EQ(owner.run(R"lua(
    suspended = coroutine.create(function() coroutine.yield() end)
    assert(coroutine.resume(suspended))
    dead = coroutine.create(function() error("x") end)
    assert(not coroutine.resume(dead))
    ran = 0
  )lua"),
            "");
  for (const char* which : {"suspended", "dead"}) {
    lua_getglobal(L, which);
    lua_State* co = lua_tothread(L, -1);
    ASSERT_NE(co, nullptr) << which;
    // The coroutine's stack height is kept to show that the refused calls push nothing onto it.
    int coTop = lua_gettop(co);
    // The object wraps the coroutine's thread itself; runString gives false and the
    // serialized-return call gives -1, each printing the suspended-or-dead message.
    auto* obj = LUAObject::createIfNotExists(co);
    LUARef ref = LUAObject::getRefByObject(obj);
    CoutCapture out;
    EXPECT_FALSE(ref->runString("ran = ran + 1")) << which;
    EXPECT_EQ(ref->runStringGetSerializedReturn(L, "ran = ran + 1 return 1"), -1) << which;
    EXPECT_EQ(lua_gettop(co), coTop) << which;
    EXPECT_NE(out.text().find("suspended or dead coroutine"), std::string::npos) << out.text();
    ref.destroyObject();
    lua_pop(L, 1);
  }
  // ran still at 0 shows neither call ran, and the suspended coroutine can still be resumed, so it
  // was left as it was.
  ASSERT_EQ(owner.run("assert(ran == 0, ran) assert(coroutine.resume(suspended))"), "");
}

TEST_F(GameState, TwoGUIThreadsRunInTheLowerAddress) {
  HostState a, b;
  ASSERT_EQ(a.run("z.renameLuaState('GUI Thread') me = 'a'"), "");
  ASSERT_EQ(b.run("z.renameLuaState('GUI Thread') me = 'b'"), "");
  // Of two states named "GUI Thread" the one at the lower lua_State address is chosen; which host
  // state that is depends on allocation, so the expected name is worked out here.
  std::string want = a.L < b.L ? "a" : "b";
  EXPECT_EQ(runInGame("assert(runInGUIThread('return me') == '" + want + "')"), "");
}

// ---- LuaStates.runString ---------------------------------------------------------------

TEST_F(GameState, RunStringSendsResultsToTheTargetsDebugPrint) {
  HostState caller;
  CoutCapture out;
  // The code runs in the named state and its results go to that state's debugPrint: the function
  // and two results make a stack of 3, and zelvixenv.printed then holds one entry with n equal to
  // 2.
  ASSERT_EQ(caller.run("z.LuaStates.runString('Zelvix Game Env', \"return 1, 'b'\")"), "");
  std::string text = out.text();
  LUARef ref = VXRLUA_ZelvixLuaStateGame_Get();
  lua_State* G = ref->getState();
  std::ostringstream dump;
  dump << "Return values 2  stackidx(start) = 0\n"
       << "State " << static_cast<const void*>(G) << " Stack size: 3 \n"
       << "1: function\n2: number 1\n3: string b\n\n\n"
       << "Current stackidx 3\n";
  EXPECT_EQ(text, dump.str());
  EXPECT_EQ(lua_gettop(G), 0);
  ASSERT_EQ(luaL_dostring(G, R"lua(
    local p = zelvixenv.printed
    assert(#p == 1 and p[1].n == 2 and p[1][1] == 1 and p[1][2] == "b")
  )lua"),
            LUA_OK)
      << lua_tostring(G, -1);
}

TEST_F(GameState, RunStringSurvivesAGlobalsTableThatRaises) {
  HostState caller;
  // With debugPrint removed and every missing global raising, looking it up during runString
  // raises; that error is printed and the target's stack still ends empty.
  ASSERT_EQ(runInGame(R"lua(
    debugPrint = nil
    setmetatable(_G, {__index = function(_, k) error("strict: " .. tostring(k), 2) end})
  )lua"),
            "");
  CoutCapture out;
  ASSERT_EQ(caller.run("z.LuaStates.runString('Zelvix Game Env', 'return 5')"), "");
  EXPECT_NE(out.text().find("strict: debugPrint"), std::string::npos) << out.text();
  EXPECT_EQ(lua_gettop(VXRLUA_ZelvixLuaStateGame_Get()->getState()), 0);
}
