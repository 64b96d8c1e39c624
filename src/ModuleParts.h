// What the module's entry point and start-up call in the other components.
#pragma once

struct lua_State;

extern "C" {
// state registry (LUAObject.cpp)
void VXRLUA_NewLuaState(lua_State* L);
int VXRLUA_GC(lua_State* L);
// Counts the module table at idx among the state's own, before its metatable
// gives it the __gc above.
void VXRLUA_AddModuleTable(lua_State* L, int idx);
void VXRLUA_SetEnableLuaSocket(int b);
// running code across states, shared data, event callback (ZelvixLua.cpp, SharedData.cpp)
int VXRLUA_RenameLuaState(lua_State* L);
int VXRLUA_Register_LuaStatesInterface(lua_State* L);
int VXRLUA_RegisterSharedData(lua_State* L);
int LUA_SetEventCallback(lua_State* L);
// serialisation (lua-marshal/)
int luaopen_marshal(lua_State* L);
}

// file system, paths, utils (FS.cpp, Paths.cpp, Utils.cpp); the register
// functions fill the table at the top of the stack
int FS_LUA_init(lua_State* L);
int FS_LUA_createfstable(lua_State* L);
int Utils_Register(lua_State* L);
int Paths_Register(lua_State* L);
// translations (Translation.cpp)
int LUA_SetTranslation(lua_State* L);
int LUA_GetLanguage(lua_State* L);
int findVXRTranslation();
// user profile and mod repository (VXR2/UserProfile.cpp)
int findUserProfile();
int findModRep();
// game-object hooks (CGame_Hook.cpp), mod-selection model hooks (VXR2/ModDataProvider.cpp)
int CGame_Hook();
int findUIModProvider();
// entity-component access (ecs/ecs.cpp)
int findEntityFramework();
// game features switched by settings (VXR2/LabelSystem.cpp, LayerView.cpp,
// FlexStreets.cpp); each install
// step runs from doPatches, each register function fills the table at the
// top of the stack
void LabelSystem_Enable(int value);
int findLabelSystem();
int LabelSystem_Register(lua_State* L);
void LayerView_Enable(int setting);
int findLayerView();
int LayerView_Register(lua_State* L);
void FlexStreets_Enable(int setting);
int findFlexStreets();
int FlexStreets_Register(lua_State* L);
// workshop query (VXR2/Dampf.cpp): the finder at start-up; the register
// function adds `dampf` to the table at the top of the stack when found
int findDampf();
extern "C" int Dampf_Register(lua_State* L);
// writable track-type repository (VXR2/TrackTypeRep.cpp)
int patchLuaRepsRW();
// vehicle events (VXR2/VehicleEvents.cpp): setting handler and `NewEventSystem`
void NewEvents_Enable(int boolean);
int NewEvents_Register(lua_State* L);
// crash diagnostics (CrashDebug.cpp): `crashdebug` into the table at the top
int CrashDebug_Register(lua_State* L);
