// The state registry and the lock table.
//
// Locking: the registry mutex may be followed by the lock-table mutex, never
// the reverse; neither is held while waiting for an object's lock, during a
// Lua call or while an object is deleted, and no Lua value is created while
// holding either (an allocation in a Lua state may run a finaliser that calls
// back into the registry).
#include "LUAObject.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "ModuleParts.h"
#include "VXRLua.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}
// The interpreter's own records of a state, which its scripts cannot change:
// its main thread, and the collector's marks. The module's interpreter
// shares their layout with the host's.
#include "lgc.h"
#include "lstate.h"

namespace {

std::atomic<bool> VXRLUA_AddLuaSocket{false};

// Both tables live until the process ends: objects destroyed by static
// destructors at exit still find them.
std::map<lua_State*, LUAObject*>& registry() {
  static auto* objects = new std::map<lua_State*, LUAObject*>();
  return *objects;
}

std::mutex& registryMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// The states the module made and has not closed yet, listed or not, each
// with the object that made it: a state whose object was destroyed while
// code still runs in it is closed when that code has returned, and never
// becomes a host state meanwhile. A closed state's memory may be a new
// state's before its closer takes it out here (another thread's allocation
// in between): the closer takes out only its own entry. Guarded by the
// registry mutex.
std::map<lua_State*, const LUAObject*>& ownedStates() {
  static auto* states = new std::map<lua_State*, const LUAObject*>();
  return *states;
}

std::unordered_map<LUAObject*, LUAObjectLock*>& lockTable() {
  static auto* table = new std::unordered_map<LUAObject*, LUAObjectLock*>();
  return *table;
}

std::mutex& lockTableMutex() {
  static auto* m = new std::mutex();
  return *m;
}

// Called with the lock-table mutex held.
LUAObjectLock* findEntryLocked(LUAObject* obj) {
  auto it = lockTable().find(obj);
  return it == lockTable().end() ? nullptr : it->second;
}

}  // namespace

std::string VXRLUA_HostStateName(const void* state) {
#ifndef _WIN32
  std::ostringstream out;
  out << std::hex << std::setfill('0') << std::setw(16) << state;
  return out.str();
#else
  // The game's stream writes a pointer as 16 upper-case digits, no prefix.
  char name[24];
  snprintf(name, sizeof name, "%016llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(state)));
  return name;
#endif
}

bool VXRLUA_GetEnableLuaSocket() { return VXRLUA_AddLuaSocket.load(); }

// Not the registry's LUA_RIDX_MAINTHREAD slot: a script may overwrite that
// (debug.getregistry()), and a coroutine kept under its state's key would be
// freed while its entry lives on.
lua_State* VXRLUA_MainThread(lua_State* L) { return L ? G(L)->mainthread : nullptr; }

// lua_close marks every object that has a finaliser as finalised before it
// runs the first finaliser, also those still reachable, which no collection
// does. The package library's table of loaded C libraries has a finaliser and
// stays reachable from the registry for the state's whole life, and a state
// that runs require or package.loadlib has it: once it is marked, the state
// is going, and anything registered for it now would outlive it.
bool VXRLUA_StateIsClosing(lua_State* L) {
  if (!L || !lua_checkstack(L, 2)) return false;
  lua_pushliteral(L, "_CLIBS");
  lua_rawget(L, LUA_REGISTRYINDEX);
  bool closing = false;
  if (lua_type(L, -1) == LUA_TTABLE) {
    const Table* clibs = static_cast<const Table*>(lua_topointer(L, -1));
    closing = testbit(clibs->marked, FINALIZEDBIT);
  }
  lua_pop(L, 1);
  return closing;
}

// ---- objects -----------------------------------------------------------------------

LUAObject::LUAObject(lua_State* s) : state(s), destroyLUAState(false), name(VXRLUA_HostStateName(s)) {
  {
    std::lock_guard<std::mutex> guard(lockTableMutex());
    lockTable()[this] = new LUAObjectLock();
  }
  registerState();
}

LUAObject::LUAObject(std::string n) : state(nullptr), destroyLUAState(false), name(std::move(n)) {
  std::lock_guard<std::mutex> guard(lockTableMutex());
  lockTable()[this] = new LUAObjectLock();
}

LUAObject::~LUAObject() {
  // The entry goes before the state is closed: a module table inside an
  // owned state whose __gc runs during the close finds no object.
  retire(this);
  closeState();
}

void LUAObject::closeState() {
  if (!state) return;
  VXRLUA_GC_ADDONS(state);
  if (!destroyLUAState) return;
  lua_State* s = state;
  state = nullptr;
  // The close runs the state's finalizers; an error of one is thrown and
  // caught inside the module's interpreter. Closes happen in the host's
  // contexts (a game-object hook, a frame, the exit), where the host's
  // throw routine is in force: its exception would pass the module's
  // protected run, which a host with its own C++ runtime ends on.
  {
    ThrowSwitchOff off;
    lua_close(s);
  }
  std::lock_guard<std::mutex> guard(registryMutex());
  auto it = ownedStates().find(s);
  if (it != ownedStates().end() && it->second == this) ownedStates().erase(it);
}

void LUAObject::init() {
  if (VXRLUA_AddLuaSocket.load() && state) {
    msglog(10, " LUAObject::init: adding luasocket to lua_State* %p", static_cast<void*>(state));
    ZelvixLuaState_socket(state);
  }
}

bool LUAObject::debugMemory() { return true; }
void LUAObject::initNativeInterface() {}
bool LUAObject::run() { return false; }

lua_State* LUAObject::newLuaState() { return luaL_newstate(); }

void LUAObject::setName(std::string newname) {
  std::lock_guard<std::mutex> guard(registryMutex());
  name.swap(newname);
}

void LUAObject::setState(lua_State* s) {
  std::lock_guard<std::mutex> guard(registryMutex());
  state = s;
  if (s) ownedStates()[s] = this;
}

void LUAObject::registerState() {
  if (!state) return;
  std::lock_guard<std::mutex> guard(registryMutex());
  // An object destroyed by another thread while its holder was still
  // making its state is not listed again.
  {
    std::lock_guard<std::mutex> tableGuard(lockTableMutex());
    if (!findEntryLocked(this)) return;
  }
  registry()[state] = this;
}

void LUAObject::unregisterState() {
  std::lock_guard<std::mutex> guard(registryMutex());
  auto it = registry().find(state);
  // Only this object's own entry: a state registered again by another
  // object keeps that object.
  if (it != registry().end() && it->second == this) registry().erase(it);
}

// ---- registry ----------------------------------------------------------------------

std::mutex& LUAObject::getAllStatesMutex() { return registryMutex(); }
std::map<lua_State*, LUAObject*>& LUAObject::getAllStates() { return registry(); }

LUAObject* LUAObject::getByState(lua_State* s) {
  std::lock_guard<std::mutex> guard(registryMutex());
  auto it = registry().find(s);
  return it == registry().end() ? nullptr : it->second;
}

LUAObject* LUAObject::createIfNotExists(lua_State* s) {
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto it = registry().find(s);
    if (it != registry().end()) return it->second;
    // A state of the module's own, destroyed while its code runs: none.
    if (ownedStates().count(s)) return nullptr;
  }
  // Each state runs on one thread at a time: nobody registers it meanwhile.
  LUAObject* obj = new LUAObject(s);
  obj->init();
  return obj;
}

// ---- lock table --------------------------------------------------------------------

LUAObjectLock* LUAObject::acquireEntry(LUAObject* obj) {
  if (!obj) return nullptr;
  std::lock_guard<std::mutex> guard(lockTableMutex());
  LUAObjectLock* entry = findEntryLocked(obj);
  if (entry) entry->refs++;
  return entry;
}

void LUAObject::dropEntry(LUAObjectLock* entry) {
  bool last;
  {
    std::lock_guard<std::mutex> guard(lockTableMutex());
    last = --entry->refs == 0 && entry->destroyed.load();
  }
  if (last) delete entry;
}

struct LUAObjectWaiter {
  std::thread::id thread;
  std::condition_variable woken;
  LUAObjectWaiter* next = nullptr;
  // Set, with the entry's holder, by the thread that hands the lock over.
  bool handed = false;
};

namespace {
bool heldHere(LUAObjectLock* entry) { return entry->holder.load() == std::this_thread::get_id(); }

// Takes the lock if no thread holds it (and so none waits for it).
bool takeIfFree(LUAObjectLock* entry) {
  std::lock_guard<std::mutex> guard(entry->turn);
  if (entry->holder.load() != std::thread::id()) return false;
  entry->holder.store(std::this_thread::get_id());
  return true;
}

// Queues this thread behind the others that wait and sleeps until the lock
// is handed to it; false when the deadline (if any) came first, the thread
// then taken out of the queue.
bool takeInTurn(LUAObjectLock* entry, const std::chrono::steady_clock::time_point* deadline) {
  std::unique_lock<std::mutex> guard(entry->turn);
  if (entry->holder.load() == std::thread::id()) {
    entry->holder.store(std::this_thread::get_id());
    return true;
  }
  LUAObjectWaiter me;
  me.thread = std::this_thread::get_id();
  (entry->lastWaiter ? entry->lastWaiter->next : entry->firstWaiter) = &me;
  entry->lastWaiter = &me;
  while (!me.handed) {
    if (!deadline) {
      me.woken.wait(guard);
    } else if (me.woken.wait_until(guard, *deadline) == std::cv_status::timeout && !me.handed) {
      LUAObjectWaiter* before = nullptr;
      for (LUAObjectWaiter* w = entry->firstWaiter; w != &me; w = w->next) before = w;
      (before ? before->next : entry->firstWaiter) = me.next;
      if (entry->lastWaiter == &me) entry->lastWaiter = before;
      return false;
    }
  }
  return true;
}

// Hands the lock to the thread that has waited longest, or leaves it free.
// The waiter is woken under the guard: its record lives on its stack until
// it has seen the hand-over.
void handOn(LUAObjectLock* entry) {
  std::lock_guard<std::mutex> guard(entry->turn);
  LUAObjectWaiter* next = entry->firstWaiter;
  if (!next) {
    entry->holder.store(std::thread::id());
    return;
  }
  entry->firstWaiter = next->next;
  if (!entry->firstWaiter) entry->lastWaiter = nullptr;
  entry->holder.store(next->thread);
  next->handed = true;
  next->woken.notify_one();
}

// Hooks of the game's running on this thread (LUAHookScope).
thread_local int t_hookDepth = 0;

// Who waits for which lock: a thread is listed while it waits in lockEntry
// for a lock that another thread holds. Its entry stays alive meanwhile
// (the waiter holds a reference). The mutex is a leaf: nothing else is
// taken under it. Both live until the process ends, as the registry.
std::mutex& waitsMutex() {
  static auto* m = new std::mutex();
  return *m;
}

std::unordered_map<std::thread::id, LUAObjectLock*>& waits() {
  static auto* table = new std::unordered_map<std::thread::id, LUAObjectLock*>();
  return *table;
}

// Lists this thread as waiting for entry, unless that closes a circle: the
// holder of entry waits for a lock whose holder waits ... for one that this
// thread holds. Checked and listed under one mutex, so of the threads of a
// circle the last to list itself finds it: each of the others set itself
// as the holder of its lock before it listed its own wait.
bool startWaiting(LUAObjectLock* entry) {
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> guard(waitsMutex());
  auto& table = waits();
  LUAObjectLock* wanted = entry;
  // Each step goes to another waiting thread: a chain longer than the list
  // of waiters runs round a circle of others (one that this thread's wait
  // does not close).
  for (size_t steps = 0; steps <= table.size(); steps++) {
    const std::thread::id holder = wanted->holder.load();
    if (holder == me) return false;
    if (holder == std::thread::id()) break;
    auto it = table.find(holder);
    if (it == table.end()) break;
    wanted = it->second;
  }
  table[me] = entry;
  return true;
}

void stopWaiting() {
  std::lock_guard<std::mutex> guard(waitsMutex());
  waits().erase(std::this_thread::get_id());
}

// A wait for entry that reached its bound: its holder waits for something
// the registry cannot follow, or holds the state that long. Writes which
// state was waited for from which (those this thread holds); false, with
// nothing written, when the object has left the registry meanwhile.
bool reportWaitBound(LUAObjectLock* wanted) {
  std::string name;
  std::vector<std::string> held;
  bool listed = false;
  {
    std::lock_guard<std::mutex> registryGuard(registryMutex());
    std::lock_guard<std::mutex> tableGuard(lockTableMutex());
    for (const auto& item : registry()) {
      LUAObjectLock* entry = findEntryLocked(item.second);
      if (!entry) continue;
      if (entry == wanted) {
        listed = true;
        name = item.second->getName();
      } else if (heldHere(entry)) {
        held.push_back("\"" + item.second->getName() + "\"");
      }
    }
  }
  if (!listed || wanted->destroyed.load()) return false;
  std::string from = held.empty() ? "a thread that holds no state" : held.size() == 1 ? "state " : "states ";
  for (size_t i = 0; i < held.size(); i++) from += (i ? ", " : "") + held[i];
  std::cout << "state \"" << name << "\" is busy on another thread: waited " << kLUAWaitBoundSeconds << " s for it in "
            << from << std::endl;
  return true;
}

std::atomic<void (*)()> freeListener{nullptr};
}  // namespace

LUAHookScope::LUAHookScope() { ++t_hookDepth; }
LUAHookScope::~LUAHookScope() { --t_hookDepth; }

void VXRLUA_OnStateFree(void (*freed)()) { freeListener.store(freed); }

LUAObject::Locked LUAObject::lockEntry(LUAObjectLock* entry, LUAWait wait) {
  // A lock this thread holds is taken again at once. Another is waited for
  // where the caller asks for it in any case, or where the wait closes no
  // circle, and then for a bounded time; a hook's thread only tries.
  if (!heldHere(entry) && !takeIfFree(entry)) {
    const bool mayWait = wait == LUAWait::always || (wait == LUAWait::unlessCircle && t_hookDepth == 0);
    if (!mayWait || (!startWaiting(entry) && wait != LUAWait::always)) {
      dropEntry(entry);
      return Locked::busy;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kLUAWaitBoundSeconds);
    const bool taken = takeInTurn(entry, wait == LUAWait::always ? nullptr : &deadline);
    stopWaiting();
    if (!taken) {
      const bool listed = reportWaitBound(entry);
      dropEntry(entry);
      return listed ? Locked::busy : Locked::gone;
    }
  }
  entry->depth++;
  if (!entry->destroyed.load()) return Locked::yes;
  unlockEntry(entry);
  return Locked::gone;
}

bool LUAObject::unlockEntry(LUAObjectLock* entry) {
  LUAObject* doomed = nullptr;
  const bool outermost = --entry->depth == 0;
  if (outermost) {
    // The thread's outermost level: no code of the object's state runs on
    // it any more.
    doomed = entry->doomed.exchange(nullptr);
    handOn(entry);
  }
  // A thread that destroys the object while this one held it hands the
  // close over through `doomed` and then tries the lock: when that try came
  // before this release and the hand-over after the look above, the close
  // is this thread's still (or, when the lock went to a waiter, the
  // waiter's as it lets it go).
  if (outermost && !doomed && entry->doomed.load() && takeIfFree(entry)) {
    doomed = entry->doomed.exchange(nullptr);
    handOn(entry);
  }
  // Closed with its lock released: the state's finalizers run on a thread
  // that holds no level of it (the object is unlisted and marked destroyed,
  // so nobody takes it meanwhile).
  delete doomed;
  dropEntry(entry);
  return outermost;
}

void LUAObject::retire(LUAObject* obj) {
  obj->unregisterState();
  LUAObjectLock* orphan = nullptr;
  {
    std::lock_guard<std::mutex> guard(lockTableMutex());
    auto it = lockTable().find(obj);
    if (it == lockTable().end()) return;
    LUAObjectLock* entry = it->second;
    lockTable().erase(it);
    entry->destroyed.store(true);
    if (entry->refs == 0) orphan = entry;
  }
  delete orphan;
}

LUARef LUAObject::refOnEntry(LUAObject* obj, LUAObjectLock* entry, LUAWait wait) {
  if (!entry) return LUARef();
  switch (lockEntry(entry, wait)) {
    case Locked::yes:
      return LUARef(obj, entry);
    case Locked::busy: {
      LUARef busy;
      busy._mybusy = true;
      return busy;
    }
    case Locked::gone:
      break;
  }
  return LUARef();
}

LUARef LUAObject::getRefByObject(LUAObject* obj, LUAWait wait) { return refOnEntry(obj, acquireEntry(obj), wait); }

LUARef LUAObject::getRefByState(lua_State* s, LUAWait wait) {
  LUAObject* obj = nullptr;
  LUAObjectLock* entry = nullptr;
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto it = registry().find(s);
    if (it == registry().end()) return LUARef();
    obj = it->second;
    entry = acquireEntry(obj);
  }
  return refOnEntry(obj, entry, wait);
}

LUARef LUAObject::getRefByName(std::string wanted, LUAWait wait) {
  LUAObject* obj = nullptr;
  LUAObjectLock* entry = nullptr;
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    for (auto& item : registry()) {
      if (item.second->name == wanted) {
        obj = item.second;
        break;
      }
    }
    if (!obj) return LUARef();
    entry = acquireEntry(obj);
  }
  return refOnEntry(obj, entry, wait);
}

void LUAObject::destroyWhenFree(LUAObject* obj) {
  LUARef ref = getRefByObject(obj, LUAWait::never);
  if (ref.isValid()) {
    ref.destroyObject();
    return;
  }
  if (!ref.busy()) return;
  // Held by another thread, which may be running the state's code (and the
  // game, whose hook this may be, waiting for that thread's frame). The
  // object leaves the lists now; it is deleted by the next thread that
  // releases its lock at the outermost level, or here when that happened
  // already (the lock is free by now).
  LUAObjectLock* entry = acquireEntry(obj);
  if (!entry) return;
  if (!entry->destroyed.load()) {
    retire(obj);
    entry->doomed.store(obj);
    if (takeIfFree(entry)) {
      LUAObject* doomed = entry->doomed.exchange(nullptr);
      handOn(entry);
      delete doomed;
    }
  }
  dropEntry(entry);
}

void LUAObject::closeUnlessHeld(LUAObject* obj) {
  LUAObjectLock* entry = acquireEntry(obj);
  if (!entry) return;
  // Unlisted first: nobody takes the lock from now on (a thread that found
  // the entry before finds it destroyed once it has the lock). Then a lock
  // that no thread holds, this one included, stays free.
  retire(obj);
  const bool free = takeIfFree(entry);
  if (free) handOn(entry);
  dropEntry(entry);
  if (free) obj->closeState();
}

// ---- host states -------------------------------------------------------------------

void ZelvixLuaState_socket(lua_State* L) {
  luaL_checkstack(L, 3, "socket.core preload");
  luaL_getsubtable(L, LUA_REGISTRYINDEX, "_PRELOAD");
  lua_pushcfunction(L, luaopen_socket_core);
  lua_setfield(L, -2, "socket.core");
  lua_pop(L, 1);
}

// A host state's entry goes when the last of its module tables is collected
// (a script that reloads the module holds several, each with the __gc of the
// metatable "ZelvixLua") or when the state closes. The tables are the keys of
// a table in the state's registry, weak so that a script's reference is all
// that keeps them; each __gc takes its own key out, and the one that leaves
// none drops the entry. A table whose __gc never runs (its metatable taken
// off or changed by the script, or an error between its making and its
// metatable) is a key until it is freed and then keeps the entry until the
// state closes: a userdata in the registry, whose finaliser runs only then,
// drops it at the latest.
namespace {

const char moduleTablesKey = 0;
const char closeGuardKey = 0;

void dropHostEntry(lua_State* L) {
  // The state's own collection runs on the one thread that runs the state:
  // no other thread runs its code under the lock meanwhile.
  LUARef ref = LUAObject::getRefByState(VXRLUA_MainThread(L), LUAWait::always);
  // The module's own states go with their owner, never with a module table
  // that their code loaded: that code may still be running.
  if (ref.isValid() && !ref->ownsState()) ref.destroyObject();
}

int closeGuardGC(lua_State* L) {
  // Only a script that reaches into the registry can drop the guard early.
  if (VXRLUA_StateIsClosing(L)) dropHostEntry(L);
  return 0;
}

// Made before the state is registered: an error here (out of memory, a
// finaliser of the collection this may run) leaves nothing behind.
void ensureCloseGuard(lua_State* L) {
  luaL_checkstack(L, 3, "Zelvix2Native");
  lua_rawgetp(L, LUA_REGISTRYINDEX, &closeGuardKey);
  bool present = lua_type(L, -1) == LUA_TUSERDATA;
  lua_pop(L, 1);
  if (present) return;
  lua_newuserdata(L, 1);
  lua_createtable(L, 0, 1);
  lua_pushcfunction(L, closeGuardGC);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_rawsetp(L, LUA_REGISTRYINDEX, &closeGuardKey);
}

}  // namespace

void VXRLUA_AddModuleTable(lua_State* L, int idx) {
  idx = lua_absindex(L, idx);
  luaL_checkstack(L, 4, "Zelvix2Native");
  lua_rawgetp(L, LUA_REGISTRYINDEX, &moduleTablesKey);
  if (lua_type(L, -1) != LUA_TTABLE) {
    lua_pop(L, 1);
    lua_createtable(L, 0, 1);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_pushvalue(L, -1);
    lua_rawsetp(L, LUA_REGISTRYINDEX, &moduleTablesKey);
  }
  lua_pushvalue(L, idx);
  lua_pushboolean(L, 1);
  lua_rawset(L, -3);
  lua_pop(L, 1);
}

void VXRLUA_NewLuaState(lua_State* L) {
  msglog(99, "VXRLUA_NewLuaState: lua_State* %p", static_cast<void*>(L));
  // A module table made now is freed with the state without its __gc.
  lua_State* main = VXRLUA_MainThread(L);
  if (VXRLUA_StateIsClosing(L)) {
    msglog(99, "VXRLUA_NewLuaState: lua_State* %p is being closed, not registered", static_cast<void*>(main));
    return;
  }
  ensureCloseGuard(L);
  LUAObject* obj = LUAObject::createIfNotExists(main);
  LUARef ref = LUAObject::getRefByObject(obj);
  if (ref.isValid()) ref->initNativeInterface();
}

// Neither taking the key out nor looking for another allocates: nothing runs
// in between, also while the state closes.
int VXRLUA_GC(lua_State* L) {
  if (!lua_checkstack(L, 3)) return 0;
  int top = lua_gettop(L);
  lua_rawgetp(L, LUA_REGISTRYINDEX, &moduleTablesKey);
  bool others = false;
  if (lua_type(L, -1) == LUA_TTABLE) {
    if (lua_type(L, 1) == LUA_TTABLE) {
      lua_pushvalue(L, 1);
      lua_pushnil(L);
      lua_rawset(L, -3);
    }
    lua_pushnil(L);
    others = lua_next(L, -2) != 0;
  }
  lua_settop(L, top);
  if (!others) dropHostEntry(L);
  return 0;
}

namespace {
// Filled at module start, read whenever a state goes: slots are only ever
// filled, never emptied.
constexpr int kMaxCloseListeners = 8;
std::atomic<lua_CFunction> closeListeners[kMaxCloseListeners];
}  // namespace

void VXRLUA_OnStateClose(lua_CFunction clear) {
  for (auto& slot : closeListeners) {
    lua_CFunction current = nullptr;
    if (slot.compare_exchange_strong(current, clear) || current == clear) return;
  }
  msglog(4, "VXRLUA_OnStateClose: no room for another listener");
}

#ifndef _WIN32
int VXRLUA_GC_ADDONS(lua_State*) { return 0; }
#else
// A state whose registry object goes loses its render, mod-list and event
// callbacks first: nothing may find and call them while the state closes.
// Each is cleared under a protected call: the keys' allocation may run a
// finaliser that raises, while the object is half deleted and its handle's
// destructor still to run.
int VXRLUA_GC_ADDONS(lua_State* L) {
  for (auto& slot : closeListeners) {
    lua_CFunction clear = slot.load();
    if (!clear) break;
    VXRLUA_ProtectedRun run(L, 1);
    if (!run.hasRoom()) return 0;
    lua_pushcfunction(L, clear);
    run.call(0, 0);
  }
  return 0;
}
#endif

void VXRLUA_SetEnableLuaSocket(int b) {
  if (b) msglog(10, "VXRLUA_SetEnableLuaSocket");
  VXRLUA_AddLuaSocket.store(b != 0);
}

// ---- handles ------------------------------------------------------------------

LUARef::LUARef(LUAObject* obj) {
  LUARef other = LUAObject::getRefByObject(obj);
  swap(other);
}

LUARef::LUARef(LUAObject* obj, bool alreadyLocked) {
  if (alreadyLocked) {
    _myobject = obj;
  } else {
    LUARef other = LUAObject::getRefByObject(obj);
    swap(other);
  }
}

LUARef::~LUARef() { release(); }

LUARef::LUARef(LUARef&& other) noexcept { swap(other); }

LUARef& LUARef::operator=(LUARef&& other) noexcept {
  if (this != &other) {
    release();
    swap(other);
  }
  return *this;
}

void LUARef::swap(LUARef& other) noexcept {
  std::swap(_myowner, other._myowner);
  std::swap(_mybusy, other._mybusy);
  std::swap(_myobject, other._myobject);
  std::swap(_myentry, other._myentry);
}

bool LUARef::isValid() const {
  if (!_myobject) return false;
  // An outer handle of the thread that destroyed the object through an
  // inner one no longer refers to anything. An object that another thread
  // destroyed meanwhile is deleted only once this thread lets it go.
  return !(_myentry && _myentry->droppedByHolder.load());
}

void LUARef::release() {
  const bool freed = _myowner && _myentry && LUAObject::unlockEntry(_myentry);
  _myowner = false;
  _mybusy = false;
  _myobject = nullptr;
  _myentry = nullptr;
  if (!freed) return;
  if (auto listener = freeListener.load()) listener();
}

void LUARef::destroyObject() {
  // An object that another thread destroyed meanwhile is closed as this
  // thread lets it go.
  if (!_myowner || !isValid() || _myentry->destroyed.load()) return;
  LUAObject* obj = _myobject;
  _myentry->droppedByHolder.store(true);
  LUAObject::retire(obj);
  // A thread that holds the lock at an outer level too may be running code
  // of the state right now (its render function, a line run in it, one of
  // its finalisers): closing an owned state here would free it under the
  // running interpreter. It goes, unlisted from now on, once the thread
  // releases its outermost level. A host state is only forgotten, never
  // closed: that is done at once. Either way the object is deleted with
  // the lock released.
  if (obj->ownsState() && _myentry->depth > 1) {
    _myentry->doomed.store(obj);
    release();
    return;
  }
  release();
  delete obj;
}
