// Vehicle events: the games' systems map, the event hooks, the section-info
// fixes, the installer nothing calls and the Lua table `NewEventSystem`.
#include "VXR2/VehicleEvents.h"

#include <cstring>
#include <iostream>

#include "ReadWriteLock.h"
#include "Records.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

// Set only through NewEvents_Enable. findNewEventSystem does nothing while it is false.
bool NewEvents_Enabled = false;
// Becomes true only after every record in findNewEventSystem has succeeded. Lua's isEnabled also
// requires NewEvents_Enabled.
bool NewEvents_CanBeUsed = false;
// Set before the records run, so findNewEventSystem makes a single attempt even when a record
// fails.
bool NewEvents_Installed = false;

// The host functions below stay null until their records store them. sendEvent checks the event
// function and the stack getter before every use.
void (*GameScriptRep_sendHandleEvent)(HostLuaValue*, void*, GameScriptRepFilenameStackData*, const char*,
                                      const char*, const char*, HostLuaValue*) = nullptr;
void* (*GameState_installEventHandler_Org)(void*, void*, void*, void*, void*) = nullptr;
GameScriptRepFilenameStackData (*GameState_getGameScriptFileNameStackX)(void*) = nullptr;
// This is filled by a 32-bit store from the component-changed record. The hook always calls it
// first.
void (*ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj)(HandleVehicleArrived_FnObjParams*, void*) = nullptr;
void* (*vehicle_util_setPathToStationDeferred_Org)(vehicle_util_MovePathUtilContext*, ecs::Entity*, ecs::Entity*, int,
                                                   void*, int, void*, bool, void*) = nullptr;
std::string (*transformator_util_GetDoorsAnimation_Org)(void*, ecs::Engine*, int, int, bool, bool) = nullptr;
// Both return addresses are the matched locations, written into the trailing jump of the code that
// each fix writes.
void* fixAddToSectionInfoRetAddr = nullptr;
void* fixRemoveFromSectionRetAddr = nullptr;

// These sizes and the ecsEngine offset must match the host's objects. The hooks read
// params->entity, params->transportvehiclesystem and context->ecsEngine in place.
static_assert(sizeof(HandleVehicleArrived_FnObjParams) == 16, "HandleVehicleArrived_FnObjParams layout");
static_assert(sizeof(vehicle_util_MovePathUtilContext) == 104, "vehicle_util_MovePathUtilContext layout");
static_assert(offsetof(vehicle_util_MovePathUtilContext, ecsEngine) == 32, "vehicle_util_MovePathUtilContext layout");
static_assert(sizeof(GameScriptRepFilenameStackData) == 16, "GameScriptRepFilenameStackData layout");


// clang-format off
// The Linux host's sites. Nothing runs these records, in either build; the
// Windows host's sites were never taken down.
FRAGMENT_RECORD(fragmentCode_GameScriptRep_sendHandleEvent,
  REC_SEARCH("\x4c\x8d\x85\xf0\xfe\xff\xff\x48\x8d\x8d\xd0\xfe\xff\xff\x48\x8d\x95\xc0\xfe\xff\xff"),
  REC_STORE(GameScriptRep_sendHandleEvent),
  REC_END);

// This stores the original and redirects its call to GameState_installEventHandler_Hook. Within
// the next 10 bytes it then finds the filename-stack getter, which sendEvent needs.
FRAGMENT_RECORD(fragmentCode_GameState_installEventHandler_byCGameInitGame,
  REC_SEARCH("\x48\x8b\x3b\x48\x8d\x48\x08\x4c\x8d\x40\x20"),
  REC_STORE(GameState_installEventHandler_Org),
  REC_HOOK_CALL(GameState_installEventHandler_Hook),
  REC_LIMIT(10),
  REC_SEARCH("\x48\x8b\x7b\x08"),
  REC_STORE(GameState_getGameScriptFileNameStackX),
  REC_END);

// A second call site of the same host function stores into the same pointer. The hook therefore
// forwards to whichever site was matched last.
FRAGMENT_RECORD(fragmentCode_GameState_installEventHandler_byCGameStartGameSim,
  REC_SEARCH("\x48\x8b\x10\x48\x8d\x48\x08\x4c\x8d\x40\x20"),
  REC_STORE(GameState_installEventHandler_Org),
  REC_HOOK_CALL(GameState_installEventHandler_Hook),
  REC_END);

// The pattern is searched again within 120 bytes, so the store and the hook act on its second
// occurrence, not its first.
FRAGMENT_RECORD(fragCode_TransportVehicleSystem_ComponentChanged_EventFns,
  REC_SEARCH("\x4c\x8d\x65\xa0\x4c\x89\xf7\x4c\x89\xe6\x44\x89\x7d\xa8\x48\xc7\x45\xb8"),
  REC_LIMIT(120),
  REC_SEARCH("\x4c\x8d\x65\xa0\x4c\x89\xf7\x4c\x89\xe6\x44\x89\x7d\xa8\x48\xc7\x45\xb8"),
  REC_STORE_AS(FRAGMENT_OP_STOREINT32, ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj),
  REC_HOOK_AS(FRAGMENT_OP_TRAMPOLINEABSOLUTE32, ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj_Hook),
  REC_END);

// Redirects the call so that the hook sends setNextStation before running the stored original.
FRAGMENT_RECORD(fragmentCode_vehicle_util_setPathToStationDeferred,
  REC_SEARCH("\xff\xb5\x78\xfe\xff\xff\x89\xd1\x4c\x89\xe2"),
  REC_STORE(vehicle_util_setPathToStationDeferred_Org),
  REC_HOOK_CALL(vehicle_util_setPathToStationDeferred_Hook),
  REC_END);

// Each fix follows the jump 6 bytes before its match and writes new code at
// its target (copy, add one, store, four no-ops, a jump back to the match).
FRAGMENT_RECORD(fragmentCode_fixAddToSectionInfo,
  REC_SEARCH("\x4c\x29\xd0\x66\x0f\xef\xc0\xf3\x48\x0f\x2a\xc0"),
  REC_FROM_FIRST(0),
  REC_SETREG(2),
  REC_STORE_AS(FRAGMENT_OP_STOREPTR, fixAddToSectionInfoRetAddr),
  REC_SKIP(-6),
  REC_STEP(FRAGMENT_OP_FOLLOWJMP),
  REC_WRITE("\x4c\x89\xd0\x48\xff\xc0\x48\x89\x44\xd7\x08\x90\x90\x90\x90\xe9\xff\xff\xff\xff"),
  REC_SKIP(-4),
  REC_STORE_AS(FRAGMENT_OP_REPLACEOFFSET32, fixAddToSectionInfoRetAddr),
  REC_END);

// This fix writes at the jump target the same way as fixAddToSectionInfo, but it sets no register
// first.
FRAGMENT_RECORD(fragmentCode_fixRemoveFromSection,
  REC_SEARCH("\x44\x8b\x59\x04\x45\x85\xdb"),
  REC_FROM_FIRST(0),
  REC_STORE_AS(FRAGMENT_OP_STOREPTR, fixRemoveFromSectionRetAddr),
  REC_SKIP(-6),
  REC_STEP(FRAGMENT_OP_FOLLOWJMP),
  REC_WRITE("\x4c\x89\xd0\x48\xff\xc0\x49\x89\x44\xd0\x08\x90\x90\x90\x90\xe9\xff\xff\xff\xff"),
  REC_SKIP(-4),
  REC_STORE_AS(FRAGMENT_OP_REPLACEOFFSET32, fixRemoveFromSectionRetAddr),
  REC_END);

// The doors-animation debug hook: no pattern is known for any host.
FRAGMENT_RECORD(fragmentCode_transformator_util_GetDoorsAnimation1,
  REC_NO_PATTERN,
  REC_STORE(transformator_util_GetDoorsAnimation_Org),
  REC_HOOK_CALL(transformator_util_GetDoorsAnimation_Hook),
  REC_END);

FRAGMENT_RECORD(fragmentCode_transformator_util_GetDoorsAnimation2,
  REC_NO_PATTERN,
  REC_HOOK_CALL(transformator_util_GetDoorsAnimation_Hook),
  REC_END);

FRAGMENT_RECORD(fragmentCode_transformator_util_GetDoorsAnimation3,
  REC_NO_PATTERN,
  REC_HOOK_CALL(transformator_util_GetDoorsAnimation_Hook),
  REC_END);
// clang-format on

// ---- the games' systems -----------------------------------------------------------------

namespace {

// Written on the game thread when a game installs its event handlers and
// when it goes, read on the simulation threads. They live until the process
// ends: host threads may still ask while the module's statics are destroyed.
ReadWriteLock& gamesLock = *new ReadWriteLock;
// Both maps hold the same GameState/GameRes pair for a game. One is keyed by the transport vehicle
// system and the other by the ECS engine, so each hook can look up by what it has.
std::unordered_map<void*, GameResGameState>& TransportVehicleSystemToGameGameGameRes =
    *new std::unordered_map<void*, GameResGameState>;
std::unordered_map<ecs::Engine*, GameResGameState>& ecsEngineToGameStateGameRes =
    *new std::unordered_map<ecs::Engine*, GameResGameState>;

// memcpy reads the field at any byte offset without depending on the mirror's alignment or type.
template <typename T>
T readField(void* object, size_t offset) {
  T value;
  memcpy(&value, static_cast<char*>(object) + offset, sizeof value);
  return value;
}

}  // namespace

// The offsets come from the header constants. gamestate must point at a live host game state.
ecs::Engine* getEngineFromGameState(void* gamestate) {
  return readField<ecs::Engine*>(gamestate, kGameStateEngineOffset);
}

void* getTransportVehicleSystemFromGameState(void* gamestate) {
  return readField<void*>(gamestate, kGameStateTransportVehicleSystemOffset);
}

void* getGameScriptRepFromGameRes(void* gameres) { return readField<void*>(gameres, kGameResGameScriptRepOffset); }

// The entry is copied out while the shared lock is held, and the miss is logged after the lock is
// released. Returns false when the system was never registered or has been forgotten.
bool getGameStateFromTransportVehicleSystem(void* tvs, GameResGameState& out) {
  {
    ReadWriteLock_SharedGuard guard(gamesLock);
    auto it = TransportVehicleSystemToGameGameGameRes.find(tvs);
    if (it != TransportVehicleSystemToGameGameGameRes.end()) {
      out = it->second;
      return true;
    }
  }
  msglog(99, "Can't find GameState for TransportVehicleSystem %p ", tvs);
  return false;
}

// Same as the lookup above, keyed by engine. The path-to-station hook sends nothing when this
// lookup fails.
bool getGameStateFromEngine(ecs::Engine* engine, GameResGameState& out) {
  {
    ReadWriteLock_SharedGuard guard(gamesLock);
    auto it = ecsEngineToGameStateGameRes.find(engine);
    if (it != ecsEngineToGameStateGameRes.end()) {
      out = it->second;
      return true;
    }
  }
  msglog(99, "Can't find GameSim for ecs::Engine %p ", static_cast<void*>(engine));
  return false;
}

// Takes the exclusive lock so that no reader sees a half-cleared map. Afterwards, every lookup
// fails until a game installs its handlers again.
void NewEvents_ForgetGames() {
  ReadWriteLock_ExclusiveGuard guard(gamesLock);
  TransportVehicleSystemToGameGameGameRes.clear();
  ecsEngineToGameStateGameRes.clear();
}

// ---- hooks ------------------------------------------------------------------------------------

void* GameState_installEventHandler_Hook(void* GameRes, void* GameState, void* Datalogger, void* unknownA,
                                         void* unknownB) {
  // The host's installer runs first, outside the lock. The two pointers are read from the game
  // state only after it returns.
  void* result = GameState_installEventHandler_Org(GameRes, GameState, Datalogger, unknownA, unknownB);
  void* tvs = getTransportVehicleSystemFromGameState(GameState);
  ecs::Engine* engine = getEngineFromGameState(GameState);
  msglog(99, "GameState_installEventHandler_Hook GameRes = %p GameState = %p", GameRes, GameState);
  msglog(99, "GameState_installEventHandler_Hook ecs_transportvehiclesystem = %p", tvs);
  // A system at an address that an earlier game used belongs to this game now.
  const GameResGameState entry{GameState, GameRes};
  ReadWriteLock_ExclusiveGuard guard(gamesLock);
  // insert_or_assign replaces an entry left by an earlier game at the same address, so a stale
  // pairing never survives.
  TransportVehicleSystemToGameGameGameRes.insert_or_assign(tvs, entry);
  ecsEngineToGameStateGameRes.insert_or_assign(engine, entry);
  return result;
}

namespace {

// Sends one event to the game's scripts; false when the host's event
// function is unknown.
bool sendEvent(const GameResGameState& game, const char* name, HostLuaValue* param, HostLuaValue* reply) {
  // Both pointers must be known; otherwise nothing is sent and the caller sees false.
  if (!GameScriptRep_sendHandleEvent || !GameState_getGameScriptFileNameStackX) return false;
  // The filename stack is fetched from the game's state for every event, never cached.
  GameScriptRepFilenameStackData stack = GameState_getGameScriptFileNameStackX(game.GameState);
  // Every event uses the source "Zelvix2Native" and the id "TransportVehicleSystem". Only the
  // event name and the parameter table vary.
  GameScriptRep_sendHandleEvent(reply, getGameScriptRepFromGameRes(game.GameRes), &stack, "Zelvix2Native",
                                "TransportVehicleSystem", name, param);
  return true;
}

}  // namespace

void ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj_Hook(HandleVehicleArrived_FnObjParams* params,
                                                                void* maybeecsengine) {
  // The host's handler runs first. The Lua event follows only when the system belongs to a
  // registered game.
  ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj(params, maybeecsengine);
  GameResGameState game;
  if (!getGameStateFromTransportVehicleSystem(params->transportvehiclesystem, game)) return;
  HostLuaValue param;
  // Ids are sent as doubles, the number type of the Lua values. For example, entity 4021 arrives
  // as 4021.0.
  param.set("id", static_cast<double>(params->entity.id));
  HostLuaValue reply;
  sendEvent(game, "VehicleArrived", &param, &reply);
}

void* vehicle_util_setPathToStationDeferred_Hook(vehicle_util_MovePathUtilContext* context, ecs::Entity* vehicle,
                                                 ecs::Entity* line, int nextStation, void* u5, int u6, void* u7, bool u8,
                                                 void* u9) {
  GameResGameState game;
  // The event goes out before the host call. The original always receives nextStation as passed,
  // and a numeric reply only adds a level-99 log line.
  if (getGameStateFromEngine(context->ecsEngine, game)) {
    HostLuaValue param;
    param.set("id", static_cast<double>(vehicle->id));
    param.set("line", static_cast<double>(line->id));
    param.set("nextStation", static_cast<double>(nextStation));
    HostLuaValue reply;
    HostLuaValue next;
    if (sendEvent(game, "setNextStation", &param, &reply) && reply.isTable() && reply.get("nextStation", next) &&
        next.isDouble())
      msglog(99, "vehicle_util_setPathToStationDeferred_Hook  %i ->nextStation = %i, line: %i", vehicle->id,
             nextStation, line->id);
  }
  return vehicle_util_setPathToStationDeferred_Org(context, vehicle, line, nextStation, u5, u6, u7, u8, u9);
}

std::string transformator_util_GetDoorsAnimation_Hook(void* ModelData, ecs::Engine* engine, int entityid,
                                                      int carrier, bool doopen, bool side) {
  // Only carriers 0 and 2 are printed. Every call is forwarded unchanged.
  if (carrier == 0 || carrier == 2)
    std::cout << "transformator_util_GetDoorsAnimation_Hook for " << entityid << "  doopen: " << (doopen ? 1 : 0)
              << "  side: " << (side ? 1 : 0) << "\n"
              << std::flush;
  return transformator_util_GetDoorsAnimation_Org(ModelData, engine, entityid, carrier, doopen, side);
}

// Logs the script repository and stack pointers, then forwards all arguments unchanged.
void GameScriptRep_sendHandleEventDebugger(HostLuaValue* result, void* gamescriptrep,
                                           GameScriptRepFilenameStackData* filenamestack, const char* source,
                                           const char* id, const char* name, HostLuaValue* param) {
  msglog(99, "GameScriptRep_sendHandleEvent Debuggin found GameScriptRepPtr: %p filenamestackptr = %p",
         gamescriptrep, static_cast<void*>(filenamestack));
  GameScriptRep_sendHandleEvent(result, gamescriptrep, filenamestack, source, id, name, param);
}

// ---- installer ----------------------------------------------------------------------------------

void NewEvents_Enable(int boolean) { NewEvents_Enabled = boolean != 0; }

int findNewEventSystemDoorAni() { return 0; }

// Returns 0 when the feature is disabled or has already been attempted. It returns 1 on the first
// record that fails.
int findNewEventSystem() {
  if (!NewEvents_Enabled || NewEvents_Installed) return 0;
  // Set before any record runs, so a later call does not re-run records that have already changed
  // host code.
  NewEvents_Installed = true;
  static const struct {
    FragmentCode* code;
    const char* missing;
  } steps[] = {
      {&fragmentCode_GameScriptRep_sendHandleEvent, "Can't find GameScriptRep::sendHandleEvent in OnCompletedLineUsage"},
      {&fragmentCode_GameState_installEventHandler_byCGameInitGame,
       "Can't find GameState::installEventHandler via CGame::InitGame)"},
      {&fragmentCode_GameState_installEventHandler_byCGameStartGameSim,
       "Can't find GameState::installEventHandler via CGame::StartGameSim)"},
      {&fragCode_TransportVehicleSystem_ComponentChanged_EventFns,
       "Can't find ecs::TransportVehicleSystem::ComponentChanged Event Fns"},
      {&fragmentCode_vehicle_util_setPathToStationDeferred,
       "Can't find call to vehicle_util::setPathToStationDeferred in Handle2"},
      {&fragmentCode_fixAddToSectionInfo, "Can't find AddToSectionInfo dep1 > dep0"},
      {&fragmentCode_fixRemoveFromSection, "Can't find RemoveFromSectionInfo dep1 > dep0"},
  };
  // The records run in array order. The first failure logs its message and stops, leaving the
  // later records unrun and NewEvents_CanBeUsed false.
  for (const auto& step : steps) {
    if (FragmentRunCodeX(step.code)) {
      msglog(4, "%s", step.missing);
      return 1;
    }
  }
  if (findNewEventSystemDoorAni() != 0) return 1;
  msglog(10, "!!! Experimental new events activated, you have been warned !!!");
  // Reached only when all seven records succeeded.
  NewEvents_CanBeUsed = true;
  return 0;
}

// Pushes one boolean: true only when the feature is enabled and its records all succeeded.
int NewEvents_LUAIsEnabled(lua_State* L) {
  lua_pushboolean(L, NewEvents_CanBeUsed && NewEvents_Enabled);
  return 1;
}

// The null pair ends the list, as luaL_setfuncs requires.
static const luaL_Reg NewEvents_libfns[] = {
    {"isEnabled", NewEvents_LUAIsEnabled},
    {nullptr, nullptr},
};

// Adds isEnabled to the table on top of the Lua stack, with no upvalues. It returns no values to
// Lua.
int NewEvents_Register(lua_State* L) {
  luaL_setfuncs(L, NewEvents_libfns, 0);
  return 0;
}
