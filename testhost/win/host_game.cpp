// The Windows stand-in host's game object, mod-selection screens, mod
// repository, URL opener and workshop client, all in the Windows game's
// layouts (msvc.h) and calling conventions: by-value objects are pointers
// to temporaries that the callee destroys, member functions that return a
// text take `this` first and the result's storage second. The sites are in
// sites_game.S.
//
// Game object: built through the load-game or new-game site of the build's
// generation (the first variant not knocked out, as the module tries them)
// and destroyed through the generation's destructor site.
//
// Host table:
//   host.load_game{mods = {{name, version}, ...}, fail = bool}, host.new_game{...}
//                                -> true; with fail the constructor throws the
//                                   game's exception (the game's compiler's
//                                   kind), the host catches it: false, message
//   host.destroy_game()          -> true when the inner call got the host's pointer
//   host.game_args()             -> what the last constructor received
//   host.game_sites()            -> {load=, new=, destructor=} site names in use
//   host.redirected(site)        -> whether the module changed the site's call
//   host.open_mod_screen{mods = {...}, active = {...}, lastgood = n, ctor = 1|2|3,
//                        no_orders = bool, while_built = code, fail = bool}
//                                -> model id (ctor 3: the later builds' constructor;
//                                   no_orders: a model without its order vector;
//                                   while_built: code run on another thread, and
//                                   waited for, once the module has seen the
//                                   model and before the constructor fills it),
//                                   and the code's result ("ok" or the error);
//                                   with fail (ctor 1 or 2) the member's
//                                   constructor (the call the module takes
//                                   over) throws the game's exception, the host
//                                   catches it and frees the model without its
//                                   destructor: false, message
//   A model's memory holds stale pointers until its constructor fills it, as
//   the game's allocator hands it out.
//   host.close_mod_screen(id)    -> destroys it through its virtual destructor
//   host.mod_orders(id)          -> its order numbers
//   host.set_mod_orders(id, {...}) the player's clicks: the order numbers
//                                   rewritten in the model's own vector
//   host.model_check(id)         -> "ok" when its table, repository and member
//                                   constructor call are as the host made them
//   host.moddir_calls()          -> the repository's folder lookups: {variant, self, name, version}
//   host.url_opens()             -> the profile's URL opener calls: {profile, url}
//   host.workshop{items = {{id=, state=, folder=, size=, time=, info=bool}},
//                 connected = bool, fill = bool}
//   host.workshop_sizes()        -> the folder sizes the client was given
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"
#include "msvc.h"

// ---- the game's objects ------------------------------------------------------------

namespace {

struct ModEntry {  // std::pair<std::string, int>
  MsvcString name;
  int version;
};
struct ConfigEntry {  // std::pair<std::string, std::string>
  MsvcString key, value;
};
static_assert(sizeof(ModEntry) == 40 && sizeof(ConfigEntry) == 64, "pairs");

template <class T>
void vectorInit(MsvcVector<T>* v, size_t n) {
  v->first = static_cast<T*>(msvcAllocate(n * sizeof(T)));
  v->last = v->first + n;
  v->end = v->first + n;
}
template <class T>
void vectorFree(MsvcVector<T>* v) {
  msvcDeallocate(v->first, static_cast<size_t>(v->end - v->first) * sizeof(T));
  v->first = v->last = v->end = nullptr;
}

// The game object: its destructors read and write up to 0x600.
struct Game {
  uint64_t marker;
  char body[0x600];
};

// The repository, as far as the module mirrors it: four texts and a list.
struct Repository {
  MsvcString modPath, dlcPath, stagingPath, modLocalPath;
  void* listHead;
  uint64_t listSize;
};
static_assert(sizeof(Repository) == 144, "repository");

// A description of the later builds: 288 bytes (the hash map is 64).
struct Author {
  MsvcString name, role;
};
struct Category {
  MsvcString key, name;
};
struct Info {
  int minorVersion, severityAdd, severityRemove, gap;
  MsvcString name, description;
  MsvcVector<MsvcString> tags;
  MsvcVector<Author> authors;
  void *params, *params_b, *params_c;
  bool visible;
};
struct HashMap {  // empty: its list's sentinel, its buckets
  float maxLoad;
  void* head;
  uint64_t size;
  void* buckets[3];
  uint64_t mask, bucketCount;
};
// Earlier builds' info ends after the authors and the visible flag.
struct InfoA {
  int minorVersion, severityAdd, severityRemove, gap;
  MsvcString name, description;
  MsvcVector<MsvcString> tags;
  MsvcVector<Author> authors;
  bool visible;
};
struct DescMai {
  MsvcString name;
  int version, gap;
  Info info;
  MsvcVector<Category> categories;
  HashMap options;
};
struct DescA {
  MsvcString name;
  int version, gap;
  InfoA info;
  MsvcVector<Category> categories;
  HashMap options;
};
static_assert(sizeof(HashMap) == 64 && sizeof(Info) == 160 && sizeof(InfoA) == 136, "info");
static_assert(sizeof(DescMai) == 288 && offsetof(DescMai, categories) == 200 && offsetof(DescMai, options) == 224,
              "later description");
static_assert(sizeof(DescA) == 264 && offsetof(DescA, categories) == 176 && offsetof(DescA, options) == 200,
              "earlier description");

struct Model {
  const void* vtable;
  void* modrep;
  void* field16;
  void* modDescs;
  MsvcVector<int>* activemods;
  int kind;  // 40
  int laterLayout;
  char rest[64];
  int lastGoodId;  // 112
  int end;
  char gap[32];
  uint64_t member152[4];  // made by the constructors' inner call
  uint64_t member184[2];  // undone by the destructor's inner call
  void* allocation;
  int ctor;  // which constructor built it
};
static_assert(offsetof(Model, lastGoodId) == 112 && offsetof(Model, member152) == 152 &&
                  offsetof(Model, member184) == 184,
              "model");

constexpr uint64_t kMemberMade = 0x4d454d4245524f4bull;

}  // namespace

extern "C" {
[[noreturn]] void host_msvc_throw_text(const char* text);
int luai_msvc_try(lua_State* L, void (*f)(lua_State*, void*), void* ud);
void host_wmodel_ctor1(Model*, void*);
void host_wmodel_ctor2(Model*, void*);
void host_wmodel_ctor_summer(Model*, void*);
void* host_wmodel_dtor(Model*, unsigned flags);
extern const void* host_wmodel_vtable[];
extern uint64_t host_steam_ugc_context[2];
void* host_wsite_workshop();
void* host_get_user_profile();
void host_wsite_CGame_LoadGame();
void host_wsite_CGame_NewGame();
void host_wsite_CGame_Destructor();
void host_wsite_CGameMai_LoadGame();
void host_wsite_CGameMai_NewGame();
void host_wsite_CGameVulkan_Destructor();
void host_wsite_CGameSummer_LoadGame();
void host_wsite_CGameSummer_LoadGame33262();
void host_wsite_CGameSummer_LoadGame33444();
void host_wsite_CGameSummer_NewGame();
void host_wsite_CGameSummer_NewGame33444();
void host_wsite_CGameSummer_Destructor();
void host_wsite_CGameSummer_Destructor33872();
}

namespace {

// ---- state ----------------------------------------------------------------------------

struct Received {
  int generation = 0;
  std::string same;  // which arguments were the very objects passed
  std::vector<std::pair<std::string, int>> mods;
  std::string s3;
  bool b = false;
  int i = 0;
};

struct Passed {
  void *self, *profile, *mods, *config, *map, *s1, *s2, *s3, *progress;
};

struct State {
  std::string loadSite, newSite, destructorSite;
  std::vector<Game*> live;
  Passed passed{};
  Received received;
  void* innerGot = nullptr;
  Repository repository{};
  // models: id -> object
  std::map<int, Model*> models;
  int nextModel = 1;
  struct Pending {
    std::vector<std::pair<std::string, int>> mods;
    std::vector<int> active;
    int lastGood = 0;
    bool noOrders = false;
    bool fail = false;
    std::string whileBuilt, cpath, builtResult;
  } pending;
  bool failNext = false;
  void* memberDestroyed = nullptr;
  struct DirCall {
    std::string variant;
    void* self;
    std::string name;
    int version;
  };
  std::vector<DirCall> dirCalls;
  std::vector<std::pair<void*, std::string>> urls;
  // workshop
  struct Item {
    uint64_t id;
    uint32_t state;
    std::string folder;
    uint64_t size;
    uint32_t time;
    bool info;
  };
  std::vector<Item> items;
  bool connected = true;
  bool fill = false;
  std::vector<uint32_t> folderSizes;
} g;

bool laterGeneration() { return hostBuildNumber() >= 28962; }

std::string firstLive(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (!siteKnockedOut(n)) return n;
  return *names.begin();
}

void chooseSites() {
  const int build = hostBuildNumber();
  if (build > 33171) {
    g.loadSite = firstLive({"CGameSummer_LoadGame", "CGameSummer_LoadGame33262", "CGameSummer_LoadGame33444"});
    g.newSite = firstLive({"CGameSummer_NewGame", "CGameSummer_NewGame33444"});
    g.destructorSite = firstLive({"CGameSummer_Destructor", "CGameSummer_Destructor33872"});
  } else if (build >= 28962) {
    g.loadSite = "CGameMai_LoadGame";
    g.newSite = "CGameMai_NewGame";
    g.destructorSite = "CGameVulkan_Destructor";
  } else {
    g.loadSite = "CGame_LoadGame";
    g.newSite = "CGame_NewGame";
    g.destructorSite = "CGame_Destructor";
  }
}

}  // namespace

// ---- the game's functions --------------------------------------------------------------

extern "C" {

// The constructors destroy their by-value arguments, as the game's do.
static void* constructGame(int generation, void* self, void* profile, MsvcVector<ModEntry>* mods,
                           MsvcVector<ConfigEntry>* config, void* map, MsvcString* s1, MsvcString* s2, bool b,
                           int i, MsvcString* s3, void* progress) {
  Received r;
  r.generation = generation;
  const Passed& p = g.passed;
  auto same = [&](const char* name, const void* got, const void* want) {
    if (got == want) r.same += (r.same.empty() ? "" : " ") + std::string(name);
  };
  same("this", self, p.self);
  same("profile", profile, p.profile);
  same("mods", mods, p.mods);
  same("config", config, p.config);
  if (generation == 2) same("map", map, p.map);
  same("str1", s1, p.s1);
  same("str2", s2, p.s2);
  same("str3", s3, p.s3);
  same("progress", progress, p.progress);
  for (ModEntry* e = mods->first; e != mods->last; ++e) {
    r.mods.emplace_back(msvcStringRead(&e->name), e->version);
    msvcStringFree(&e->name);
  }
  vectorFree(mods);
  for (ConfigEntry* e = config->first; e != config->last; ++e) {
    msvcStringFree(&e->key);
    msvcStringFree(&e->value);
  }
  vectorFree(config);
  r.s3 = msvcStringRead(s3);
  msvcStringFree(s1);
  msvcStringFree(s2);
  msvcStringFree(s3);
  r.b = b;
  r.i = i;
  g.received = r;
  static_cast<Game*>(self)->marker = 0x47414d45;
  return self;
}

constexpr const char* kUnreadableSave = "the save game could not be read";

// A failing constructor destroys its by-value arguments and throws, as the
// game's does; nothing of this frame needs destroying when it goes.
static void failIfAsked(MsvcVector<ModEntry>* mods, MsvcVector<ConfigEntry>* config, MsvcString* s1, MsvcString* s2,
                        MsvcString* s3) {
  if (!g.failNext) return;
  g.failNext = false;
  for (ModEntry* e = mods->first; e != mods->last; ++e) msvcStringFree(&e->name);
  vectorFree(mods);
  for (ConfigEntry* e = config->first; e != config->last; ++e) {
    msvcStringFree(&e->key);
    msvcStringFree(&e->value);
  }
  vectorFree(config);
  msvcStringFree(s1);
  msvcStringFree(s2);
  msvcStringFree(s3);
  host_msvc_throw_text(kUnreadableSave);
}

void* host_win_CGame_ctor(void* self, void* profile, MsvcVector<ModEntry>* mods, MsvcVector<ConfigEntry>* config,
                          MsvcString* s1, MsvcString* s2, bool b, int i, MsvcString* s3, void* progress) {
  failIfAsked(mods, config, s1, s2, s3);
  return constructGame(1, self, profile, mods, config, nullptr, s1, s2, b, i, s3, progress);
}

void* host_win_CGameMai_ctor(void* self, void* profile, MsvcVector<ModEntry>* mods, MsvcVector<ConfigEntry>* config,
                             void* map, MsvcString* s1, MsvcString* s2, bool b, int i, MsvcString* s3,
                             void* progress) {
  failIfAsked(mods, config, s1, s2, s3);
  return constructGame(2, self, profile, mods, config, map, s1, s2, b, i, s3, progress);
}

void* host_win_game_inner(void* inner) {
  g.innerGot = inner;
  return inner;
}

// ModRep::GetModDir(std::string name, int version): this, result, name's copy, version.
static MsvcString* modDir(const char* variant, Repository* self, MsvcString* result, MsvcString* name, int version) {
  const std::string n = msvcStringRead(name);
  g.dirCalls.push_back({variant, self, n, version});
  std::string folder = msvcStringRead(&self->modPath) + "\\" + n;
  if (version >= 0) folder += "_" + std::to_string(version);
  msvcStringInit(result, folder);
  msvcStringFree(name);
  return result;
}
MsvcString* host_win_modrep_getmoddir(Repository* self, MsvcString* result, MsvcString* name, int version) {
  return modDir("first", self, result, name, version);
}
MsvcString* host_win_modrep_getmoddir_summer(Repository* self, MsvcString* result, MsvcString* name, int version) {
  return modDir("summer", self, result, name, version);
}

// The platform object's URL opener (slot at 0xf0), reached by the profile's.
static void openUrl(void* profile, MsvcString* url) { g.urls.emplace_back(profile, msvcStringRead(url)); }
void* host_win_platform[31] = {};

// ---- the mod-selection model's functions ----------------------------------------------

constexpr const char* kUnbuiltScreen = "the mod screen could not be built";

void* host_wmodel_member_init1(uint64_t* member, void*, void*) {
  if (g.pending.fail) host_msvc_throw_text(kUnbuiltScreen);
  member[0] = kMemberMade;
  return member;
}
void* host_wmodel_member_init2(uint64_t* member, void*, void*) {
  if (g.pending.fail) host_msvc_throw_text(kUnbuiltScreen);
  member[0] = kMemberMade;
  return member;
}
void* host_wmodel_member_destroy(uint64_t* member) {
  g.memberDestroyed = member;
  member[0] = 0;
  return member;
}
void* host_wmodel_alloc(size_t size) { return msvcAllocate(size); }

extern "C++" {
template <class Desc>
static MsvcVector<Desc>* makeDescriptions() {
  auto* v = static_cast<MsvcVector<Desc>*>(msvcAllocate(sizeof(MsvcVector<Desc>)));
  vectorInit(v, g.pending.mods.size());
  for (size_t k = 0; k < g.pending.mods.size(); ++k) {
    Desc& d = v->first[k];
    memset(&d, 0, sizeof d);
    msvcStringInit(&d.name, g.pending.mods[k].first);
    d.version = g.pending.mods[k].second;
    msvcStringInit(&d.info.name, "The mod " + g.pending.mods[k].first);
    msvcStringInit(&d.info.description, "A mod of the stand-in host, long enough to live on the heap");
    d.info.visible = true;
    d.options.maxLoad = 1.0f;
  }
  return v;
}
template <class Desc>
static void freeDescriptions(MsvcVector<Desc>* v) {
  for (Desc* d = v->first; d != v->last; ++d) {
    msvcStringFree(&d->name);
    msvcStringFree(&d->info.name);
    msvcStringFree(&d->info.description);
  }
  vectorFree(v);
  msvcDeallocate(v, sizeof *v);
}

}  // extern "C++"

static void fillModel(Model* p) {
  if (!g.pending.whileBuilt.empty())
    g.pending.builtResult = hostRunThread(g.pending.whileBuilt, g.pending.cpath);
  p->kind = 2;
  p->laterLayout = laterGeneration();
  memset(p->rest, 0x3c, sizeof p->rest);
  if (p->laterLayout)
    p->modDescs = makeDescriptions<DescMai>();
  else
    p->modDescs = makeDescriptions<DescA>();
  p->lastGoodId = g.pending.lastGood;
  if (g.pending.noOrders) {
    p->activemods = nullptr;
    return;
  }
  auto* orders = static_cast<MsvcVector<int>*>(msvcAllocate(sizeof(MsvcVector<int>)));
  vectorInit(orders, g.pending.active.size());
  for (size_t k = 0; k < g.pending.active.size(); ++k) orders->first[k] = g.pending.active[k];
  p->activemods = orders;
}

void host_wmodel_finish(Model* p, void* repository) {
  p->vtable = host_wmodel_vtable;
  p->modrep = repository;
  fillModel(p);
}

// The later constructor's own stores of the table and the repository were
// made before this (by the game, or by the module in their place).
void host_wmodel_finish_summer(Model* p, void* allocation) {
  p->allocation = allocation;
  fillModel(p);
}

void host_wmodel_release(Model* p, unsigned flags) {
  if (p->laterLayout)
    freeDescriptions(static_cast<MsvcVector<DescMai>*>(p->modDescs));
  else
    freeDescriptions(static_cast<MsvcVector<DescA>*>(p->modDescs));
  if (p->activemods) {
    vectorFree(p->activemods);
    msvcDeallocate(p->activemods, sizeof(MsvcVector<int>));
  }
  msvcDeallocate(p->allocation, 24);
  if (flags & 1) msvcDeallocate(p, sizeof(Model));
}

// ---- the workshop client -------------------------------------------------------------

struct UGC;
struct UGCTable {
  void* unused[59];
  uint32_t (*GetNumSubscribedItems)(UGC*);
  uint32_t (*GetSubscribedItems)(UGC*, uint64_t*, uint32_t);
  uint32_t (*GetItemState)(UGC*, uint64_t);
  bool (*GetItemInstallInfo)(UGC*, uint64_t, uint64_t*, char*, uint32_t, uint32_t*);
};
struct UGC {
  UGCTable* table;
};

static uint32_t ugcCount(UGC*) { return static_cast<uint32_t>(g.items.size()); }
static uint32_t ugcItems(UGC*, uint64_t* out, uint32_t capacity) {
  uint32_t n = 0;
  for (; n < capacity && n < g.items.size(); ++n) out[n] = g.items[n].id;
  return n;
}
static const State::Item* item(uint64_t id) {
  for (const State::Item& it : g.items)
    if (it.id == id) return &it;
  return nullptr;
}
static uint32_t ugcState(UGC*, uint64_t id) {
  const State::Item* it = item(id);
  return it ? it->state : 0;
}
// Writes the folder as the client does: as much as fits in the size given,
// terminated only when there is room (with fill, the size given is filled).
static bool ugcInstallInfo(UGC*, uint64_t id, uint64_t* size, char* folder, uint32_t folderSize, uint32_t* time) {
  g.folderSizes.push_back(folderSize);
  const State::Item* it = item(id);
  if (!it || !it->info) return false;
  std::string text = it->folder;
  if (g.fill) text.resize(folderSize, 'x');
  const size_t n = text.size() < folderSize ? text.size() : folderSize;
  memcpy(folder, text.data(), n);
  if (n < folderSize) folder[n] = '\0';
  *size = it->size;
  *time = it->time;
  return true;
}

static UGCTable ugcTable = [] {
  UGCTable t{};
  t.GetNumSubscribedItems = ugcCount;
  t.GetSubscribedItems = ugcItems;
  t.GetItemState = ugcState;
  t.GetItemInstallInfo = ugcInstallInfo;
  return t;
}();
static UGC ugcObject{&ugcTable};
static void* ugcContext[2] = {&ugcObject, nullptr};

// SteamInternal_ContextInit: the context whose first word is the interface.
void* host_steam_context_init(void* data) {
  if (data != host_steam_ugc_context || !g.connected) return nullptr;
  return ugcContext;
}

}  // extern "C"

// ---- scenario controls ------------------------------------------------------------------

namespace {

using CGameSite = void* (*)(void*, void*, MsvcVector<ModEntry>*, MsvcVector<ConfigEntry>*, MsvcString*,
                            MsvcString*, bool, int, MsvcString*, void*);
using CGameMaiSite = void* (*)(void*, void*, MsvcVector<ModEntry>*, MsvcVector<ConfigEntry>*, void*, MsvcString*,
                               MsvcString*, bool, int, MsvcString*, void*);
using DestructorSite = void (*)(void* game, void* inner);

// The function whose code holds the named site.
void* siteFunction(const std::string& name) {
  static const std::map<std::string, void (*)()> functions = {
      {"CGame_LoadGame", host_wsite_CGame_LoadGame},
      {"CGame_NewGame", host_wsite_CGame_NewGame},
      {"CGame_Destructor", host_wsite_CGame_Destructor},
      {"CGameMai_LoadGame", host_wsite_CGameMai_LoadGame},
      {"CGameMai_NewGame", host_wsite_CGameMai_NewGame},
      {"CGameVulkan_Destructor", host_wsite_CGameVulkan_Destructor},
      {"CGameSummer_LoadGame", host_wsite_CGameSummer_LoadGame},
      {"CGameSummer_LoadGame33262", host_wsite_CGameSummer_LoadGame33262},
      {"CGameSummer_LoadGame33444", host_wsite_CGameSummer_LoadGame33444},
      {"CGameSummer_NewGame", host_wsite_CGameSummer_NewGame},
      {"CGameSummer_NewGame33444", host_wsite_CGameSummer_NewGame33444},
      {"CGameSummer_Destructor", host_wsite_CGameSummer_Destructor},
      {"CGameSummer_Destructor33872", host_wsite_CGameSummer_Destructor33872},
  };
  auto it = functions.find(name);
  return it == functions.end() ? nullptr : reinterpret_cast<void*>(it->second);
}

// Runs each() with every item of the list in field key of the table at
// index table (a positive index) on top of the stack; each() leaves the
// stack as it found it.
template <typename Each>
void forEachItem(lua_State* L, int table, const char* key, Each each) {
  lua_getfield(L, table, key);
  if (lua_istable(L, -1))
    for (int i = 1;; i++) {
      lua_rawgeti(L, -1, i);
      if (lua_isnil(L, -1)) {
        lua_pop(L, 1);
        break;
      }
      each();
      lua_pop(L, 1);
    }
  lua_pop(L, 1);
}

std::vector<std::pair<std::string, int>> readMods(lua_State* L, int table) {
  std::vector<std::pair<std::string, int>> mods;
  forEachItem(L, table, "mods", [&] {
    luaL_argcheck(L, lua_istable(L, -1), 1, "mods: {name, version} pairs");
    lua_rawgeti(L, -1, 1);
    lua_rawgeti(L, -2, 2);
    mods.emplace_back(luaL_checkstring(L, -2), static_cast<int>(luaL_checkinteger(L, -1)));
    lua_pop(L, 2);
  });
  return mods;
}

// The site's call inside the game's catch(...), as the load code has it: the
// game's exception passes this frame without destroying anything in it.
struct Call {
  void* fn;
  void* result;
};
void callSite(lua_State*, void* ud) {
  auto* c = static_cast<Call*>(ud);
  const Passed& p = g.passed;
  if (laterGeneration())
    c->result = reinterpret_cast<CGameMaiSite>(c->fn)(
        p.self, p.profile, static_cast<MsvcVector<ModEntry>*>(p.mods), static_cast<MsvcVector<ConfigEntry>*>(p.config),
        p.map, static_cast<MsvcString*>(p.s1), static_cast<MsvcString*>(p.s2), true, 77,
        static_cast<MsvcString*>(p.s3), p.progress);
  else
    c->result = reinterpret_cast<CGameSite>(c->fn)(
        p.self, p.profile, static_cast<MsvcVector<ModEntry>*>(p.mods), static_cast<MsvcVector<ConfigEntry>*>(p.config),
        static_cast<MsvcString*>(p.s1), static_cast<MsvcString*>(p.s2), true, 77, static_cast<MsvcString*>(p.s3),
        p.progress);
}

// Builds a game through the named site with fresh temporaries, as the
// game's load and new-game code do.
int construct(lua_State* L, const std::string& site) {
  luaL_checktype(L, 1, LUA_TTABLE);
  auto mods = readMods(L, 1);
  lua_getfield(L, 1, "fail");
  const bool fail = lua_toboolean(L, -1);
  lua_pop(L, 1);
  auto* game = static_cast<Game*>(msvcAllocate(sizeof(Game)));
  memset(game, 0, sizeof *game);
  MsvcVector<ModEntry> modList;
  vectorInit(&modList, mods.size());
  for (size_t k = 0; k < mods.size(); ++k) {
    msvcStringInit(&modList.first[k].name, mods[k].first);
    modList.first[k].version = mods[k].second;
  }
  MsvcVector<ConfigEntry> config;
  vectorInit(&config, 1);
  msvcStringInit(&config.first[0].key, "climate");
  msvcStringInit(&config.first[0].value, "temperate, with a long value");
  MsvcString s1, s2, s3;
  msvcStringInit(&s1, "first");
  msvcStringInit(&s2, "second text, long enough to live on the heap");
  msvcStringInit(&s3, "third text, long enough to live on the heap");
  int map = 0, progress = 0;
  g.passed = {game, host_get_user_profile(), &modList, &config, &map, &s1, &s2, &s3, &progress};
  Call call{siteFunction(site), nullptr};
  if (!call.fn) return luaL_error(L, "no site function for %s", site.c_str());
  g.failNext = fail;
  // The temporaries are the constructor's now: it destroyed them, also when
  // it threw.
  if (luai_msvc_try(L, callSite, &call)) {
    g.failNext = false;
    msvcDeallocate(game, sizeof(Game));
    lua_pushboolean(L, 0);
    lua_pushstring(L, kUnreadableSave);
    return 2;
  }
  void* result = call.result;
  g.live.push_back(game);
  lua_pushboolean(L, result == game && game->marker == 0x47414d45);
  return 1;
}

int host_load_game(lua_State* L) { return construct(L, g.loadSite); }
int host_new_game(lua_State* L) { return construct(L, g.newSite); }

int host_destroy_game(lua_State* L) {
  if (g.live.empty()) return luaL_error(L, "no game to destroy");
  Game* game = g.live.front();
  g.live.erase(g.live.begin());
  void* fn = siteFunction(g.destructorSite);
  void* inner = game->body + 0x100;
  g.innerGot = nullptr;
  reinterpret_cast<DestructorSite>(fn)(game, inner);
  msvcDeallocate(game, sizeof(Game));
  lua_pushboolean(L, g.innerGot == inner);
  return 1;
}

int host_game_args(lua_State* L) {
  const Received& r = g.received;
  lua_createtable(L, 0, 6);
  lua_pushinteger(L, r.generation);
  lua_setfield(L, -2, "generation");
  lua_pushstring(L, r.same.c_str());
  lua_setfield(L, -2, "same");
  lua_createtable(L, static_cast<int>(r.mods.size()), 0);
  for (size_t k = 0; k < r.mods.size(); ++k) {
    lua_createtable(L, 2, 0);
    lua_pushstring(L, r.mods[k].first.c_str());
    lua_rawseti(L, -2, 1);
    lua_pushinteger(L, r.mods[k].second);
    lua_rawseti(L, -2, 2);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
  lua_setfield(L, -2, "mods");
  lua_pushstring(L, r.s3.c_str());
  lua_setfield(L, -2, "str3");
  lua_pushboolean(L, r.b);
  lua_setfield(L, -2, "bool1");
  lua_pushinteger(L, r.i);
  lua_setfield(L, -2, "int2");
  return 1;
}

int host_game_sites(lua_State* L) {
  lua_createtable(L, 0, 3);
  lua_pushstring(L, g.loadSite.c_str());
  lua_setfield(L, -2, "load");
  lua_pushstring(L, g.newSite.c_str());
  lua_setfield(L, -2, "new");
  lua_pushstring(L, g.destructorSite.c_str());
  lua_setfield(L, -2, "destructor");
  return 1;
}

// Whether the module changed the site: a call that no longer goes to the
// host's function, or (the later model constructor) stores that are gone.
int host_redirected(lua_State* L) {
  const SiteRow* s = findSite(luaL_checkstring(L, 1));
  if (!s) return luaL_error(L, "no site %s", lua_tostring(L, 1));
  if (!s->target) {
    lua_pushboolean(L, memcmp(s->pattern - 7, "\x48\x8d\x05", 3) != 0);
    return 1;
  }
  const std::string name = s->name;
  const uint8_t* call;
  if (s->pattern[s->length - 1] == 0xE8)
    call = s->pattern + s->length - 1;  // the pattern ends with the call
  else if (name.find("CGame") == 0)
    call = s->pattern - 5;  // the game's destructors: the call before it
  else
    call = s->pattern + s->length;  // the call right after it
  if (call[0] != 0xE8) return luaL_error(L, "%s: no call at the site", s->name);
  lua_pushboolean(L, branchTarget(call) != s->target);
  return 1;
}

// The model's constructor inside the game's catch(...), as its screen code
// has it.
void buildModel(lua_State*, void* ud) {
  auto* p = static_cast<Model*>(ud);
  if (p->ctor == 1)
    host_wmodel_ctor1(p, &g.repository);
  else if (p->ctor == 2)
    host_wmodel_ctor2(p, &g.repository);
  else
    host_wmodel_ctor_summer(p, &g.repository);
}

int host_open_mod_screen(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  g.pending = {};
  g.pending.mods = readMods(L, 1);
  forEachItem(L, 1, "active", [&] { g.pending.active.push_back(static_cast<int>(lua_tointeger(L, -1))); });
  g.pending.active.resize(g.pending.mods.size(), -1);
  lua_getfield(L, 1, "lastgood");
  g.pending.lastGood =
      static_cast<int>(lua_isnil(L, -1) ? static_cast<lua_Integer>(g.pending.mods.size()) : lua_tointeger(L, -1));
  lua_getfield(L, 1, "ctor");
  const int ctor = lua_isnil(L, -1) ? (hostBuildNumber() >= 33262 ? 3 : 2) : static_cast<int>(lua_tointeger(L, -1));
  lua_getfield(L, 1, "no_orders");
  g.pending.noOrders = lua_toboolean(L, -1);
  lua_getfield(L, 1, "while_built");
  if (!lua_isnil(L, -1)) g.pending.whileBuilt = luaL_checkstring(L, -1);
  lua_getfield(L, 1, "fail");
  g.pending.fail = lua_toboolean(L, -1);
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "cpath");
  if (lua_isstring(L, -1)) g.pending.cpath = lua_tostring(L, -1);
  lua_pop(L, 7);
  if (g.pending.fail && ctor == 3) return luaL_error(L, "fail needs constructor 1 or 2");
  auto* p = static_cast<Model*>(msvcAllocate(sizeof(Model)));
  memset(p, 0, sizeof *p);
  // what the memory held before
  p->lastGoodId = -7;
  const uintptr_t stale = 0x5a5a5a5a5a5a5a5aull;
  p->modDescs = reinterpret_cast<void*>(stale);
  p->activemods = reinterpret_cast<MsvcVector<int>*>(stale);
  p->ctor = ctor;
  if (luai_msvc_try(L, buildModel, p)) {
    // The game's new-expression gives the memory back without the
    // destructor (so without the module's destructor hook), and its next
    // owner writes over it.
    g.pending.fail = false;
    memset(p, 0xee, sizeof *p);
    msvcDeallocate(p, sizeof(Model));
    lua_pushboolean(L, 0);
    lua_pushstring(L, kUnbuiltScreen);
    return 2;
  }
  const int id = g.nextModel++;
  g.models[id] = p;
  lua_pushinteger(L, id);
  if (g.pending.whileBuilt.empty()) return 1;
  lua_pushstring(L, g.pending.builtResult.c_str());
  return 2;
}

Model* model(lua_State* L) {
  auto it = g.models.find(static_cast<int>(luaL_checkinteger(L, 1)));
  if (it == g.models.end()) luaL_error(L, "no mod screen %d", static_cast<int>(lua_tointeger(L, 1)));
  return it->second;
}

int host_close_mod_screen(lua_State* L) {
  Model* p = model(L);
  g.models.erase(static_cast<int>(lua_tointeger(L, 1)));
  g.memberDestroyed = nullptr;
  // through the table, as the game deletes its screens
  const void* slot0 = static_cast<const void* const*>(p->vtable)[0];
  auto dtor = reinterpret_cast<void* (*)(Model*, unsigned)>(const_cast<void*>(slot0));
  void* member = p->member184;
  dtor(p, 1);
  lua_pushboolean(L, g.memberDestroyed == member);
  return 1;
}

int host_mod_orders(lua_State* L) {
  Model* p = model(L);
  if (!p->activemods) return luaL_error(L, "the model has no order numbers");
  lua_newtable(L);
  int k = 1;
  for (int* o = p->activemods->first; o != p->activemods->last; ++o, ++k) {
    lua_pushinteger(L, *o);
    lua_rawseti(L, -2, k);
  }
  return 1;
}

// The player's clicks: the game rewrites the order numbers in place.
int host_set_mod_orders(lua_State* L) {
  Model* p = model(L);
  luaL_checktype(L, 2, LUA_TTABLE);
  if (!p->activemods) return luaL_error(L, "the model has no order numbers");
  const size_t n = static_cast<size_t>(p->activemods->last - p->activemods->first);
  luaL_argcheck(L, lua_rawlen(L, 2) == n, 2, "one order number per description");
  for (size_t k = 0; k < n; ++k) {
    lua_rawgeti(L, 2, static_cast<int>(k + 1));
    p->activemods->first[k] = static_cast<int>(luaL_checkinteger(L, -1));
    lua_pop(L, 1);
  }
  return 0;
}

int host_model_check(lua_State* L) {
  Model* p = model(L);
  std::string problems;
  if (p->vtable != host_wmodel_vtable) problems += " table";
  if (p->modrep != &g.repository) problems += " repository";
  if (p->laterLayout != laterGeneration()) problems += " layout";
  // the earlier constructors' inner call made the member at + 152
  if (p->ctor != 3 && p->member152[0] != kMemberMade) problems += " member";
  lua_pushstring(L, problems.empty() ? "ok" : problems.c_str() + 1);
  return 1;
}

int host_moddir_calls(lua_State* L) {
  lua_createtable(L, static_cast<int>(g.dirCalls.size()), 0);
  for (size_t k = 0; k < g.dirCalls.size(); ++k) {
    const State::DirCall& c = g.dirCalls[k];
    lua_createtable(L, 0, 4);
    lua_pushstring(L, c.variant.c_str());
    lua_setfield(L, -2, "variant");
    lua_pushboolean(L, c.self == &g.repository);
    lua_setfield(L, -2, "repository");
    lua_pushlstring(L, c.name.data(), c.name.size());
    lua_setfield(L, -2, "name");
    lua_pushinteger(L, c.version);
    lua_setfield(L, -2, "version");
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
  return 1;
}

int host_url_opens(lua_State* L) {
  lua_createtable(L, static_cast<int>(g.urls.size()), 0);
  for (size_t k = 0; k < g.urls.size(); ++k) {
    lua_createtable(L, 0, 2);
    lua_pushboolean(L, g.urls[k].first == host_get_user_profile());
    lua_setfield(L, -2, "profile");
    lua_pushstring(L, g.urls[k].second.c_str());
    lua_setfield(L, -2, "url");
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
  return 1;
}

int host_workshop(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  g.items.clear();
  forEachItem(L, 1, "items", [&] {
    State::Item it{};
    lua_getfield(L, -1, "id");
    it.id = static_cast<uint64_t>(lua_tonumber(L, -1));
    lua_getfield(L, -2, "state");
    it.state = static_cast<uint32_t>(lua_tointeger(L, -1));
    lua_getfield(L, -3, "folder");
    it.folder = lua_isstring(L, -1) ? lua_tostring(L, -1) : "";
    lua_getfield(L, -4, "size");
    it.size = static_cast<uint64_t>(lua_tonumber(L, -1));
    lua_getfield(L, -5, "time");
    it.time = static_cast<uint32_t>(lua_tointeger(L, -1));
    lua_getfield(L, -6, "info");
    it.info = lua_isnil(L, -1) || lua_toboolean(L, -1);
    lua_pop(L, 6);
    g.items.push_back(it);
  });
  lua_getfield(L, 1, "connected");
  g.connected = lua_isnil(L, -1) || lua_toboolean(L, -1);
  lua_getfield(L, 1, "fill");
  g.fill = lua_toboolean(L, -1);
  lua_pop(L, 2);
  g.folderSizes.clear();
  return 0;
}

int host_workshop_sizes(lua_State* L) {
  lua_createtable(L, static_cast<int>(g.folderSizes.size()), 0);
  for (size_t k = 0; k < g.folderSizes.size(); ++k) {
    lua_pushinteger(L, g.folderSizes[k]);
    lua_rawseti(L, -2, static_cast<int>(k + 1));
  }
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"load_game", host_load_game},
    {"new_game", host_new_game},
    {"destroy_game", host_destroy_game},
    {"game_args", host_game_args},
    {"game_sites", host_game_sites},
    {"redirected", host_redirected},
    {"open_mod_screen", host_open_mod_screen},
    {"close_mod_screen", host_close_mod_screen},
    {"mod_orders", host_mod_orders},
    {"set_mod_orders", host_set_mod_orders},
    {"model_check", host_model_check},
    {"moddir_calls", host_moddir_calls},
    {"url_opens", host_url_opens},
    {"workshop", host_workshop},
    {"workshop_sizes", host_workshop_sizes},
    {nullptr, nullptr},
};

// Before the module loads: the sites of the build, the repository (and the
// profile's pointer to it, at the build's offset), and the game's start of
// its workshop client.
void prepare() {
  chooseSites();
  msvcStringInit(&g.repository.modPath, "C:\\Games\\Vexmoor 2\\mods");
  msvcStringInit(&g.repository.dlcPath, "C:\\Games\\Vexmoor 2\\dlc");
  msvcStringInit(&g.repository.stagingPath, "C:\\Games\\Vexmoor 2\\staging");
  msvcStringInit(&g.repository.modLocalPath, "C:\\Users\\player\\mods");
  if (auto* profile = static_cast<uint8_t*>(host_get_user_profile())) {
    void* repository = &g.repository;
    memcpy(profile + (hostBuildNumber() >= 28772 ? 232 : 240), &repository, sizeof repository);
  }
  host_win_platform[0xf0 / sizeof(void*)] = reinterpret_cast<void*>(&openUrl);
  if (!siteKnockedOut("Find_UGCContext")) host_wsite_workshop();
}

HostExtension extension(kFunctions, prepare);

}  // namespace
