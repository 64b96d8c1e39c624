// The manager-window UI layer: the host's manager windows switch UI layer 2
// through a hook that can keep it off, and scripts switch layers 1 and 2
// themselves through the host's layer setter.
#pragma once

#include <atomic>

struct lua_State;
struct FragmentCode;

extern bool LayerView_Enabled;
extern bool LayerView_CanBeUsed;
extern bool LayerView_Installed;
// Written by scripts, read by the hook on the host's UI thread.
extern std::atomic<bool> disableLayer2atManagers;
extern void (*UI_CGameUI_SetLayer_XGameManager_Org)(void* CGameUI, int UILayer, bool enable);
extern void* (*UI_CGameUI_SetLayer_GetGameUI)();

void UI_CGameUI_SetLayer_XGameManager(void* CGameUI, int UILayer, bool enable);

void LayerView_Enable(int setting);
int findLayerView();
int LayerView_Register(lua_State* L);
int LayerView_LUAIsEnabled(lua_State* L);
int LayerView_LUAsetManagerDisable(lua_State* L);
int LayerView_LUAgetManagerDisable(lua_State* L);
int LUA_UI_CGameUI_SetLayer(lua_State* L);

extern FragmentCode fragmentCode_UI_CGameUI_UISetLayer_XManager;
extern FragmentCode fragmentCode_UI_CGameUI_SetLayer_GetGameUI;
