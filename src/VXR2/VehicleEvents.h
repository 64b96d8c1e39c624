// Vehicle events (experimental, switched by the setting "newevents"): the
// host's game scripts receive "VehicleArrived" and "setNextStation" through
// the host's own game-script event function. A hook on the host's
// event-handler installation records which game state and game resources
// belong to which transport-vehicle system and entity engine. Nothing in the
// module calls the installer, so none of it is ever placed.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "VXR2/LuaVXRValue.h"
#include "ecs/ecs.h"

struct FragmentCode;
struct lua_State;

// The host's value type in the running host's layout.
#ifdef _WIN32
using HostLuaValue = luaVXR_Win::Value;
#else
using HostLuaValue = luaVXR::Value;
#endif

// ---- host-mirror records -------------------------------------------------------------
struct HandleVehicleArrived_FnObjParams {
  void* transportvehiclesystem;
  ecs::Entity entity;  // the vehicle
};

struct vehicle_util_MovePathUtilContext {
  void* cgametime;
  void* modelRep;
  void* logorep;
  void* cterrain;
  ecs::Engine* ecsEngine;
  void* ecsTransportNetworkSystem;
  void* ecsSignalSystem;
  void* ecsVehicleDepotSystem;
  void* ecsStationSystem;
  void* ecsStreetConnectorSystem;
  void* ecsRunwaySystem;
  void* ecsLineSystem;
  void* unknown60;
};

struct GameScriptRepFilenameStackData {
  void* a;
  void* b;
};

// Offsets of the host objects the hooks read.
constexpr size_t kGameStateEngineOffset = 32;
constexpr size_t kGameStateTransportVehicleSystemOffset = 384;
constexpr size_t kGameResGameScriptRepOffset = 160;

// ---- module records ------------------------------------------------------------------
struct GameResGameState {
  void* GameState;
  void* GameRes;
};

extern bool NewEvents_Enabled;
extern bool NewEvents_CanBeUsed;
extern bool NewEvents_Installed;

// ---- host functions (null until a record stores them) ------------------------------------
extern void (*GameScriptRep_sendHandleEvent)(HostLuaValue* result, void* gamescriptrep,
                                             GameScriptRepFilenameStackData* filenamestack, const char* source,
                                             const char* id, const char* name, HostLuaValue* param);
extern void* (*GameState_installEventHandler_Org)(void* GameRes, void* GameState, void* Datalogger, void* unknownA,
                                                  void* unknownB);
extern GameScriptRepFilenameStackData (*GameState_getGameScriptFileNameStackX)(void* gamestate);
extern void (*ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj)(HandleVehicleArrived_FnObjParams* params,
                                                                     void* maybeecsengine);
extern void* (*vehicle_util_setPathToStationDeferred_Org)(vehicle_util_MovePathUtilContext* context,
                                                          ecs::Entity* vehicle, ecs::Entity* line, int nextStation,
                                                          void* u5, int u6, void* u7, bool u8, void* u9);
extern std::string (*transformator_util_GetDoorsAnimation_Org)(void* ModelData, ecs::Engine* engine, int entityid,
                                                               int carrier, bool doopen, bool side);
extern void* fixAddToSectionInfoRetAddr;
extern void* fixRemoveFromSectionRetAddr;

extern FragmentCode fragmentCode_GameScriptRep_sendHandleEvent;
extern FragmentCode fragmentCode_GameState_installEventHandler_byCGameInitGame;
extern FragmentCode fragmentCode_GameState_installEventHandler_byCGameStartGameSim;
extern FragmentCode fragCode_TransportVehicleSystem_ComponentChanged_EventFns;
extern FragmentCode fragmentCode_vehicle_util_setPathToStationDeferred;
extern FragmentCode fragmentCode_fixAddToSectionInfo;
extern FragmentCode fragmentCode_fixRemoveFromSection;
extern FragmentCode fragmentCode_transformator_util_GetDoorsAnimation1;
extern FragmentCode fragmentCode_transformator_util_GetDoorsAnimation2;
extern FragmentCode fragmentCode_transformator_util_GetDoorsAnimation3;

// ---- setting, installer and Lua -------------------------------------------------------------
void NewEvents_Enable(int boolean);
// 0: installed, not wanted or tried before; 1: a step failed. No caller.
int findNewEventSystem();
int findNewEventSystemDoorAni();
int NewEvents_LUAIsEnabled(lua_State* L);
// Fills the table at the top of L's stack (the module's `NewEventSystem`).
int NewEvents_Register(lua_State* L);

// ---- the games' systems --------------------------------------------------------------------
// Copy out the entry of a transport-vehicle system or engine; false (traced)
// when there is none.
bool getGameStateFromTransportVehicleSystem(void* transportvehiclesystem, GameResGameState& out);
bool getGameStateFromEngine(ecs::Engine* engine, GameResGameState& out);
// Forgets every game's systems; the game object's destruction calls it, so
// that systems at reused addresses never lead to a freed game.
void NewEvents_ForgetGames();

ecs::Engine* getEngineFromGameState(void* gamestate);
void* getTransportVehicleSystemFromGameState(void* gamestate);
void* getGameScriptRepFromGameRes(void* gameres);

// ---- hooks ------------------------------------------------------------------------------------
void* GameState_installEventHandler_Hook(void* GameRes, void* GameState, void* Datalogger, void* unknownA,
                                         void* unknownB);
void ecs_TransportVehicleSystem_HandleVehicleArrived_FnObj_Hook(HandleVehicleArrived_FnObjParams* params,
                                                                void* maybeecsengine);
void* vehicle_util_setPathToStationDeferred_Hook(vehicle_util_MovePathUtilContext* context, ecs::Entity* vehicle,
                                                 ecs::Entity* line, int nextStation, void* u5, int u6, void* u7, bool u8,
                                                 void* u9);
std::string transformator_util_GetDoorsAnimation_Hook(void* ModelData, ecs::Engine* engine, int entityid,
                                                      int carrier, bool doopen, bool side);
void GameScriptRep_sendHandleEventDebugger(HostLuaValue* result, void* gamescriptrep,
                                           GameScriptRepFilenameStackData* filenamestack, const char* source,
                                           const char* id, const char* name, HostLuaValue* param);
