// The module's own Lua states ("Zelvix Main LUA" and "Zelvix Game Env"),
// running code across states, and the LuaStates table.
#pragma once

#include <string>

#include "LUAObject.h"
#include "VXRLua.h"  // VXRLUA_ErrorText

struct lua_State;

class LUAZelvixMain : public LUAObject {
 public:
  LUAZelvixMain();
  ~LUAZelvixMain() override;
  void init() override;
};

class LUAZelvixGame : public LUAObject {
 public:
  LUAZelvixGame();
  ~LUAZelvixGame() override;
  void init() override;
};

// The main object, created and initialised on first use; never null.
LUAObject* VXRLUA_GetZelvixLuaStateObject();
// The game-environment object: created unless one exists; destroyed (its
// state closed) when one exists; a handle on it, empty when there is none.
void VXRLUA_ZelvixLuaStateGame_Create();
void VXRLUA_ZelvixLuaStateGame_Destroy();
LUARef VXRLUA_ZelvixLuaStateGame_Get();
// The first half of a destroy: the game-environment object is no longer the
// game's and leaves the lists (neither VXRLUA_ZelvixLuaStateGame_Get nor a
// lookup by name or state finds it from now on; a thread that holds it goes
// on), and is returned for its caller to destroy (LUAObject::destroyWhenFree)
// where script code may run. Null when there is none.
LUAObject* VXRLUA_ZelvixLuaStateGame_Take();

// The folder the module's own states run from: the parent of the folder
// that holds the module ("" when the path has no separator).
std::string getZelvixBasePathByLib();
// path up to, not including, its last '/' or '\\'; "" when it has neither.
std::string getdirname(const std::string& path);

extern "C" {
int VXRLUA_RenameLuaState(lua_State* L);
int VXRLUA_Register_LuaStatesInterface(lua_State* L);
int VXRLUA_GetListOfStates(lua_State* L);
int VXRLUA_RunStringViaLua(lua_State* L);
// runInGUIThread(code) of the module's own states.
int LUAZelvixMain_runUIFunction(lua_State* L);
int LUAObject_runInZelvixFunction(lua_State* L);
void VXRLUA_DumpStack(lua_State* L);
void LUA_GetSubTable_x(lua_State* L, const char* name, ...);
void VXRLUA_RunString(lua_State* L, const char* luacode);
}
