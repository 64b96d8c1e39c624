// The host's game object. Three call sites are redirected: the constructor
// call in the load-game code (which also gives the constructor), the same
// call in the new-game code, and one call inside the destructor. A
// construction reports the game's mod list and creates the game state; a
// destruction destroys the state and tells the scripts the list is gone.
//
// No script code runs under CGame_mutex: the mod-list reports are queued
// while it is held, and the game state is made (its start script run) and
// the reports sent once it is released; a game destroyed inside the next
// one's constructor has its state unlisted there and closed (its finalizers
// run) once the lock is released too. No hook waits for a state that
// script code may hold (LUAHookScope): the reports go out only if the main
// state is free then, or else from the thread that lets it go; the game
// state is destroyed at once or, when another thread holds it, by that
// thread as it lets it go.
#include "CGame_Hook.h"

#include <initializer_list>
#include <iostream>
#include <vector>

#include "HostBuild.h"
#include "HostExceptionBridge.h"
#include "Records.h"
#include "VXR2/UserProfile.h"
#include "VXR2/VehicleEvents.h"
#include "ZelvixLua.h"
#include "platform.h"

std::mutex CGame_mutex;
CGame_CGamePtr CGame_CGame_OrgPtr = nullptr;
CGame_CGameMaiPtr CGame_CGameMai_OrgPtr = nullptr;
void* (*CGame_Destructor_OrgPtr)(void*) = nullptr;
std::atomic<void*> CGame_CurrentPtr{nullptr};

namespace {
// Game objects constructed through a hook and not yet destroyed. The
// destructor's hooked call does not say which object goes: when the host
// builds the next game before it destroys the previous one, the older
// object's destruction must leave the newer game its state and its list.
std::atomic<int> liveGames{0};

// Counts one destruction; true when no hooked game object is left.
bool lastGameGoes() {
  int live = liveGames.load();
  while (live > 0 && !liveGames.compare_exchange_weak(live, live - 1)) {
  }
  return live <= 1;
}
}  // namespace

// clang-format off
#ifndef _WIN32
FRAGMENT_RECORD(fragCode_CGame_LoadGame_Hook,
  REC_SEARCH("\x0f\xb6\x85\x50\xfc\xff\xff\x83\xf0\x01\x0f\xb6\xc0\x50"),
  REC_STORE(CGame_CGame_OrgPtr),
  REC_HOOK_CALL(CGame_CGame_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGame_NewGame_Hook,
  REC_SEARCH("\x4c\x8d\x85\x60\xff\xff\xff\x48\x89\xd9\x41\x54\x4c\x89\xfa\x6a\x00"),
  REC_HOOK_CALL(CGame_CGame_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGame_Destructor_Hook,
  REC_SEARCH("\x4c\x8b\xb3\xf0\x04\x00\x00\x48\x8b\xab"),
  REC_FROM_FIRST(-5),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameMai_LoadGame_Hook,
  REC_SEARCH("\x0f\xb6\xc0\x50\x48\x8d\x85\x70\xfb\xff\xff\x50"),
  REC_STORE(CGame_CGameMai_OrgPtr),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameMai_NewGame_Hook,
  REC_SEARCH("\x52\x48\x8d\x55\x80\x6a\x00\x52\x4c\x89\xe2"),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameVulkan_Destructor_Hook,
  REC_SEARCH("\x4c\x8b\xbb\x10\x05\x00\x00\x4c\x8b\xa3\x28\x06\x00\x00"),
  REC_FROM_FIRST(-5),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_LoadGame_Hook,
  REC_SEARCH("\x0f\xb6\xc0\x50\x41\x57"),
  REC_STORE(CGame_CGameMai_OrgPtr),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_LoadGame_Hook33444,
  REC_SEARCH("\x0f\xb6\xc0\x50\x48\x8d\x85\x70\xfb\xff\xff\x50"),
  REC_STORE(CGame_CGameMai_OrgPtr),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_NewGame_Hook,
  REC_SEARCH("\x57\x48\x89\xc7\x6a\x00\x41\x54\x48\x89\x8d\x98\xfe\xff\xff\x48\x89\x95\xa0\xfe\xff\xff"),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_NewGame_Hook33444,
  REC_SEARCH("\x57\x48\x89\xc7\x6a\x00\x41\x56\x48\x89\x8d\x90\xfe\xff\xff\x48\x89\x95\x98\xfe\xff\xff"),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_Destructor_Hook,
  REC_SEARCH("\x4c\x8b\xbb\x38\x05\x00\x00\x4c\x8b\xa3\x48\x06\x00\x00\x4c\x3b\xa3\x50\x06\x00\x00"),
  REC_FROM_FIRST(-5),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);
#else
FRAGMENT_RECORD(fragCode_CGame_LoadGame_Hook,
  REC_SEARCH("\x4c\x8b\xcb\x4c\x8b\xc0\x48\x8b\x7d\xb0\x48\x8b\xd7\x49\x8b\xcf\xe8"),
  REC_SKIP(-1),
  REC_STORE(CGame_CGame_OrgPtr),
  REC_HOOK_CALL(CGame_CGame_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGame_NewGame_Hook,
  REC_SEARCH("\x48\x89\x44\x24\x20\x4c\x8d\x4d\x88\x4c\x8d\x45\xa0\x49\x8b\xcc\xe8"),
  REC_SKIP(-1),
  REC_HOOK_CALL(CGame_CGame_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGame_Destructor_Hook,
  REC_SEARCH("\x48\x8b\x87\x88\x05\x00\x00\x48\x89\x44\x24\x30"),
  REC_FROM_FIRST(-5),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameMai_LoadGame_Hook,
  REC_SEARCH("\x4c\x8b\xcb\x4c\x8b\xc0\x48\x8b\x5d\xc0\x48\x8b\xd3\x49\x8b\xcd\xe8"),
  REC_SKIP(-1),
  REC_STORE(CGame_CGameMai_OrgPtr),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameMai_NewGame_Hook,
  REC_SEARCH("\x48\x89\x44\x24\x28\x48\x89\x7c\x24\x20\x4c\x8d\x4d\xa8\x4c\x8d\x45\xc0\x48\x8b\x4c\x24\x68\xe8"),
  REC_SKIP(-1),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameVulkan_Destructor_Hook,
  REC_SEARCH("\x48\x8b\x83\xc8\x05\x00\x00\x48\x89\x44\x24\x50"),
  REC_FROM_FIRST(-5),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_LoadGame_Hook,
  REC_SEARCH("\x4c\x8b\xcb\x4c\x8b\xc0\x48\x8b\x55\xc0\x49\x8b\xcd\xe8"),
  REC_SKIP(-1),
  REC_STORE(CGame_CGameMai_OrgPtr),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_LoadGame_Hook33262,
  REC_SEARCH("\x4c\x8b\xcb\x4c\x8b\xc0\x48\x8b\x55\xc8\x49\x8b\xcc\xe8"),
  REC_SKIP(-1),
  REC_STORE(CGame_CGameMai_OrgPtr),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_LoadGame_Hook33444,
  REC_SEARCH("\x4c\x8b\xcb\x4c\x8b\xc0\x48\x8b\x55\x88\x49\x8b\xcd\xe8"),
  REC_SKIP(-1),
  REC_STORE(CGame_CGameMai_OrgPtr),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_NewGame_Hook,
  REC_SEARCH("\x4c\x8d\x4d\xa8\x4c\x8d\x45\xc0\x49\x8b\xcc\xe8"),
  REC_SKIP(-1),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_NewGame_Hook33444,
  REC_SEARCH("\x4c\x8d\x4d\xa8\x4c\x8d\x45\xc0\x48\x8b\x4d\x90\xe8"),
  REC_SKIP(-1),
  REC_HOOK_CALL(CGame_CGameMai_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_Destructor_Hook,
  REC_SEARCH("\x48\x8b\x83\xf0\x05\x00\x00\x48\x89\x44\x24\x60"),
  REC_FROM_FIRST(-5),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);
#endif

// The later Linux destructor variants and the later Windows one: each build
// carries both hosts' records and runs only its own.
FRAGMENT_RECORD(fragCode_CGameSummer_Destructor_HookLinux33444,
  REC_SEARCH("\x4c\x8b\xbb\x38\x05\x00\x00\x4c\x8b\xa3\x50\x06\x00\x00\x4c\x3b\xa3\x58\x06\x00\x00"),
  REC_FROM_FIRST(-5),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_Destructor_HookLinux33872,
  REC_SEARCH("\x4c\x8b\xbb\x38\x05\x00\x00\x4c\x8b\xa3\x58\x06\x00\x00\x4c\x3b\xa3\x60\x06\x00\x00"),
  REC_FROM_FIRST(-5),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_CGameSummer_Destructor_Win33872,
  REC_SEARCH("\x33\xed\x48\x89\xab\xf8\x05\x00\x00\x48\x8b\x8b\xf0\x05\x00\x00\xe8"),
  REC_SKIP(-1),
  REC_STORE(CGame_Destructor_OrgPtr),
  REC_HOOK_CALL(CGame_Destructor_Hook),
  REC_END);
// clang-format on

namespace {

struct HookSite {
  std::initializer_list<FragmentCode*> records;  // tried in turn; the first success wins
  const char* failure;
};

struct Generation {
  HookSite load, newGame, destructor;
};

constexpr int kFirstMaiBuild = 28962;
constexpr int kLastMaiBuild = 33171;

const Generation& generationFor(int build) {
  static const Generation first = {
      {{&fragCode_CGame_LoadGame_Hook}, "FAILED TO fragCode_CGame_LoadGame_Hook"},
      {{&fragCode_CGame_NewGame_Hook}, "FAILED TO fragCode_CGame_NewGame_Hook"},
      {{&fragCode_CGame_Destructor_Hook}, "FAILED TO fragCode_CGame_Destructor_Hook"}};
  static const Generation mai = {
      {{&fragCode_CGameMai_LoadGame_Hook}, "FAILED TO fragCode_CGameMai_LoadGame_Hook"},
      {{&fragCode_CGameMai_NewGame_Hook}, "FAILED TO fragCode_CGameMai_NewGame_Hook"},
      {{&fragCode_CGameVulkan_Destructor_Hook}, "FAILED TO fragCode_CGameVulkan_Destructor_Hook"}};
#ifndef _WIN32
  static const Generation summer = {
      {{&fragCode_CGameSummer_LoadGame_Hook, &fragCode_CGameSummer_LoadGame_Hook33444},
       "FAILED CGameSummer_LoadGame"},
      {{&fragCode_CGameSummer_NewGame_Hook, &fragCode_CGameSummer_NewGame_Hook33444},
       "FAILED CGameSummer_NewGame_Hook"},
      {{&fragCode_CGameSummer_Destructor_Hook, &fragCode_CGameSummer_Destructor_HookLinux33444,
        &fragCode_CGameSummer_Destructor_HookLinux33872},
       "FAILED CGameSummer_Destructor_Linux33872"}};
#else
  static const Generation summer = {
      {{&fragCode_CGameSummer_LoadGame_Hook, &fragCode_CGameSummer_LoadGame_Hook33262,
        &fragCode_CGameSummer_LoadGame_Hook33444},
       "FAILED CGameSummer_LoadGame"},
      {{&fragCode_CGameSummer_NewGame_Hook, &fragCode_CGameSummer_NewGame_Hook33444},
       "FAILED CGameSummer_NewGame_Hook"},
      {{&fragCode_CGameSummer_Destructor_Hook, &fragCode_CGameSummer_Destructor_Win33872},
       "FAILED CGameSummer_Destructor_Win33872"}};
#endif
  if (build > kLastMaiBuild) return summer;
  if (build >= kFirstMaiBuild) return mai;
  return first;
}

bool hookSite(const HookSite& site) {
  if (fragmentRunFirst(site.records) == 0) return true;
  msglog(4, "%s", site.failure);
  return false;
}

}  // namespace

int CGame_Hook() {
  const int build = getBuildNr();
  if (build == 0) {
    msglog(99, "CGame_Hook: buildNr = 0");
    return 1;
  }
  const Generation& g = generationFor(build);
  for (const HookSite* site : {&g.load, &g.newGame, &g.destructor})
    if (!hookSite(*site)) return 1;
  return 0;
}

// ---- hooks ---------------------------------------------------------------------------------

namespace {
// The game-object lock. While a thread holds it, no script code runs on
// that thread: a script that loads another game there would wait for this
// lock on the game's thread that its own thread waits for. So the mod-list
// reports of its hooks are only queued, the game state of a game destroyed
// under it (inside the next one's constructor) is only unlisted, and once
// it is released that state is closed, the state of a game built under it
// made (its start script run), and the reports sent.
//
// The hooks hold no object with a destructor across the host's constructor
// (see construct): what needs one runs in a function of its own, never
// inlined into them.
thread_local bool t_holdsGameObjectLock = false;

// The game states unlisted under the lock, to be closed once it is
// released; read and changed by its holder only.
std::vector<LUAObject*>& statesToClose() {
  static auto* states = new std::vector<LUAObject*>;
  return *states;
}

__attribute__((noinline)) void releaseGameObjectLock(bool built) {
  std::vector<LUAObject*> gone;
  gone.swap(statesToClose());
  t_holdsGameObjectLock = false;
  ModList_HoldReports(false);
  CGame_mutex.unlock();
  LUAHookScope hook;
  for (LUAObject* obj : gone) LUAObject::destroyWhenFree(obj);
  if (built) VXRLUA_ZelvixLuaStateGame_Create();
  ModList_DeliverReports();
}

struct GameObjectLock {
  void lock() {
    CGame_mutex.lock();
    t_holdsGameObjectLock = true;
    ModList_HoldReports(true);
  }
  // built: a game was constructed, which gets its state.
  void unlock(bool built) { releaseGameObjectLock(built); }
};
GameObjectLock gameObjectLock;

// The steps before and after the host constructor, common to both
// signatures; the game-object lock is held by the caller throughout. True
// when the game's list was reported (queued for the scripts).
bool beforeConstruction(void* UserProfilePtr, const ModList* modList) {
  void* modrep = UserProfile_GetModRep(static_cast<UserProfile*>(UserProfilePtr));
  if (!modrep || !modList) return false;
  ModList_Notify_CGame_Construction(modrep, *modList);
  return true;
}

void afterConstruction(void* CGamePtr, bool reported) {
  if (reported) ModList_Notify_CGame_Constructed();
  CGame_CurrentPtr.store(CGamePtr);
  liveGames.fetch_add(1);
}

// The game's list was reported before the host's constructor ran: when it
// throws (a save game that cannot be read), the scripts are told the game is
// not there and get the mod screens back, the lock is released, and the
// exception goes on to the host. The host's exception may come from a C++
// runtime of the host's own (Windows: its compiler's; Linux: one the game
// links in), which runs no catch clause or destructor of the module's, or
// cannot run them at all: so neither the hooks nor this call hold one
// across the constructor, and the guard's frame does what they would as
// the host's catch unwinds it (HostExceptionBridge.h).
struct Construction {
  bool reported;
  void* result;
};

template <typename Construct>
struct ConstructionBy : Construction {
  Construct* hostConstructor;
};

void constructionUnwound(void* arg) noexcept {
  auto* c = static_cast<Construction*>(arg);
  try {
    if (c->reported) ModList_Notify_CGame_ConstructionFailed();
  } catch (...) {
    msglog(4, "CGame: the scripts could not be told that the game was not built");
  }
  gameObjectLock.unlock(false);
}

template <typename Construct>
void* construct(bool reported, Construct hostConstructor) {
  ConstructionBy<Construct> c;
  c.reported = reported;
  c.result = nullptr;
  c.hostConstructor = &hostConstructor;
  hostGuardedCall(
      [](void* arg) {
        auto* by = static_cast<ConstructionBy<Construct>*>(static_cast<Construction*>(arg));
        by->result = (*by->hostConstructor)();
      },
      static_cast<Construction*>(&c), constructionUnwound);
  return c.result;
}
}  // namespace

void* CGame_CGame_Hook(void* CGamePtr, void* UserProfilePtr, ModList* modList, ConfigDict* configDict,
                       hoststd::string* str1, hoststd::string* str2, bool bool1, int int2, hoststd::string* str3,
                       void* IProgressMonitorPtr) {
  // Locked by hand, for the whole hook: unlocked at its end, or by the
  // guard should the constructor throw (see construct).
  gameObjectLock.lock();
  msglog(99, "CGame_CGame_Hook");
  const bool reported = beforeConstruction(UserProfilePtr, modList);
  void* result = construct(reported, [&] {
    return CGame_CGame_OrgPtr(CGamePtr, UserProfilePtr, modList, configDict, str1, str2, bool1, int2, str3,
                              IProgressMonitorPtr);
  });
  afterConstruction(CGamePtr, reported);
  msglog(10, "CGame_CGame finished");
  gameObjectLock.unlock(true);
  return result;
}

void* CGame_CGameMai_Hook(void* CGamePtr, void* UserProfilePtr, ModList* modList, ConfigDict* configDict,
                          void* unorderedmap, hoststd::string* str1, hoststd::string* str2, bool bool1, int int2,
                          hoststd::string* str3, void* IProgressMonitorPtr) {
  gameObjectLock.lock();  // as in CGame_CGame_Hook
  msglog(99, "CGame_CGameMai_Hook");
  const bool reported = beforeConstruction(UserProfilePtr, modList);
  msglog(99, "Calling CGame_CGameMai_OrgPtr %p", reinterpret_cast<void*>(CGame_CGameMai_OrgPtr));
  void* result = construct(reported, [&] {
    return CGame_CGameMai_OrgPtr(CGamePtr, UserProfilePtr, modList, configDict, unorderedmap, str1, str2, bool1,
                                 int2, str3, IProgressMonitorPtr);
  });
  afterConstruction(CGamePtr, reported);
  msglog(99, "CGame_CGameMai finished");
  gameObjectLock.unlock(true);
  return result;
}

namespace {
// The destructor hook's own part, in a function of its own as the
// construction's (see releaseGameObjectLock).
__attribute__((noinline)) void gameGoes(void* ptr) {
  // No mutex here: the host may destroy the previous game from inside the
  // next one's constructor, on the thread that holds it. Then the game
  // state only leaves the lists, and is closed once the construction hook
  // has released the lock; otherwise its finalizers run here, on the
  // game's thread, and wait for no state.
  LUAHookScope hook;
  const bool last = lastGameGoes();
  if (last && t_holdsGameObjectLock) {
    if (LUAObject* obj = VXRLUA_ZelvixLuaStateGame_Take()) statesToClose().push_back(obj);
  } else if (last) {
    VXRLUA_ZelvixLuaStateGame_Destroy();
  }
  msglog(99, "CGame Destructor: %p %p", CGame_CurrentPtr.load(), ptr);
  if (last) ModList_Notify_CGame_Deconstruction();
  // The vehicle-event maps hold the game's systems: none of them may be
  // looked up once the game is gone.
  NewEvents_ForgetGames();
}
}  // namespace

void* CGame_Destructor_Hook(void* ptr) {
  gameGoes(ptr);
  return CGame_Destructor_OrgPtr(ptr);
}

void DumpConfigDict(ConfigDict* PairConficDict) {
  if (!PairConficDict) return;
  std::cout << "configdict: " << PairConficDict->size() << "\n";
  for (const auto& entry : *PairConficDict)
    std::cout << std::string(entry.first) << ": \t" << std::string(entry.second) << "\n";
}
