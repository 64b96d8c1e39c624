// The shared data store (the module table's `shareddata`) and the
// event-callback slot (`setEventCallback`). VXRLUA_RegisterSharedData and
// LUA_SetEventCallback are declared in ModuleParts.h.
#pragma once

struct lua_State;

extern "C" {
// Lua functions of `shareddata`: get(key), getSerial(key), set(key, ...).
int VXRLUA_GetSharedState(lua_State* L);
int VXRLUA_GetSharedStateSerial(lua_State* L);
int VXRLUA_SetSharedState(lua_State* L);

// Sets "_ZELVIX_EVENTFN" of L's registry to nil; returns 0.
int Callback_GC(lua_State* L);
// The module's event entry point: does nothing.
void Callback_Fire(char* eventname, void (*callbackdatafn)(lua_State*, void*), void* data);
}

// Registry key of a state's event callback.
#define ZELVIX_EVENTFN_KEY "_ZELVIX_EVENTFN"
