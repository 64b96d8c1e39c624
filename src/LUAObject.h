// The registry of every Lua state the module knows: one LUAObject per state
// (host states that loaded the module, and the module's own states), each
// with a recursive lock that handles (LUARef) hold while they live. The
// registry hands out the handles and the handles release its locks: the two
// are one unit.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

struct lua_State;
class LUARef;
class LUAObject;

// A thread queued for an object's lock (on its own stack while it waits).
struct LUAObjectWaiter;

// The lock of one object. It is created with the object and lives as long as
// the object or any handle or waiter that refers to it: `refs` counts those
// handles and waiters (guarded by the lock-table mutex), `destroyed` is set,
// under the lock-table mutex, when the object goes.
//
// The lock goes to its waiters in turn: a thread that lets it go at its
// outermost level hands it to the thread that has waited longest, which
// holds it from that moment on; a thread asking while others wait queues
// behind them, however soon it asks again.
struct LUAObjectLock {
  // Guards the queue and the hand-over of `holder`; held only for those.
  std::mutex turn;
  LUAObjectWaiter* firstWaiter = nullptr;
  LUAObjectWaiter* lastWaiter = nullptr;
  int refs = 0;
  std::atomic<bool> destroyed{false};
  // The levels its holder holds; read and written by the holder only.
  int depth = 0;
  // The thread that holds it (none: no thread, and then no thread waits),
  // set under `turn` by the thread that takes it free or by the one that
  // hands it over: only the holder ever finds its own id. Other threads
  // read it to follow a chain of waits (LUAWait::unlessCircle).
  std::atomic<std::thread::id> holder{};
  // An object destroyed while a thread held its lock (the destroying thread
  // at an outer level, or another thread): deleted, after the lock is
  // released, by whichever thread releases it next at its outermost level.
  std::atomic<LUAObject*> doomed{nullptr};
  // Destroyed through a handle of the thread that holds the lock: that
  // thread's other handles on the object refer to nothing any more. An
  // object destroyed by another thread while this one holds it stays usable
  // through its handles until they are released.
  std::atomic<bool> droppedByHolder{false};
};

// How long a thread waits for a lock that another thread holds, at most
// (LUAWait::unlessCircle).
constexpr int kLUAWaitBoundSeconds = 5;

// How a handle waits for a lock that another thread holds.
enum class LUAWait {
  // Waits in turn unless the wait would close a circle: the lock's holder
  // waits for a lock whose holder waits for ... a lock that the calling
  // thread holds. Then the handle comes back empty and busy(): each thread
  // of the circle would wait for good. A thread that holds no state never
  // closes one. A holder may also wait for something the registry cannot
  // see (the game's join of a thread that waits for a state, a lock or a
  // wait of the game's): no wait lasts longer than kLUAWaitBoundSeconds,
  // after which the handle comes back busy and a line on standard output
  // names the state and those the calling thread holds. On a game hook's
  // thread (LUAHookScope) it takes the lock only if it is free at once, as
  // never does.
  unlessCircle,
  // Takes the lock only if it is free at once: hooks on the game's threads,
  // which the game may be waiting for while script code holds the state.
  never,
  // Waits in turn, without a bound: only where no code of the module's
  // states can hold the lock meanwhile (a host state whose last module table
  // is collected).
  always,
};

// While one lives, the calling thread runs a hook of the game's: the game
// may be waiting for this thread (a script that loads or destroys a game
// joins the game's thread) while script code of another thread holds the
// state this thread would wait for, and no lock shows that wait. So every
// wait for a state on this thread, also one of script code that the hook
// runs (a start script, a finalizer, the mod-list callback), is a try
// (LUAWait::never), and script code gets the busy error. Nests.
class LUAHookScope {
 public:
  LUAHookScope();
  ~LUAHookScope();
  LUAHookScope(const LUAHookScope&) = delete;
  LUAHookScope& operator=(const LUAHookScope&) = delete;
};

// A part with work that waits for a state to be free registers here what
// to run when a thread lets a state go at its outermost level (run on that
// thread, with the lock released). One listener; it must be cheap when it
// has nothing to do.
void VXRLUA_OnStateFree(void (*freed)());

class LUAObject {
 public:
  // A host state: named after its address and registered.
  explicit LUAObject(lua_State* state);
  // A module-owned state: no state yet, not registered.
  explicit LUAObject(std::string name);
  virtual ~LUAObject();

  LUAObject(const LUAObject&) = delete;
  LUAObject& operator=(const LUAObject&) = delete;

  virtual void init();
  virtual bool initZelvixState(std::string threadid);
  virtual bool debugMemory();
  virtual void initNativeInterface();
  virtual bool runString(std::string luacode, bool keepValues);
  virtual bool runString(std::string luacode);
  // Runs the code and pushes copies of its results onto callerState; the
  // count pushed, or -1 when the code failed to load or run.
  virtual int runStringGetSerializedReturn(lua_State* callerState, std::string luacode);
  virtual bool run();

  lua_State* getState() const { return state; }
  // Whether the object made its state and closes it: the module's own
  // states, which nothing but their owner may destroy.
  bool ownsState() const { return destroyLUAState; }
  // A copy of the name; callers hold the registry mutex or the object's lock.
  std::string getName() const { return name; }
  // Called while holding the object's lock; takes the registry mutex itself.
  void setName(std::string newname);
  void registerState();
  void unregisterState();

  // ---- the registry --------------------------------------------------------
  static std::mutex& getAllStatesMutex();
  // The registry itself; hold getAllStatesMutex() while reading it or the
  // names of its objects, and allocate nothing in a Lua state meanwhile.
  static std::map<lua_State*, LUAObject*>& getAllStates();

  static LUARef getRefByObject(LUAObject* obj, LUAWait wait = LUAWait::unlessCircle);
  static LUARef getRefByState(lua_State* state, LUAWait wait = LUAWait::unlessCircle);
  static LUARef getRefByName(std::string name, LUAWait wait = LUAWait::unlessCircle);
  // Destroys obj (as LUARef::destroyObject) at once when its lock is free
  // or held by this thread; otherwise unlists it at once and leaves its
  // deletion (which closes an owned state) to the thread that holds it, when
  // that thread releases its outermost level. Never waits.
  static void destroyWhenFree(LUAObject* obj);
  // At the process's exit: unlists obj and closes its owned state, unless a
  // thread (the exiting one included) holds its lock: code may be running
  // in the state, which is then left to the process's end. The object
  // itself stays, found by no lookup: exit handlers that still ask for it
  // get empty handles.
  static void closeUnlessHeld(LUAObject* obj);
  static LUAObject* getByState(lua_State* state);
  // The registered object of state, made and registered when there is none;
  // null for a state the module made itself that is no longer listed (its
  // object destroyed while its code still runs): it never becomes a host
  // state.
  static LUAObject* createIfNotExists(lua_State* state);

 protected:
  // Makes the state of a module-owned object; null when out of memory.
  virtual lua_State* newLuaState();
  // Sets the state under the registry mutex: a thread that retires the
  // object without holding its lock reads the state under that mutex.
  void setState(lua_State* s);

  lua_State* state = nullptr;
  bool destroyLUAState = false;
  std::string name;

 private:
  friend class LUARef;
  // The object's lock entry with one more reference, or null when the
  // object has none (unknown or destroyed). Takes the lock-table mutex.
  static LUAObjectLock* acquireEntry(LUAObject* obj);
  // Drops a reference that acquireEntry gave.
  static void dropEntry(LUAObjectLock* entry);
  enum class Locked { yes, gone, busy };
  // Takes the entry's lock as wait says; gone (reference dropped, nothing
  // locked) when the object was destroyed meanwhile, busy (reference
  // dropped) when the lock was not to be waited for or the wait reached
  // its bound.
  static Locked lockEntry(LUAObjectLock* entry, LUAWait wait);
  // A handle on obj whose entry was acquired, or an empty (maybe busy) one.
  static LUARef refOnEntry(LUAObject* obj, LUAObjectLock* entry, LUAWait wait);
  // Releases one level of the entry's lock and drops the reference; true
  // when that was the thread's outermost level.
  static bool unlockEntry(LUAObjectLock* entry);
  // Removes the object from the registry and its lock entry from the lock
  // table (marking it destroyed); the entry is freed with its last reference.
  static void retire(LUAObject* obj);
  // Closes an owned state with the module's own throw routine in force (a
  // finalizer that raises is caught by the module's interpreter, whatever
  // C++ runtime the host has); forgets a host state.
  void closeState();
};

// A move-only handle on a registry object: while a valid, owning handle
// lives, its thread holds one level of the object's recursive lock and the
// object is not deleted by any other thread.
class LUARef {
 public:
  LUARef() = default;
  // Takes one level of obj's lock (waiting for it); empty when obj is null
  // or was destroyed before the lock was won.
  explicit LUARef(LUAObject* obj);
  // alreadyLocked: refers to obj without locking and without owning.
  LUARef(LUAObject* obj, bool alreadyLocked);
  ~LUARef();

  LUARef(const LUARef&) = delete;
  LUARef& operator=(const LUARef&) = delete;
  LUARef(LUARef&& other) noexcept;
  LUARef& operator=(LUARef&& other) noexcept;
  void swap(LUARef& other) noexcept;

  // False for an empty handle, and for a handle whose object another handle
  // of the same thread has destroyed meanwhile; another thread's destroying
  // never makes a handle invalid while it is held.
  bool isValid() const;
  // Empty because the lock was held by another thread and not waited for.
  bool busy() const { return _mybusy; }
  LUAObject* getPtr() const { return isValid() ? _myobject : nullptr; }
  LUAObject* operator->() const { return getPtr(); }
  // Destroys the object (unregister, delete, which closes an owned state)
  // and releases this handle's level; the handle becomes empty. Nothing
  // for an empty or non-owning handle. An owned state whose lock this
  // thread holds at an outer level too is unregistered now and deleted
  // when the thread releases that outermost level: its code may be running.
  void destroyObject();
  // Releases this handle's level now; the handle becomes empty.
  void release();

 private:
  friend class LUAObject;
  LUARef(LUAObject* obj, LUAObjectLock* lockedEntry) : _myowner(true), _myobject(obj), _myentry(lockedEntry) {}

  bool _myowner = false;
  bool _mybusy = false;
  LUAObject* _myobject = nullptr;
  LUAObjectLock* _myentry = nullptr;  // the held lock, for an owning handle
};

extern "C" {
void VXRLUA_NewLuaState(lua_State* L);
int VXRLUA_GC(lua_State* L);
// Tells every part registered with VXRLUA_OnStateClose that L's registry
// object goes.
int VXRLUA_GC_ADDONS(lua_State* L);
void VXRLUA_SetEnableLuaSocket(int b);
void ZelvixLuaState_socket(lua_State* L);
int luaopen_socket_core(lua_State* L);
}

// A part that keeps callbacks in a state's registry registers here how to
// clear them (clear(L), run protected in the state) when the state's
// registry object goes; registering one twice keeps one. The registry knows
// its listeners only by this list, never by name.
void VXRLUA_OnStateClose(int (*clear)(lua_State* L));

// The main thread of the state that L is a thread of (L itself for a main
// thread). Every thread of a state stands for it in the registry.
lua_State* VXRLUA_MainThread(lua_State* L);
// Whether the state whose thread L is, is being closed (its finalisers run).
bool VXRLUA_StateIsClosing(lua_State* L);
// Whether host states registered from now on get "socket.core" preloaded.
bool VXRLUA_GetEnableLuaSocket();
// The name of a host state: its address as a text stream writes a pointer,
// left-padded with '0' to 16 characters.
std::string VXRLUA_HostStateName(const void* state);
