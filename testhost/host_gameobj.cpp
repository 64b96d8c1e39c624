// The stand-in host's game object and mod-selection screens.
//
// Game object: the host constructs it through its load-game or new-game
// site and destroys it through its destructor site (sites_game.S), each on
// a game thread of its own, with the argument lists of the build's
// generation. The variant is the first site of the generation's list that
// is not knocked out, as the module tries them. The constructor keeps what
// it received, so a scenario can compare it with what the host passed.
//
// Mod-selection models: constructed by the patterned constructors, with
// descriptions in the layout of the build, destroyed through their virtual
// table; a click changes the active mods as the player's would. These run
// on the scenario's thread, the one that runs frames (the host's UI thread).
//
// Host table:
//   host.load_game{mods = {{name, version}, ...}, fail = bool, destroy_previous = bool}
//   host.new_game{...}                 -> the same through the new-game site
//       A failing constructor throws; the host catches it and the call
//       returns false and the message. With destroy_previous = true the
//       constructor first destroys the oldest live game object through the
//       destructor site, on its own thread (the game's load from a game).
//   host.destroy_game([which])         -> which = "oldest" (default) or "newest";
//       true when the inner call got and gave the host's pointer
//   host.game_args()                   -> what the last constructor received
//   host.game_sites()                  -> {load=, new=, destructor=} site names in use
//   host.live_games()                  -> game objects constructed and not destroyed
//   host.open_mod_screen{mods = {{name, version}, ...}, active = {order, ...},
//       lastgood = n, ctor = 1|2, no_orders = bool, fail = bool} -> model id
//       With fail the constructor's allocation of its member (the call the
//       module takes over) throws; the host frees the model without its
//       destructor, and the call returns false and the message.
//   host.close_mod_screen(id [, slot]) -> destroys it through slot 1 (default) or 0
//   host.rebuild_mod_screen(id, {...}) -> the host empties the model without
//       its virtual destructor and constructs it again in the same memory
//   host.mod_click(id, index)          -> toggles the mod at index (from 1)
//   host.mod_orders(id)                -> its order numbers, or nil without any
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"

// ---- host types -------------------------------------------------------------------

using HostModList = std::vector<std::pair<std::string, int>>;
using HostConfigDict = std::vector<std::pair<std::string, std::string>>;
using HostGameMap = std::unordered_map<std::string, std::string>;

struct HostProgressMonitor {
  int steps = 0;
};

// The game object: the destructor site loads from it up to offset 0x668.
struct HostGame {
  uint64_t marker = 0x47414d454f424a31ull;
  char body[0x680];
};

#pragma GCC diagnostic ignored "-Winvalid-offsetof"

struct HostAuthor {
  std::string name;
  std::string role;
};
struct HostCategory {
  std::string key;
  std::string name;
};
using HostOptions = std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>>;

struct HostInfoA {
  int minorVersion = 0, severityAdd = 0, severityRemove = 0, gap = 0;
  std::string name, description;
  std::vector<std::string> tags;
  std::vector<HostAuthor> authors;
  bool visible = true;
};
struct HostInfoMai {
  int minorVersion = 0, severityAdd = 0, severityRemove = 0, gap = 0;
  std::string name, description;
  std::vector<std::string> tags;
  std::vector<HostAuthor> authors;
  void* params = nullptr;
  void* params_b = nullptr;
  void* params_c = nullptr;
  bool visible = true;
};
// Builds up to 28961.
struct HostModDescA {
  std::string name;
  int version = 0;
  int gap = 0;
  HostInfoA info;
  std::vector<HostCategory> categories;
  HostOptions options;
};
// Builds from 28962 on.
struct HostModDescMai {
  std::string name;
  int version = 0;
  int gap = 0;
  HostInfoMai info;
  std::vector<HostCategory> categories;
  HostOptions options;
};
static_assert(sizeof(HostAuthor) == 64 && sizeof(HostCategory) == 64, "nested records");
static_assert(sizeof(HostInfoA) == 136 && offsetof(HostInfoA, visible) == 128, "info, first layout");
static_assert(sizeof(HostInfoMai) == 160 && offsetof(HostInfoMai, params) == 128 &&
                  offsetof(HostInfoMai, visible) == 152,
              "info, later layout");
static_assert(sizeof(HostModDescA) == 256 && offsetof(HostModDescA, version) == 32 &&
                  offsetof(HostModDescA, info) == 40 && offsetof(HostModDescA, categories) == 176 &&
                  offsetof(HostModDescA, options) == 200,
              "description, first layout");
static_assert(sizeof(HostModDescMai) == 280 && offsetof(HostModDescMai, info) == 40 &&
                  offsetof(HostModDescMai, categories) == 200 && offsetof(HostModDescMai, options) == 224,
              "description, later layout");

struct HostModDataProvider {
  const void* vtable;
  void* modrep;
  void* allocation;  // what the constructor's allocation gave
  void* modDescs;
  std::vector<int>* activemods;
  int kindField;  // offset 40: read by the class's small method
  int laterLayout;
  char rest[64];
  int lastGoodId;
  int end;
};
static_assert(sizeof(HostModDataProvider) == 120 && offsetof(HostModDataProvider, modDescs) == 24 &&
                  offsetof(HostModDataProvider, activemods) == 32 && offsetof(HostModDataProvider, kindField) == 40 &&
                  offsetof(HostModDataProvider, lastGoodId) == 112,
              "mod-selection model");

// ---- sites (sites_game.S) ------------------------------------------------------------

using CGameSite = void* (*)(void*, void*, HostModList*, HostConfigDict*, std::string*, std::string*, bool, int,
                            std::string*, void*);
using CGameMaiSite = void* (*)(void*, void*, HostModList*, HostConfigDict*, HostGameMap*, std::string*,
                               std::string*, bool, int, std::string*, void*);
using DestructorSite = void* (*)(void* game, void* inner);

extern "C" {
void host_provider_ctor1(void* model, void* repository);
void host_provider_ctor2(void* model, void* repository);
void* host_GetUserProfile();
}
void* hostModRepository();

namespace {

// ---- what the constructor received --------------------------------------------------

struct Received {
  int generation = 0;
  void* self = nullptr;
  void* profile = nullptr;
  const void* mods = nullptr;
  HostModList modsValue;
  const void* config = nullptr;
  HostConfigDict configValue;
  const void* map = nullptr;
  const void* str[3] = {};
  std::string strValue[3];
  bool bool1 = false;
  int int2 = 0;
  void* progress = nullptr;
};

struct GameState {
  std::mutex mutex;
  Received received;
  Received passed;  // what the host passed, for comparison
  std::deque<HostGame*> live;
  void* innerGot = nullptr;
  bool failNext = false;
  bool destroyPreviousNext = false;
  std::string loadSite, newSite, destructorSite;
  std::map<uintptr_t, int> openModels;  // model -> layout (1 later)
  struct Pending {
    HostModList mods;
    std::vector<int> active;
    int lastGood = 0;
    bool noOrders = false;
    bool fail = false;
  } pending;
};

GameState& game() {
  static GameState* s = new GameState;  // lives until the process ends
  return *s;
}

bool laterGeneration(int build) { return build >= 28962; }

std::string firstLive(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (!siteKnockedOut(n)) return n;
  return *names.begin();
}

void chooseSites() {
  GameState& s = game();
  int build = hostBuildNumber();
  if (build > 33171) {
    s.loadSite = firstLive({"CGameSummer_LoadGame", "CGameMai_LoadGame"});
    s.newSite = firstLive({"CGameSummer_NewGame", "CGameSummer_NewGame33444"});
    s.destructorSite =
        firstLive({"CGameSummer_Destructor", "CGameSummer_Destructor33444", "CGameSummer_Destructor33872"});
  } else if (build >= 28962) {
    s.loadSite = "CGameMai_LoadGame";
    s.newSite = "CGameMai_NewGame";
    s.destructorSite = "CGameVulkan_Destructor";
  } else {
    s.loadSite = "CGame_LoadGame";
    s.newSite = "CGame_NewGame";
    s.destructorSite = "CGame_Destructor";
  }
}

void* siteEntry(const std::string& name) {
  const HostSite* site = findSite(name);
  if (!site || !site->entry) {
    fprintf(stderr, "testhost: no site %s\n", name.c_str());
    hostQuickExit(1);
  }
  return site->entry;
}

void record(Received& r, int generation, void* self, void* profile, const HostModList& mods,
            const HostConfigDict& config, const HostGameMap* map, const std::string& s1, const std::string& s2,
            bool b, int i, const std::string& s3, void* progress) {
  r.generation = generation;
  r.self = self;
  r.profile = profile;
  r.mods = &mods;
  r.modsValue = mods;
  r.config = &config;
  r.configValue = config;
  r.map = map;
  r.str[0] = &s1;
  r.str[1] = &s2;
  r.str[2] = &s3;
  r.strValue[0] = s1;
  r.strValue[1] = s2;
  r.strValue[2] = s3;
  r.bool1 = b;
  r.int2 = i;
  r.progress = progress;
}

// Takes the oldest or the newest live game object out; null when none is.
HostGame* takeLive(bool newest) {
  GameState& s = game();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.live.empty()) return nullptr;
  HostGame* g = newest ? s.live.back() : s.live.front();
  if (newest)
    s.live.pop_back();
  else
    s.live.pop_front();
  s.innerGot = nullptr;
  return g;
}

// Destroys g through the destructor site on the calling thread; what the
// inner call returned.
void* destroyThroughSite(HostGame* g) {
  auto site = reinterpret_cast<DestructorSite>(siteEntry(game().destructorSite));
  return site(g, g->body + 0x40);
}

void* constructBody(void* self) {
  GameState& s = game();
  bool fail, destroyPrevious;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    fail = s.failNext;
    s.failNext = false;
    destroyPrevious = s.destroyPreviousNext;
    s.destroyPreviousNext = false;
  }
  if (destroyPrevious) {
    if (HostGame* previous = takeLive(false)) {
      destroyThroughSite(previous);
      delete previous;
    }
  }
  if (fail) throw std::runtime_error("the save game could not be read");
  memset(static_cast<HostGame*>(self)->body, 0x11, sizeof(HostGame::body));
  return self;
}

}  // namespace

// ---- the host constructors (by value, as the game declares them) --------------------

__attribute__((noinline, used)) void* hostCGameCtor(void* self, void* profile, HostModList mods,
                                                    HostConfigDict config, std::string s1, std::string s2, bool b,
                                                    int i, std::string s3, void* progress) asm("host_CGame_ctor");
void* hostCGameCtor(void* self, void* profile, HostModList mods, HostConfigDict config, std::string s1,
                    std::string s2, bool b, int i, std::string s3, void* progress) {
  {
    std::lock_guard<std::mutex> lock(game().mutex);
    record(game().received, 1, self, profile, mods, config, nullptr, s1, s2, b, i, s3, progress);
  }
  return constructBody(self);
}

__attribute__((noinline, used)) void* hostCGameMaiCtor(void* self, void* profile, HostModList mods,
                                                       HostConfigDict config, HostGameMap* map, std::string s1,
                                                       std::string s2, bool b, int i, std::string s3,
                                                       void* progress) asm("host_CGameMai_ctor");
void* hostCGameMaiCtor(void* self, void* profile, HostModList mods, HostConfigDict config, HostGameMap* map,
                       std::string s1, std::string s2, bool b, int i, std::string s3, void* progress) {
  {
    std::lock_guard<std::mutex> lock(game().mutex);
    record(game().received, 2, self, profile, mods, config, map, s1, s2, b, i, s3, progress);
  }
  return constructBody(self);
}

extern "C" __attribute__((noinline, used)) void* host_CGame_inner_destroy(void* inner) {
  std::lock_guard<std::mutex> lock(game().mutex);
  game().innerGot = inner;
  return inner;
}

// ---- the mod-selection model's functions --------------------------------------------------

extern "C" {
__attribute__((noinline, used)) void* host_provider_alloc(size_t size) {
  GameState& s = game();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.pending.fail) {
      s.pending.fail = false;
      throw std::runtime_error("the mod screen could not be built");
    }
  }
  return malloc(size);
}

__attribute__((noinline, used)) void host_provider_finish(HostModDataProvider* p, void* allocation) {
  GameState& s = game();
  std::lock_guard<std::mutex> lock(s.mutex);
  const GameState::Pending& want = s.pending;
  p->allocation = allocation;
  p->kindField = 2;
  p->laterLayout = laterGeneration(hostBuildNumber());
  memset(p->rest, 0x3C, sizeof p->rest);
  auto fill = [&](auto* descs) {
    for (const auto& m : want.mods) {
      descs->emplace_back();
      auto& d = descs->back();
      d.name = m.first;
      d.version = m.second;
      d.info.name = m.first;
      d.info.name.insert(0, "The mod ");
      d.info.description = "A mod of the stand-in host, long enough to live on the heap";
      d.info.tags = {"tag1", "tag2"};
      d.info.authors = {{"An Author With A Long Name", "author"}};
      d.categories = {{"category", "Category"}};
      d.options["setting"] = {{"key", "value"}};
    }
  };
  if (p->laterLayout) {
    auto* descs = new std::vector<HostModDescMai>;
    fill(descs);
    p->modDescs = descs;
  } else {
    auto* descs = new std::vector<HostModDescA>;
    fill(descs);
    p->modDescs = descs;
  }
  p->activemods = want.noOrders ? nullptr : new std::vector<int>(want.active);
  p->lastGoodId = want.lastGood;
  s.openModels[reinterpret_cast<uintptr_t>(p)] = p->laterLayout;
}

__attribute__((noinline, used)) void* host_provider_D1(HostModDataProvider* p) {
  if (p->laterLayout)
    delete static_cast<std::vector<HostModDescMai>*>(p->modDescs);
  else
    delete static_cast<std::vector<HostModDescA>*>(p->modDescs);
  delete p->activemods;
  free(p->allocation);
  std::lock_guard<std::mutex> lock(game().mutex);
  game().openModels.erase(reinterpret_cast<uintptr_t>(p));
  return p;
}

__attribute__((noinline, used)) void* host_provider_D0(HostModDataProvider* p) {
  host_provider_D1(p);
  ::operator delete(p);
  return nullptr;
}
}

namespace {

// ---- scenario controls -----------------------------------------------------------------

HostModList readMods(lua_State* L, int table, const char* field) {
  HostModList mods;
  lua_getfield(L, table, field);
  if (lua_istable(L, -1)) {
    for (int i = 1;; i++) {
      lua_rawgeti(L, -1, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        break;
      }
      luaL_argcheck(L, lua_istable(L, -1), 1, "mods: {name, version} pairs");
      lua_rawgeti(L, -1, 1);
      lua_rawgeti(L, -2, 2);
      mods.emplace_back(luaL_checkstring(L, -2), int(luaL_checkinteger(L, -1)));
      lua_pop(L, 3);
    }
  }
  lua_pop(L, 1);
  return mods;
}

// Runs f on a thread of its own (the host's game thread) and waits for it.
// An exception there comes back as its message.
template <typename F>
std::string onGameThread(F f) {
  std::string error;
  std::thread t([&] {
    try {
      f();
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  t.join();
  return error;
}

int constructGame(lua_State* L, bool newGame) {
  luaL_checktype(L, 1, LUA_TTABLE);
  GameState& s = game();
  HostModList mods = readMods(L, 1, "mods");
  lua_getfield(L, 1, "fail");
  bool fail = lua_toboolean(L, -1);
  lua_getfield(L, 1, "destroy_previous");
  bool destroyPrevious = lua_toboolean(L, -1);
  lua_pop(L, 2);
  chooseSites();
  void* entry = siteEntry(newGame ? s.newSite : s.loadSite);
  const bool later = laterGeneration(hostBuildNumber());
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.failNext = fail;
    s.destroyPreviousNext = destroyPrevious;
  }
  HostGame* g = new HostGame;
  std::string error = onGameThread([&] {
    HostConfigDict config = {{"difficulty", "hard"}, {"climate", "temperate, with a long value"}};
    HostGameMap map = {{"seed", "42"}};
    std::string s1 = newGame ? "new-game-map" : "/saves/the save game with a long name.sav";
    std::string s2 = "second text";
    std::string s3 = "third text, long enough to live on the heap";
    HostProgressMonitor progress;
    void* profile = host_GetUserProfile();
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      record(s.passed, later ? 2 : 1, g, profile, mods, config, later ? &map : nullptr, s1, s2, true, 77, s3,
             &progress);
    }
    void* result;
    if (later)
      result = reinterpret_cast<CGameMaiSite>(entry)(g, profile, &mods, &config, &map, &s1, &s2, true, 77, &s3,
                                                     &progress);
    else
      result = reinterpret_cast<CGameSite>(entry)(g, profile, &mods, &config, &s1, &s2, true, 77, &s3, &progress);
    if (result != g) throw std::runtime_error("the constructor did not return the game object");
  });
  if (!error.empty()) {
    delete g;
    lua_pushboolean(L, 0);
    lua_pushstring(L, error.c_str());
    return 2;
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live.push_back(g);
  }
  lua_pushboolean(L, 1);
  return 1;
}

int host_load_game(lua_State* L) { return constructGame(L, false); }
int host_new_game(lua_State* L) { return constructGame(L, true); }

int host_destroy_game(lua_State* L) {
  static const char* const which[] = {"oldest", "newest", nullptr};
  const bool newest = luaL_checkoption(L, 1, "oldest", which) == 1;
  GameState& s = game();
  HostGame* g = takeLive(newest);
  if (!g) return luaL_error(L, "no game object to destroy");
  chooseSites();
  void* inner = g->body + 0x40;
  void* result = nullptr;
  std::string error = onGameThread([&] { result = destroyThroughSite(g); });
  delete g;
  if (!error.empty()) return luaL_error(L, "%s", error.c_str());
  std::lock_guard<std::mutex> lock(s.mutex);
  lua_pushboolean(L, s.innerGot == inner && result == inner);
  return 1;
}

void pushMods(lua_State* L, const HostModList& mods) {
  lua_createtable(L, int(mods.size()), 0);
  for (size_t i = 0; i < mods.size(); i++) {
    lua_createtable(L, 2, 0);
    lua_pushstring(L, mods[i].first.c_str());
    lua_rawseti(L, -2, 1);
    lua_pushinteger(L, mods[i].second);
    lua_rawseti(L, -2, 2);
    lua_rawseti(L, -2, int(i) + 1);
  }
}

int host_game_args(lua_State* L) {
  GameState& s = game();
  std::lock_guard<std::mutex> lock(s.mutex);
  const Received& r = s.received;
  const Received& p = s.passed;
  if (!r.generation) return 0;
  lua_createtable(L, 0, 12);
  lua_pushinteger(L, r.generation);
  lua_setfield(L, -2, "generation");
  pushMods(L, r.modsValue);
  lua_setfield(L, -2, "mods");
  lua_createtable(L, 0, 0);
  for (const auto& c : r.configValue) {
    lua_pushstring(L, c.second.c_str());
    lua_setfield(L, -2, c.first.c_str());
  }
  lua_setfield(L, -2, "config");
  for (int k = 0; k < 3; k++) {
    lua_pushstring(L, r.strValue[k].c_str());
    lua_setfield(L, -2, k == 0 ? "str1" : k == 1 ? "str2" : "str3");
  }
  lua_pushboolean(L, r.bool1);
  lua_setfield(L, -2, "bool1");
  lua_pushinteger(L, r.int2);
  lua_setfield(L, -2, "int2");
  // The arguments that are the very objects the host passed.
  std::string same;
  auto note = [&](const char* name, bool equal) {
    if (!equal) return;
    if (!same.empty()) same += " ";
    same += name;
  };
  note("this", r.self == p.self);
  note("profile", r.profile == p.profile);
  note("mods", r.mods == p.mods);
  note("config", r.config == p.config);
  if (r.generation == 2) note("map", r.map == p.map);
  note("str1", r.str[0] == p.str[0]);
  note("str2", r.str[1] == p.str[1]);
  note("str3", r.str[2] == p.str[2]);
  note("progress", r.progress == p.progress);
  lua_pushstring(L, same.c_str());
  lua_setfield(L, -2, "same");
  return 1;
}

int host_game_sites(lua_State* L) {
  chooseSites();
  GameState& s = game();
  lua_createtable(L, 0, 3);
  lua_pushstring(L, s.loadSite.c_str());
  lua_setfield(L, -2, "load");
  lua_pushstring(L, s.newSite.c_str());
  lua_setfield(L, -2, "new");
  lua_pushstring(L, s.destructorSite.c_str());
  lua_setfield(L, -2, "destructor");
  return 1;
}

int host_live_games(lua_State* L) {
  std::lock_guard<std::mutex> lock(game().mutex);
  lua_pushinteger(L, lua_Integer(game().live.size()));
  return 1;
}

HostModDataProvider* checkModel(lua_State* L, int idx) {
  uintptr_t id = uintptr_t(luaL_checknumber(L, idx));
  std::lock_guard<std::mutex> lock(game().mutex);
  if (!game().openModels.count(id)) luaL_argerror(L, idx, "no such mod-selection model");
  return reinterpret_cast<HostModDataProvider*>(id);
}

int host_open_mod_screen(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  GameState::Pending want;
  want.mods = readMods(L, 1, "mods");
  lua_getfield(L, 1, "active");
  if (lua_istable(L, -1)) {
    for (int i = 1; i <= int(want.mods.size()); i++) {
      lua_rawgeti(L, -1, i);
      want.active.push_back(lua_isnil(L, -1) ? -1 : int(lua_tointeger(L, -1)));
      lua_pop(L, 1);
    }
  } else {
    want.active.assign(want.mods.size(), -1);
  }
  lua_pop(L, 1);
  lua_getfield(L, 1, "lastgood");
  want.lastGood = lua_isnil(L, -1) ? int(want.mods.size()) : int(lua_tointeger(L, -1));
  lua_getfield(L, 1, "ctor");
  int ctor = lua_isnil(L, -1) ? 1 : int(lua_tointeger(L, -1));
  lua_getfield(L, 1, "no_orders");
  want.noOrders = lua_toboolean(L, -1);
  lua_getfield(L, 1, "fail");
  want.fail = lua_toboolean(L, -1);
  lua_pop(L, 4);
  {
    std::lock_guard<std::mutex> lock(game().mutex);
    game().pending = want;
  }
  // Memory as the allocator leaves it: nothing the constructor does not set may be relied on.
  auto* p = static_cast<HostModDataProvider*>(::operator new(sizeof(HostModDataProvider)));
  memset(static_cast<void*>(p), 0xEE, sizeof *p);
  // A constructor that throws: the object's memory goes back as a
  // new-expression gives it back, without the destructor (so without the
  // module's destructor hook), written over as its next owner would.
  std::string error;
  try {
    (ctor == 2 ? host_provider_ctor2 : host_provider_ctor1)(p, hostModRepository());
  } catch (const std::exception& e) {
    error = e.what();
  }
  if (!error.empty()) {
    memset(static_cast<void*>(p), 0xEE, sizeof *p);
    ::operator delete(p);
    lua_pushboolean(L, 0);
    lua_pushstring(L, error.c_str());
    return 2;
  }
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(p)));
  return 1;
}

int host_close_mod_screen(lua_State* L) {
  HostModDataProvider* p = checkModel(L, 1);
  int slot = int(luaL_optinteger(L, 2, 1));
  luaL_argcheck(L, slot == 0 || slot == 1, 2, "slot 0 or 1");
  auto vtable = static_cast<void* (*const*)(void*)>(p->vtable);
  vtable[slot](p);
  if (slot == 0) ::operator delete(p);
  return 0;
}

int host_rebuild_mod_screen(lua_State* L) {
  HostModDataProvider* p = checkModel(L, 1);
  luaL_checktype(L, 2, LUA_TTABLE);
  GameState::Pending want;
  want.mods = readMods(L, 2, "mods");
  want.active.assign(want.mods.size(), -1);
  want.lastGood = int(want.mods.size());
  host_provider_D1(p);
  {
    std::lock_guard<std::mutex> lock(game().mutex);
    game().pending = want;
  }
  host_provider_ctor1(p, hostModRepository());
  return 0;
}

int host_mod_click(lua_State* L) {
  HostModDataProvider* p = checkModel(L, 1);
  int index = int(luaL_checkinteger(L, 2)) - 1;
  if (!p->activemods || index < 0 || index >= int(p->activemods->size())) return luaL_argerror(L, 2, "no such mod");
  std::vector<int>& orders = *p->activemods;
  if (orders[index] == -1) {
    orders[index] = int(std::count_if(orders.begin(), orders.end(), [](int o) { return o >= 0; }));
  } else {
    int gone = orders[index];
    orders[index] = -1;
    for (int& o : orders)
      if (o > gone) o--;
  }
  return 0;
}

int host_mod_orders(lua_State* L) {
  HostModDataProvider* p = checkModel(L, 1);
  if (!p->activemods) return 0;
  lua_createtable(L, int(p->activemods->size()), 0);
  for (size_t i = 0; i < p->activemods->size(); i++) {
    lua_pushinteger(L, (*p->activemods)[i]);
    lua_rawseti(L, -2, int(i) + 1);
  }
  return 1;
}

const luaL_Reg kGameFunctions[] = {
    {"load_game", host_load_game},
    {"new_game", host_new_game},
    {"destroy_game", host_destroy_game},
    {"game_args", host_game_args},
    {"game_sites", host_game_sites},
    {"live_games", host_live_games},
    {"open_mod_screen", host_open_mod_screen},
    {"close_mod_screen", host_close_mod_screen},
    {"rebuild_mod_screen", host_rebuild_mod_screen},
    {"mod_click", host_mod_click},
    {"mod_orders", host_mod_orders},
    {nullptr, nullptr},
};

HostExtension gameExtension(kGameFunctions);

}  // namespace
