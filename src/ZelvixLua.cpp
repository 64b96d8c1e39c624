// The module's own Lua states, running code given as a string in a state,
// carrying its results back to the calling state, and the LuaStates table.
#include "ZelvixLua.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "ModuleParts.h"
#include "VXRLua.h"
#include "lua-marshal/marshal.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}
#include "llimits.h"

namespace {

std::atomic<LUAObject*> ZelvixLuaStateObj{nullptr};
std::atomic<LUAObject*> ZelvixLuaStateGameObj{nullptr};

const char* const kGUIThreadName = "GUI Thread";

void writeOut(const std::string& text) {
  std::cout << text;
  std::cout.flush();
}

// Restores a state's stack height when it goes out of scope, also while a
// Lua error of another state unwinds through it.
class TopGuard {
 public:
  TopGuard(lua_State* L, int top) : L_(L), top_(top) {}
  ~TopGuard() { lua_settop(L_, top_); }
  TopGuard(const TopGuard&) = delete;
  TopGuard& operator=(const TopGuard&) = delete;

 private:
  lua_State* L_;
  int top_;
};

// ---- preparing a module-owned state -----------------------------------------------

struct PrepareArgs {
  const std::string* base;
  const std::string* path;
  const std::string* threadid;
};

int prepareZelvixState(lua_State* L) {
  auto* args = static_cast<PrepareArgs*>(lua_touserdata(L, 1));
  luaL_openlibs(L);
  ZelvixLuaState_socket(L);
  lua_getglobal(L, "package");
  if (lua_istable(L, -1)) {
    lua_pushlstring(L, args->path->data(), args->path->size());
    lua_setfield(L, -2, "path");
  }
  lua_pop(L, 1);
  lua_pushboolean(L, 1);
  lua_setglobal(L, "ZelvixLuaState");
  lua_pushlstring(L, args->threadid->data(), args->threadid->size());
  lua_setglobal(L, "ZelvixLuaStateID");
  lua_pushlstring(L, args->base->data(), args->base->size());
  lua_setglobal(L, "ZelvixLuaState_BasePath");
  return 0;
}

int setRunInGUIThread(lua_State* L) {
  lua_pushcfunction(L, LUAZelvixMain_runUIFunction);
  lua_setglobal(L, "runInGUIThread");
  return 0;
}

void giveRunInGUIThread(LUAObject* obj, const char* who) {
  lua_State* s = obj->getState();
  std::string error;
  if (s && !VXRLUA_RunProtected(s, setRunInGUIThread, nullptr, &error))
    msglog(4, "%s: cannot set runInGUIThread: %s", who, error.c_str());
}

// ---- carrying results to another state ----------------------------------------------

// A table result of code run in a target state: its run, or why it could
// not be written.
struct CarriedTable {
  MarBuffer run;
  bool ok = false;
  std::string error;
};

// Called protected in the target: argument 1 is the table, 2 the result.
int serializeTableResult(lua_State* L) {
  auto* out = static_cast<CarriedTable*>(lua_touserdata(L, 2));
  out->run = MarBuffer(L);
  lua_serializeOneItem(L, 1, out->run.get());
  return 0;
}

// Serialises the table at idx of the target under a protected call of the
// target: an error stays there and is kept as text.
void serializeInTarget(lua_State* target, int idx, CarriedTable* out) {
  VXRLUA_ProtectedRun run(target, 3);
  if (run.hasRoom()) {
    lua_pushcfunction(target, serializeTableResult);
    lua_pushvalue(target, idx);
    lua_pushlightuserdata(target, out);
    out->ok = run.call(2, 0);
  }
  if (!out->ok) out->error = run.error();
}

// Code run in another state nests on the calling thread's C stack while each
// state counts only its own nested calls: passed round a ring of states it
// would nest until the stack overflows. The nesting across states is counted
// per thread and stopped where the interpreter stops its own.
constexpr int kMaxNestedStateCalls = LUAI_MAXCCALLS;
thread_local int nestedStateCalls = 0;

class NestedStateCall {
 public:
  // Raises the interpreter's error in L, the calling state, past the limit.
  explicit NestedStateCall(lua_State* L) {
    if (nestedStateCalls >= kMaxNestedStateCalls) luaL_error(L, "C stack overflow");
    ++nestedStateCalls;
  }
  ~NestedStateCall() { --nestedStateCalls; }
  NestedStateCall(const NestedStateCall&) = delete;
  NestedStateCall& operator=(const NestedStateCall&) = delete;
};

// Code is run only in a thread that may run it: never in a suspended or
// dead coroutine. A main thread that resumed a coroutine may.
bool mayRunIn(lua_State* s, const std::string& head) {
  if (lua_status(s) == LUA_OK) return true;
  writeOut(head + " (error): \n");
  writeOut("the state's thread is a suspended or dead coroutine\n");
  return false;
}

int fetchDebugPrint(lua_State* L) {
  lua_getglobal(L, "debugPrint");
  return 1;
}

}  // namespace

// ---- base folder ---------------------------------------------------------------------

std::string getdirname(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string getZelvixBasePathByLib() {
  const char* lib = GetLibraryPath();
  return getdirname(lib ? lib : "");
}

// ---- module-owned states ----------------------------------------------------------

bool LUAObject::initZelvixState(std::string threadid) {
  std::string base = getZelvixBasePathByLib();
  std::string path = base + "/res/scripts/?.lua;res/scripts/?.lua";

  lua_State* s = newLuaState();
  if (!s) {
    msglog(4, "LUAObject::initZelvixState(%s): out of memory for a new Lua state", threadid.c_str());
    return false;
  }
  destroyLUAState = true;
  setState(s);
  debugMemory();

  PrepareArgs args{&base, &path, &threadid};
  std::string error;
  if (!VXRLUA_RunProtected(s, prepareZelvixState, &args, &error))
    writeOut("LUAObject::initZelvixState(" + threadid + ")    Error: " + error + "\n");

  registerState();

  static const char kEnvironment[] = "require 'zelvix2.__zelvixenv'";
  VXRLUA_ProtectedRun run(s, 2);
  if (!run.hasRoom()) return true;
  if (!run.load(kEnvironment, sizeof kEnvironment - 1, kEnvironment) || !run.call(0, LUA_MULTRET))
    writeOut("LUAObject::initZelvixState(" + threadid + ")    Error: " + (run.caught() ? "(catch): " : "") +
             run.error() + "\n");
  return true;
}

LUAZelvixMain::LUAZelvixMain() : LUAObject(std::string("Zelvix Main LUA")) {
  msglog(99, "LUAZelvixMain::LUAZelvixMain()");
}

LUAZelvixMain::~LUAZelvixMain() = default;

void LUAZelvixMain::init() {
  initZelvixState("MAINLUA");
  giveRunInGUIThread(this, "LUAZelvixMain::init");
}

LUAZelvixGame::LUAZelvixGame() : LUAObject(std::string("Zelvix Game Env")) {}

LUAZelvixGame::~LUAZelvixGame() = default;

void LUAZelvixGame::init() {
  initZelvixState("GAME");
  giveRunInGUIThread(this, "LUAZelvixGame::init");
}

namespace {
// Closes the main state at the process's exit, unless a thread runs code in
// it then (a script thread of the game, which goes on until the process
// ends): that state is left open.
struct CloseAtExit {
  LUAObject* obj;
  ~CloseAtExit() { LUAObject::closeUnlessHeld(obj); }
};
}  // namespace

LUAObject* VXRLUA_GetZelvixLuaStateObject() {
  // Never deleted: code that runs after the exit's close still finds the
  // object, unlisted.
  static LUAZelvixMain* const mainObject = new LUAZelvixMain();
  static const CloseAtExit closeAtExit{mainObject};
  static std::atomic<bool> making{false};
  if (LUAObject* ready = ZelvixLuaStateObj.load()) return ready;
  LUARef ref = LUAObject::getRefByObject(mainObject);
  msglog(99, "VXRLUA_GetZelvixLuaStateObject after LUARef");
  // Made once: the thread that makes it holds its lock while the start
  // script runs, and asked again there (by that script, a finalizer, the
  // reports sent as the script lets a state go) it gets the object as it
  // stands.
  if (ref.isValid() && !ZelvixLuaStateObj.load() && !making.exchange(true)) {
    ref->init();
    ZelvixLuaStateObj.store(mainObject);
  }
  return mainObject;
}

void VXRLUA_ZelvixLuaStateGame_Create() {
  if (ZelvixLuaStateGameObj.load()) return;
  LUARef ref = LUAObject::getRefByObject(new LUAZelvixGame());
  LUAObject* expected = nullptr;
  if (!ZelvixLuaStateGameObj.compare_exchange_strong(expected, ref.getPtr())) {
    // Another thread created one meanwhile: keep that one.
    ref.destroyObject();
    return;
  }
  // A render pass that finds the new object waits for this handle and then
  // sees a complete state.
  ref->init();
}

void VXRLUA_ZelvixLuaStateGame_Destroy() {
  // Whoever takes the pointer out destroys the object. The destructor hook
  // calls this on the game's thread, which the game may be waiting for while
  // script code holds the state (a render function that destroys the game):
  // it never waits. A state held by another thread leaves the lists at once
  // and is closed by that thread as it lets it go.
  if (LUAObject* obj = VXRLUA_ZelvixLuaStateGame_Take()) LUAObject::destroyWhenFree(obj);
}

LUAObject* VXRLUA_ZelvixLuaStateGame_Take() {
  LUAObject* obj = ZelvixLuaStateGameObj.load();
  if (!obj || !ZelvixLuaStateGameObj.compare_exchange_strong(obj, nullptr)) return nullptr;
  obj->unregisterState();
  return obj;
}

LUARef VXRLUA_ZelvixLuaStateGame_Get() {
  LUAObject* obj = ZelvixLuaStateGameObj.load();
  if (!obj) return LUARef();
  LUARef ref = LUAObject::getRefByObject(obj);
  // The object may have gone, and its address been reused, before the
  // lock was won: only the current game object counts.
  if (ref.isValid() && ZelvixLuaStateGameObj.load() != ref.getPtr()) return LUARef();
  return ref;
}

// ---- running code in a state ---------------------------------------------------------

bool LUAObject::runString(std::string luacode, bool keepValues) {
  if (!state) return false;
  lua_State* s = state;
  if (!mayRunIn(s, "LUAObject::runString<" + name + ">(" + luacode + ")")) return false;
  VXRLUA_ProtectedRun run(s, 3);
  if (!run.hasRoom()) return false;
  run.pushHandler(LUAObject_RunString_traceback);
  bool ok = false;
  if (run.load(luacode.data(), luacode.size(), luacode.c_str())) {
    // The code may destroy this object (its state's module table collected):
    // nothing of the object is read after the call.
    std::string myname = name;
    ok = run.call(0, LUA_MULTRET);
    if (!ok) {
      writeOut("LUAObject::runString<" + myname + ">(" + luacode + ")" + (run.caught() ? " (catch): \n" : " (error): \n"));
      writeOut(run.error() + "\n");
    }
  }
  if (keepValues) {
    lua_remove(s, run.base() + 1);
    run.keepStack();
  }
  return ok;
}

bool LUAObject::runString(std::string luacode) { return runString(std::move(luacode), false); }

namespace {
// One result of code run in a target state, copied out of it: what is
// pushed into the calling state is pushed from here, once the target's lock
// is released (a push may run the caller's finalizers, which may call the
// module back and want other states).
struct CarriedValue {
  int type = LUA_TNIL;  // LUA_TNONE: could not be carried (nil arrives)
  bool boolean = false;
  lua_Number number = 0;
  std::string text;
  MarBuffer run;  // a table's run
};

// Runs luacode in obj's state and copies its results into out; the count,
// or -1 when the code failed to load or run. The state's stack is as before.
int runAndCarry(LUAObject* obj, const std::string& luacode, std::vector<CarriedValue>& out) {
  lua_State* s = obj->getState();
  if (!s) return 0;
  const std::string head = "LUAObject::runStringGetSerializedReturn<" + obj->getName() + ">(" + luacode + ")";
  if (!mayRunIn(s, head)) return -1;
  VXRLUA_ProtectedRun run(s, 3);
  if (!run.hasRoom()) return -1;
  const int t = run.base();
  run.pushHandler(LUAObject_RunString_traceback);
  if (!run.load(luacode.data(), luacode.size(), luacode.c_str())) return -1;
  // The code may destroy obj: nothing of it is read after the call.
  if (!run.call(0, LUA_MULTRET)) {
    writeOut(head + (run.caught() ? " (catch): \n" : " (error): \n"));
    writeOut(run.error() + "\n");
    return -1;
  }
  const int n = lua_gettop(s) - (t + 1);
  out.resize(size_t(n));
  for (int i = 0; i < n; i++) {
    const int idx = t + 2 + i;
    CarriedValue& v = out[size_t(i)];
    v.type = lua_type(s, idx);
    switch (v.type) {
      case LUA_TBOOLEAN:
        v.boolean = lua_toboolean(s, idx) != 0;
        break;
      case LUA_TNUMBER:
        v.number = lua_tonumber(s, idx);
        break;
      case LUA_TSTRING: {
        size_t len = 0;
        const char* str = lua_tolstring(s, idx, &len);
        v.text.assign(str, len);
        break;
      }
      case LUA_TNIL:
        break;
      case LUA_TTABLE: {
        CarriedTable table;
        serializeInTarget(s, idx, &table);
        if (table.ok) {
          v.run = std::move(table.run);
        } else {
          writeOut(std::to_string(i) + ": " + table.error + " can't be serialized!\n");
          v.type = LUA_TNONE;
        }
        break;
      }
      default:
        writeOut(std::to_string(i) + ": " + luaL_typename(s, idx) + " can't be serialized!\n");
        v.type = LUA_TNONE;
        break;
    }
  }
  return n;
}

// Pushes the carried values onto L, one each; raises in L when there is no
// room or a push runs out of memory (or a finalizer of L's raises).
void pushCarried(lua_State* L, const std::vector<CarriedValue>& values) {
  const int n = int(values.size());
  if (n > 0 && !lua_checkstack(L, n + 1))
    luaL_error(L, "runStringGetSerializedReturn: too many results (%d)", n);
  for (const CarriedValue& v : values) {
    switch (v.type) {
      case LUA_TBOOLEAN:
        lua_pushboolean(L, v.boolean);
        break;
      case LUA_TNUMBER:
        lua_pushnumber(L, v.number);
        break;
      case LUA_TSTRING:
        lua_pushlstring(L, v.text.data(), v.text.size());
        break;
      case LUA_TTABLE: {
        int before = lua_gettop(L);
        mar_decode_append(L, v.run.data(), v.run.length());
        // One run of one value gives one value.
        int pushed = lua_gettop(L) - before;
        if (pushed == 0)
          lua_pushnil(L);
        else if (pushed > 1)
          lua_settop(L, before + 1);
        break;
      }
      default:
        lua_pushnil(L);
        break;
    }
  }
}
}  // namespace

int LUAObject::runStringGetSerializedReturn(lua_State* callerState, std::string luacode) {
  if (!state) return 0;
  std::vector<CarriedValue> values;
  int n = runAndCarry(this, luacode, values);
  if (n > 0) pushCarried(callerState, values);
  return n;
}

// ---- runInGUIThread -------------------------------------------------------------------

namespace {
// A state that another thread holds, asked for by a thread that holds a
// state itself (see LUAWait): the call fails rather than wait.
const char* const busyText = "state \"%s\" is busy on another thread";

// The target's lock (held by the handle), the nesting count and the texts
// are released also when the caller's state raises while the results are
// carried over (their constructors run there): the callers run this through
// VXRLUA_CallUnwindSafe.
int runInNamedState(lua_State* L, const char* target, const char* notFound) {
  size_t len = 0;
  const char* code = luaL_checklstring(L, 1, &len);
  std::string luacode(code, len);
  NestedStateCall nesting(L);
  std::vector<CarriedValue> values;
  int r;
  {
    LUARef ref = LUAObject::getRefByName(target);
    if (ref.busy()) return luaL_error(L, busyText, target);
    LUAObject* obj = ref.getPtr();
    if (!obj) return luaL_error(L, "%s", notFound);
    r = runAndCarry(obj, luacode, values);
  }
  // The copies go to the caller once the target's lock is released.
  if (r > 0) pushCarried(L, values);
  return r < 0 ? 0 : r;
}

int runInGUIThreadBody(lua_State* L) { return runInNamedState(L, kGUIThreadName, "GUI Game Thread not found"); }
int runInZelvixBody(lua_State* L) { return runInNamedState(L, "Zelvix Main LUA", "Zelvix Main LUA not found"); }
}  // namespace

int LUAZelvixMain_runUIFunction(lua_State* L) { return VXRLUA_CallUnwindSafe(L, runInGUIThreadBody); }

int LUAObject_runInZelvixFunction(lua_State* L) { return VXRLUA_CallUnwindSafe(L, runInZelvixBody); }

// ---- LuaStates ------------------------------------------------------------------------

namespace {
int runStringViaLuaBody(lua_State* L);
}  // namespace

// The texts, the nesting count and the target's lock are released also when
// the nesting limit raises: run through VXRLUA_CallUnwindSafe.
int VXRLUA_RunStringViaLua(lua_State* L) { return VXRLUA_CallUnwindSafe(L, runStringViaLuaBody); }

namespace {
int runStringViaLuaBody(lua_State* L) {
  size_t namelen = 0, codelen = 0;
  const char* n = luaL_checklstring(L, 1, &namelen);
  const char* c = luaL_checklstring(L, 2, &codelen);
  std::string name(n, namelen), code(c, codelen);
  NestedStateCall nesting(L);

  LUARef ref = LUAObject::getRefByName(name);
  if (ref.busy()) return luaL_error(L, busyText, name.c_str());
  LUAObject* obj = ref.getPtr();
  if (!obj) {
    writeOut("State not found: " + name + "\n");
    return 0;
  }
  lua_State* s = obj->getState();
  if (!s) return 0;

  int t = lua_gettop(s);
  bool ok = obj->runString(code, true);
  TopGuard restoreTarget(s, t);
  if (!ok) return 0;

  int results = lua_gettop(s) - t;
  writeOut("Return values " + std::to_string(results) + "  stackidx(start) = " + std::to_string(t) + "\n");
  if (results <= 0) return 0;
  // The global is read protected: a metatable on the globals may raise.
  // s's stack is restoreTarget's to put back.
  VXRLUA_ProtectedRun fetch(s, 3);
  fetch.keepStack();
  if (!fetch.hasRoom()) {
    writeOut("stack overflow\n");
    return 0;
  }
  lua_pushcfunction(s, fetchDebugPrint);
  if (!fetch.call(0, 1)) {
    writeOut(fetch.error() + "\n");
    return 0;
  }
  lua_insert(s, t + 1);
  VXRLUA_DumpStack(s);
  writeOut("Current stackidx " + std::to_string(lua_gettop(s)) + "\n");
  // debugPrint runs with the throw routine as the caller has it.
  VXRLUA_ProtectedRun print(s, 0);
  print.keepStack();
  if (!print.call(results, 0, VXRLUA_ProtectedRun::Throw::asCaller)) writeOut(print.error() + "\n");
  return 0;
}
}  // namespace

namespace {
// Copied under the registry mutex, built after it is released: building the
// table may run finalisers that use the registry. The copy lives while the
// table is built: run through VXRLUA_CallUnwindSafe.
int getListOfStatesBody(lua_State* L) {
  luaL_checkstack(L, 4, "LuaStates.getAll");
  std::vector<std::pair<unsigned long long, std::string>> states;
  {
    std::lock_guard<std::mutex> guard(LUAObject::getAllStatesMutex());
    const auto& all = LUAObject::getAllStates();
    states.reserve(all.size());
    for (const auto& item : all)
      states.emplace_back(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(item.first)),
                          item.second->getName());
  }
  lua_createtable(L, int(states.size()), 0);
  int k = 1;
  for (const auto& st : states) {
    char id[32];
    snprintf(id, sizeof id, "%llu", st.first);
    lua_createtable(L, 0, 2);
    lua_pushstring(L, id);
    lua_setfield(L, -2, "id");
    lua_pushlstring(L, st.second.data(), st.second.size());
    lua_setfield(L, -2, "name");
    lua_rawseti(L, -2, k++);
  }
  return 1;
}
}  // namespace

int VXRLUA_GetListOfStates(lua_State* L) { return VXRLUA_CallUnwindSafe(L, getListOfStatesBody); }

int VXRLUA_RenameLuaState(lua_State* L) {
  size_t len = 0;
  const char* n = luaL_checklstring(L, 1, &len);
  std::string name(n, len);
  LUARef ref = LUAObject::getRefByState(VXRLUA_MainThread(L));
  if (ref.isValid()) {
    msglog(99, "VXRLUA_RenameLuaState:  luaRef* %p %s", static_cast<void*>(&ref), name.c_str());
    ref->setName(name);
  } else {
    msglog(99, "VXRLUA_RenameLuaState:  luaRef not valid?");
  }
  return 0;
}

static const luaL_Reg VXRLUA_LUAFns_LuaStates_libfns[] = {
    {"getAll", VXRLUA_GetListOfStates},
    {"rename", VXRLUA_RenameLuaState},
    {"runString", VXRLUA_RunStringViaLua},
    {nullptr, nullptr},
};

int VXRLUA_Register_LuaStatesInterface(lua_State* L) {
  luaL_setfuncs(L, VXRLUA_LUAFns_LuaStates_libfns, 0);
  return 0;
}

// ---- debugging ---------------------------------------------------------------------------

void VXRLUA_DumpStack(lua_State* L) {
  std::ostringstream out;
  int top = lua_gettop(L);
  out << "State " << static_cast<const void*>(L) << " Stack size: " << top << " \n";
  for (int i = 1; i <= top; i++) {
    out << i;
    switch (lua_type(L, i)) {
      case LUA_TNUMBER:
        out << ": number " << lua_tonumber(L, i);
        break;
      case LUA_TSTRING: {
        size_t len = 0;
        const char* s = lua_tolstring(L, i, &len);
        out << ": string " << std::string(s, len);
        break;
      }
      case LUA_TBOOLEAN:
        out << ": bool " << (lua_toboolean(L, i) ? "true" : "false");
        break;
      default:
        out << ": " << luaL_typename(L, i);
        break;
    }
    out << "\n";
  }
  out << "\n\n";
  writeOut(out.str());
}

void LUA_GetSubTable_x(lua_State* L, const char* name, ...) {
  luaL_checkstack(L, 2, "LUA_GetSubTable_x");
  if (!lua_istable(L, -1)) {
    lua_pushnil(L);
    return;
  }
  lua_getfield(L, -1, name);
  if (lua_isnil(L, -1)) return;
  va_list keys;
  va_start(keys, name);
  while (const char* key = va_arg(keys, const char*)) {
    if (!lua_istable(L, -1)) {
      lua_pop(L, 1);
      lua_pushnil(L);
      break;
    }
    lua_getfield(L, -1, key);
    lua_remove(L, -2);
  }
  va_end(keys);
}

void VXRLUA_RunString(lua_State* L, const char* luacode) {
  if (!L || !luacode) return;
  VXRLUA_ProtectedRun run(L, 3);
  if (!run.hasRoom()) return;
  run.pushHandler(VXRLUA_RunString_traceback);
  if (!run.load(luacode, strlen(luacode), luacode))
    msglog(99, "VXRLUA_RunString(%s): %s", luacode, run.error().c_str());
  else if (!run.call(0, 0))
    writeOut(std::string("VXRLUA_RunString(") + luacode + (run.caught() ? ") (catch): \n" : ") (error): \n") +
             run.error() + "\n");
}
