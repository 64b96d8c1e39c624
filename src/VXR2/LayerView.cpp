// The manager-window UI layer: both manager calls of the host's layer setter
// go through a hook that turns a request for layer 2 into "off" while scripts
// ask for it, and scripts set layers 1 and 2 through the host's setter.
#include "VXR2/LayerView.h"

#include <iostream>

#include "FragmentProbe.h"
#include "Records.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

bool LayerView_Enabled = true;
bool LayerView_CanBeUsed = false;
bool LayerView_Installed = false;
std::atomic<bool> disableLayer2atManagers{false};
void (*UI_CGameUI_SetLayer_XGameManager_Org)(void*, int, bool) = nullptr;
void* (*UI_CGameUI_SetLayer_GetGameUI)() = nullptr;

namespace {
constexpr int kManagerLayer = 2;
}  // namespace

// clang-format off
#ifndef _WIN32
// Acts on both manager call sites.
static FragmentInstructions fragmentCode_UI_CGameUI_UISetLayer_XManager_instructions[] = {
  REC_SEARCH("\x48\x8b\x3b\x44\x89\xf2\xbe\x02\x00\x00\x00"),
  REC_STORE(UI_CGameUI_SetLayer_XGameManager_Org),
  REC_HOOK_CALL(UI_CGameUI_SetLayer_XGameManager),
  REC_END};
FragmentCode fragmentCode_UI_CGameUI_UISetLayer_XManager = {
  "fragmentCode_UI_CGameUI_UISetLayer_XManager", nullptr, 2,
  sizeof(fragmentCode_UI_CGameUI_UISetLayer_XManager_instructions) / sizeof(FragmentInstructions),
  fragmentCode_UI_CGameUI_UISetLayer_XManager_instructions};

FRAGMENT_RECORD(fragmentCode_UI_CGameUI_SetLayer_GetGameUI,
  REC_SEARCH("\x48\x83\xc4\x08\xbe\x02\x00\x00\x00\x89\xda\x48\x89\xc7\x5b\x5d"),
  REC_FROM_FIRST(-5),
  REC_STORE(UI_CGameUI_SetLayer_GetGameUI),
  REC_END);
#else
// Acts on both manager call sites.
static FragmentInstructions fragmentCode_UI_CGameUI_UISetLayer_XManager_instructions[] = {
  REC_SEARCH("\x48\x8b\x4b\x08\x44\x0f\xb6\xc6\xba\x02\x00\x00\x00"),
  REC_STORE(UI_CGameUI_SetLayer_XGameManager_Org),
  REC_HOOK_CALL(UI_CGameUI_SetLayer_XGameManager),
  REC_END};
FragmentCode fragmentCode_UI_CGameUI_UISetLayer_XManager = {
  "fragmentCode_UI_CGameUI_UISetLayer_XManager", nullptr, 2,
  sizeof(fragmentCode_UI_CGameUI_UISetLayer_XManager_instructions) / sizeof(FragmentInstructions),
  fragmentCode_UI_CGameUI_UISetLayer_XManager_instructions};

FRAGMENT_RECORD(fragmentCode_UI_CGameUI_SetLayer_GetGameUI,
  REC_SEARCH("\x44\x0f\xb6\xc3\xba\x02\x00\x00\x00\x48\x8b\xc8\x48\x83\xc4\x20\x5b"),
  REC_FROM_FIRST(-5),
  REC_STORE(UI_CGameUI_SetLayer_GetGameUI),
  REC_END);
#endif
// clang-format on

void UI_CGameUI_SetLayer_XGameManager(void* CGameUI, int UILayer, bool enable) {
  if (UILayer == kManagerLayer && disableLayer2atManagers.load(std::memory_order_relaxed)) enable = false;
  UI_CGameUI_SetLayer_XGameManager_Org(CGameUI, UILayer, enable);
}

void LayerView_Enable(int setting) {
  LayerView_Enabled = setting != 0;
  disableLayer2atManagers.store(setting == 2, std::memory_order_relaxed);
}

int findLayerView() {
  if (!LayerView_Enabled || LayerView_Installed) return 0;
  LayerView_Installed = true;
  // Both manager sites and the getter are looked for before a call is
  // redirected: one manager redirected and the other not would be a feature
  // half in force while reported off.
  static const FragmentStep steps[] = {
      {&fragmentCode_UI_CGameUI_UISetLayer_XManager, "Can't find UI::CGameUI::UISetLayer for *Manager"},
      {&fragmentCode_UI_CGameUI_SetLayer_GetGameUI, "Can't find UI::CGameUI::UISetLayer GetGameUI"},
  };
  if (FragmentRunAllOrNone(steps)) return 1;
  LayerView_CanBeUsed = true;
  return 0;
}

// ---- the LayerView table ---------------------------------------------------------

namespace {
// A boolean, or an integer that counts as true above 0.
bool checkFlag(lua_State* L, int arg) {
  if (lua_isboolean(L, arg)) return lua_toboolean(L, arg) != 0;
  return luaL_checkinteger(L, arg) > 0;
}
}  // namespace

int LayerView_LUAIsEnabled(lua_State* L) {
  lua_pushboolean(L, LayerView_CanBeUsed && LayerView_Enabled);
  return 1;
}

int LayerView_LUAsetManagerDisable(lua_State* L) {
  disableLayer2atManagers.store(checkFlag(L, 1), std::memory_order_relaxed);
  return 0;
}

int LayerView_LUAgetManagerDisable(lua_State* L) {
  lua_pushboolean(L, disableLayer2atManagers.load(std::memory_order_relaxed));
  return 1;
}

int LUA_UI_CGameUI_SetLayer(lua_State* L) {
  const lua_Integer layer = luaL_checkinteger(L, 1);
  const bool enable = checkFlag(L, 2);
  if (layer != 1 && layer != 2) {
    std::cout << "UILayer should be 1 or 2\n";
    return 0;
  }
  if (!UI_CGameUI_SetLayer_GetGameUI || !UI_CGameUI_SetLayer_XGameManager_Org) {
    std::cout << "setLayer can't be called, please enable layerview patch first\n";
    return 0;
  }
  void* ui = UI_CGameUI_SetLayer_GetGameUI();
  if (!ui) {
    std::cout << "setLayer can't be called, can't get CGameUI Pointer, not in UI Thread?\n";
    return 0;
  }
  UI_CGameUI_SetLayer_XGameManager_Org(ui, static_cast<int>(layer), enable);
  return 0;
}

int LayerView_Register(lua_State* L) {
  static const luaL_Reg functions[] = {
      {"isEnabled", LayerView_LUAIsEnabled},
      {"setManagerDisable", LayerView_LUAsetManagerDisable},
      {"getManagerDisable", LayerView_LUAgetManagerDisable},
      {"setLayer", LUA_UI_CGameUI_SetLayer},
      {nullptr, nullptr},
  };
  luaL_setfuncs(L, functions, 0);
  return 0;
}
