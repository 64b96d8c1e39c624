// The shared data store and the event-callback slot.
//
// The store's mutex is never held while a Lua state allocates: Lua 5.2 runs
// __gc finalizers (script code, which may call shareddata again on the same
// thread) inside allocating calls. So the arguments are checked and
// serialised before the mutex is taken, and `get` takes a reference to the
// stored run under the mutex (runs are immutable once stored and shared by
// reference count, so a later `set` or the exit-time clean-up cannot free a
// run that is being read) and decodes it after releasing it.
#include "SharedData.h"

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "LUAObject.h"  // VXRLUA_OnStateClose
#include "ModuleParts.h"
#include "VXRLua.h"
#include "lua-marshal/marshal.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

using StoredRun = std::shared_ptr<const MarBuffer>;

// The store and its mutex live until the process ends (never destroyed, so
// a late call on another thread during exit finds them); the
// autodestructor empties the store at exit.
struct Store {
  std::mutex mutex;                                         // VXRLuaState_SharedDataMutex
  std::map<std::string, std::pair<int, StoredRun>> values;  // LUASharedData: key -> serial, run
};

Store& store() {
  static Store* s = new Store;
  return *s;
}

struct LUASharedDataAutodestructor {
  LUASharedDataAutodestructor() { msglog(99, "LUASharedDataAutodestructor::Construct"); }
  ~LUASharedDataAutodestructor() {
    std::map<std::string, std::pair<int, StoredRun>> gone;
    {
      std::lock_guard<std::mutex> lock(store().mutex);
      gone.swap(store().values);
    }
    // gone frees every run here, outside the mutex
  }
};

// The key argument, checked and copied before any lock is taken.
std::string keyArgument(lua_State* L) {
  size_t len;
  const char* key = luaL_checklstring(L, 1, &len);
  return std::string(key, len);
}

const luaL_Reg VXRLUA_SharedState_libfns[] = {
    {"get", VXRLUA_GetSharedState},
    {"getSerial", VXRLUA_GetSharedStateSerial},
    {"set", VXRLUA_SetSharedState},
    {nullptr, nullptr},
};

}  // namespace

extern "C" {

namespace {
int getSharedStateBody(lua_State* L);
int setSharedStateBody(lua_State* L);
}  // namespace

// The key, the stored run and the buffer are freed also when reading or
// writing the values raises.
int VXRLUA_GetSharedState(lua_State* L) { return VXRLUA_CallUnwindSafe(L, getSharedStateBody); }
int VXRLUA_SetSharedState(lua_State* L) { return VXRLUA_CallUnwindSafe(L, setSharedStateBody); }

}  // extern "C"

namespace {

int getSharedStateBody(lua_State* L) {
  std::string key = keyArgument(L);
  msglog(99, "VXRLUA_GetSharedState(%s)", key.c_str());
  StoredRun run;
  {
    std::lock_guard<std::mutex> lock(store().mutex);
    auto it = store().values.find(key);
    if (it != store().values.end()) run = it->second.second;
  }
  if (!run) {
    lua_pushnil(L);
    return 1;
  }
  // As lua_deserialize: the stack is cut to the key, then holds the key
  // and every stored value; the last one is the result.
  lua_settop(L, 1);
  mar_decode_append(L, run->data(), run->length());
  return 1;
}

}  // namespace

extern "C" {

int VXRLUA_GetSharedStateSerial(lua_State* L) {
  std::string key = keyArgument(L);
  int serial = 0;
  {
    std::lock_guard<std::mutex> lock(store().mutex);
    auto it = store().values.find(key);
    if (it != store().values.end()) serial = it->second.first;
  }
  if (serial == 0)
    lua_pushnil(L);
  else
    lua_pushinteger(L, serial);
  return 1;
}

}  // extern "C"

namespace {

int setSharedStateBody(lua_State* L) {
  static LUASharedDataAutodestructor autodestructor;
  (void)autodestructor;
  std::string key = keyArgument(L);
  // A failed serialisation raises here, before the store is touched; the
  // buffer is freed on the way out.
  MarBuffer buf(L);
  lua_serialize(L, 1, buf.get());
  StoredRun run = std::make_shared<const MarBuffer>(std::move(buf));

  int serial;
  StoredRun previous;  // freed after the mutex is released
  {
    std::lock_guard<std::mutex> lock(store().mutex);
    auto& values = store().values;
    auto it = values.find(key);
    if (it == values.end()) {
      values.emplace(std::move(key), std::make_pair(1, std::move(run)));
      serial = 1;
    } else {
      previous = std::move(it->second.second);
      it->second.second = std::move(run);
      serial = ++it->second.first;
    }
  }
  lua_pushinteger(L, serial);
  return 1;
}

}  // namespace

extern "C" {

int VXRLUA_RegisterSharedData(lua_State* L) {
  VXRLUA_OnStateClose(Callback_GC);
  luaL_setfuncs(L, VXRLUA_SharedState_libfns, 0);
  return 0;
}

int LUA_SetEventCallback(lua_State* L) {
  if (lua_isfunction(L, 1)) {
    msglog(99, "LUA_SetEventCallback %p\n", static_cast<void*>(L));
    lua_setfield(L, LUA_REGISTRYINDEX, ZELVIX_EVENTFN_KEY);  // the value at the top
    return 0;
  }
  fprintf(stderr, "please pass a function pointer %p\n", static_cast<void*>(L));
  fflush(stderr);
  return luaL_argerror(L, 1, "please pass a function pointer");
}

int Callback_GC(lua_State* L) {
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, ZELVIX_EVENTFN_KEY);
  return 0;
}

void Callback_Fire(char*, void (*)(lua_State*, void*), void*) {}

}  // extern "C"
