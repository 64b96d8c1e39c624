// Host states on threads of their own, the host's debugPrint, and named
// signals that let scenarios order what those threads do.
//
//   t = host.spawn_thread(code, ...)   -- a new host state on a new thread
//                                      -- runs code with the arguments
//   ok, ... = t:join()                 -- true and the results, or false and
//                                      -- the error; the state is closed on
//                                      -- its thread before join returns
//   host.signal(name)                  -- sets a latch (stays set)
//   ok = host.wait(name [, seconds [, announce]])
//                                      -- waits for it (default 30 s); sets
//                                      -- the latch announce once waiting, so
//                                      -- that other threads may use this
//                                      -- thread's state until name is set
//   host.sleep(seconds)
//   host.install_debugprint()          -- a debugPrint global in this state
//   host.debugprints()                 -- {{state = address, n = count,
//                                      --   [1..n] = tostring of each}, ...}
//
// Thread states get the usual libraries, the spawning state's package paths,
// `debugPrint`, and a `host` table with the functions above (and
// state_address).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

const char* const kThreadMeta = "testhost.thread";

// What the threads share here is made once and never destroyed: a thread
// may still print, signal or wait while another one's os.exit runs the
// process's exit handlers, which destroy every static object.

// ---- debugPrint -------------------------------------------------------------------

struct DebugPrint {
  uintptr_t state;
  std::vector<std::string> args;
};

struct Prints {
  std::mutex lock;
  std::vector<DebugPrint> list;
};

Prints& prints() {
  static auto* p = new Prints;  // still there at exit
  return *p;
}

int debugPrint(lua_State* L) {
  DebugPrint p{reinterpret_cast<uintptr_t>(L), {}};
  int n = lua_gettop(L);
  for (int i = 1; i <= n; i++) {
    size_t len;
    const char* s = luaL_tolstring(L, i, &len);
    p.args.emplace_back(s, len);
    lua_pop(L, 1);
  }
  Prints& all = prints();
  std::lock_guard<std::mutex> guard(all.lock);
  all.list.push_back(std::move(p));
  return 0;
}

int host_debugprints(lua_State* L) {
  std::vector<DebugPrint> list;
  {
    Prints& all = prints();
    std::lock_guard<std::mutex> guard(all.lock);
    list = all.list;
  }
  lua_createtable(L, int(list.size()), 0);
  for (size_t i = 0; i < list.size(); i++) {
    lua_createtable(L, int(list[i].args.size()), 2);
    lua_pushnumber(L, lua_Number(list[i].state));
    lua_setfield(L, -2, "state");
    lua_pushinteger(L, lua_Integer(list[i].args.size()));
    lua_setfield(L, -2, "n");
    for (size_t a = 0; a < list[i].args.size(); a++) {
      lua_pushlstring(L, list[i].args[a].data(), list[i].args[a].size());
      lua_rawseti(L, -2, int(a + 1));
    }
    lua_rawseti(L, -2, int(i + 1));
  }
  return 1;
}

int host_install_debugprint(lua_State* L) {
  lua_pushcfunction(L, debugPrint);
  lua_setglobal(L, "debugPrint");
  return 0;
}

// ---- signals ----------------------------------------------------------------------

struct Latches {
  std::mutex lock;
  std::condition_variable signalled;
  std::set<std::string> set;
};

Latches& latches() {
  static auto* l = new Latches;  // still there at exit
  return *l;
}

int host_signal(lua_State* L) {
  std::string name = luaL_checkstring(L, 1);
  // Told under the lock: a waiter that returns has seen the whole signal.
  Latches& l = latches();
  std::lock_guard<std::mutex> guard(l.lock);
  l.set.insert(name);
  l.signalled.notify_all();
  return 0;
}

int host_wait(lua_State* L) {
  std::string name = luaL_checkstring(L, 1);
  double seconds = luaL_optnumber(L, 2, 30);
  const char* announce = luaL_optstring(L, 3, nullptr);
  std::string announced = announce ? announce : "";
  Latches& l = latches();
  std::unique_lock<std::mutex> lock(l.lock);
  if (announce) {
    l.set.insert(announced);
    l.signalled.notify_all();
  }
  bool ok = l.signalled.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return l.set.count(name) != 0; });
  lua_pushboolean(L, ok);
  return 1;
}

int host_sleep(lua_State* L) {
  double seconds = luaL_checknumber(L, 1);
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  return 0;
}

int thread_state_address(lua_State* L) {
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(L)));
  return 1;
}

// ---- threads ----------------------------------------------------------------------

struct HostThread {
  std::string code;
  std::string path, cpath;
  std::vector<HostValue> args;
  bool ok = false;
  std::string error;
  std::vector<HostValue> results;
  std::thread thread;
};

struct ThreadBox {
  HostThread* t;
};

int host_spawn_thread_entry(lua_State* L);

// The functions of the scenario's host table that a thread's own host table
// shares, and what only the thread's has.
extern const luaL_Reg hostFunctions[];
const luaL_Reg threadOnlyFunctions[] = {
    {"state_address", thread_state_address},
    {nullptr, nullptr},
};

int traceback(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  luaL_traceback(L, L, msg, 1);
  return 1;
}

void setPaths(lua_State* S, const HostThread& t) {
  lua_getglobal(S, "package");
  lua_pushlstring(S, t.path.data(), t.path.size());
  lua_setfield(S, -2, "path");
  lua_pushlstring(S, t.cpath.data(), t.cpath.size());
  lua_setfield(S, -2, "cpath");
  lua_pop(S, 1);
}

void runThread(HostThread* t) {
  lua_State* S = luaL_newstate();
  if (!S) {
    t->error = "cannot create a state";
    return;
  }
  luaL_openlibs(S);
  setPaths(S, *t);
  armForCollectorStress(S);
  lua_newtable(S);
  luaL_setfuncs(S, hostFunctions, 0);
  luaL_setfuncs(S, threadOnlyFunctions, 0);
  lua_setglobal(S, "host");
  host_install_debugprint(S);

  lua_pushcfunction(S, traceback);
  int status = luaL_loadbuffer(S, t->code.data(), t->code.size(), "=thread");
  if (status == LUA_OK) {
    luaL_checkstack(S, int(t->args.size()) + 1, "thread arguments");
    for (const HostValue& v : t->args) pushHostValue(S, v);
    status = lua_pcall(S, int(t->args.size()), LUA_MULTRET, 1);
  }
  if (status == LUA_OK) {
    t->ok = readHostValuesProtected(S, 2, &t->results, &t->error);
  } else {
    t->error = hostErrorText(S, -1);
  }
  lua_close(S);
}

int host_spawn_thread(lua_State* L) {
  size_t len;
  const char* code = luaL_checklstring(L, 1, &len);
  auto t = std::make_unique<HostThread>();
  t->code.assign(code, len);
  for (int i = 2; i <= lua_gettop(L); i++) t->args.push_back(readHostValue(L, i));
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "path");
  lua_getfield(L, -2, "cpath");
  t->path = lua_tostring(L, -2) ? lua_tostring(L, -2) : "";
  t->cpath = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 3);

  auto* box = static_cast<ThreadBox*>(lua_newuserdata(L, sizeof(ThreadBox)));
  box->t = nullptr;
  luaL_setmetatable(L, kThreadMeta);
  HostThread* raw = t.get();
  raw->thread = std::thread(runThread, raw);
  box->t = t.release();
  return 1;
}

HostThread* finish(ThreadBox* box) {
  HostThread* t = box->t;
  if (t && t->thread.joinable()) t->thread.join();
  return t;
}

int thread_join(lua_State* L) {
  auto* box = static_cast<ThreadBox*>(luaL_checkudata(L, 1, kThreadMeta));
  HostThread* t = finish(box);
  if (!t) return luaL_error(L, "the thread was already joined");
  luaL_checkstack(L, int(t->results.size()) + 2, "thread results");
  lua_pushboolean(L, t->ok);
  int n = 1;
  if (t->ok) {
    for (const HostValue& v : t->results) pushHostValue(L, v);
    n += int(t->results.size());
  } else {
    lua_pushlstring(L, t->error.data(), t->error.size());
    n++;
  }
  box->t = nullptr;
  delete t;
  return n;
}

int thread_gc(lua_State* L) {
  auto* box = static_cast<ThreadBox*>(luaL_checkudata(L, 1, kThreadMeta));
  delete finish(box);
  box->t = nullptr;
  return 0;
}

// The thread metatable is made in each state that first spawns.
void prepareMeta(lua_State* L) {
  if (luaL_newmetatable(L, kThreadMeta)) {
    lua_newtable(L);
    lua_pushcfunction(L, thread_join);
    lua_setfield(L, -2, "join");
    lua_setfield(L, -2, "__index");
    lua_pushcfunction(L, thread_gc);
    lua_setfield(L, -2, "__gc");
  }
  lua_pop(L, 1);
}

int host_spawn_thread_entry(lua_State* L) {
  prepareMeta(L);
  return host_spawn_thread(L);
}

extern const luaL_Reg hostFunctions[] = {
    {"spawn_thread", host_spawn_thread_entry},
    {"signal", host_signal},
    {"wait", host_wait},
    {"sleep", host_sleep},
    {"debugprints", host_debugprints},
    {"install_debugprint", host_install_debugprint},
    {nullptr, nullptr},
};

HostExtension g_statesExtension(hostFunctions);

}  // namespace

HostValue readHostValue(lua_State* L, int idx) {
  HostValue v;
  v.type = lua_type(L, idx);
  switch (v.type) {
    case LUA_TNIL:
      break;
    case LUA_TBOOLEAN:
      v.b = lua_toboolean(L, idx);
      break;
    case LUA_TNUMBER:
      v.n = lua_tonumber(L, idx);
      break;
    default: {
      size_t len;
      const char* s = luaL_tolstring(L, idx, &len);
      v.type = LUA_TSTRING;
      v.s.assign(s, len);
      lua_pop(L, 1);
    }
  }
  return v;
}

namespace {
// The values are its arguments, the list to fill the last one.
int readAllValues(lua_State* L) {
  auto* out = static_cast<std::vector<HostValue>*>(lua_touserdata(L, lua_gettop(L)));
  int n = lua_gettop(L) - 1;
  for (int i = 1; i <= n; i++) out->push_back(readHostValue(L, i));
  return 0;
}
}  // namespace

bool readHostValuesProtected(lua_State* S, int from, std::vector<HostValue>* out, std::string* error) {
  int n = lua_gettop(S) - from + 1;
  if (n <= 0) return true;
  if (!lua_checkstack(S, 2)) {
    *error = "no stack left to read the results";
    lua_settop(S, from - 1);
    return false;
  }
  lua_pushcfunction(S, readAllValues);
  lua_insert(S, from);
  lua_pushlightuserdata(S, out);
  bool ok = lua_pcall(S, n + 1, 0, 0) == LUA_OK;
  if (!ok) {
    out->clear();
    *error = hostErrorText(S, -1);
  }
  lua_settop(S, from - 1);
  return ok;
}

void pushHostValue(lua_State* L, const HostValue& v) {
  switch (v.type) {
    case LUA_TBOOLEAN:
      lua_pushboolean(L, v.b);
      break;
    case LUA_TNUMBER:
      lua_pushnumber(L, v.n);
      break;
    case LUA_TSTRING:
      lua_pushlstring(L, v.s.data(), v.s.size());
      break;
    default:
      lua_pushnil(L);
  }
}

std::string hostErrorText(lua_State* L, int idx) {
  if (lua_type(L, idx) == LUA_TSTRING) {
    size_t len;
    const char* s = lua_tolstring(L, idx, &len);
    return std::string(s, len);
  }
  return std::string("(error object is a ") + lua_typename(L, lua_type(L, idx)) + " value)";
}
