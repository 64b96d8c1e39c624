// zelvix_overlayhooks: a Lua C module that overlay scenarios load next to
// the module. It reads the overlay's state and reaches the parts of it that
// a scenario cannot click on (the console's chosen state, the mod-list
// bridge with a list the scenario hands it, the Vulkan wrapper on the
// host's context) through the module's own objects, and destroys a host
// mod-selection model from a script of the module's states.
//
//   local hooks = require "zelvix_overlayhooks"
#include <cstdint>
#include <string>

#include "GUI/Console.h"
#include "GUI/GUI.h"
#include "GUI/GUIBridge.h"
#include "GUI/GUIVulkan.h"
#include "LUAObject.h"
#include "StdOutBuffer.h"
#include "ZelvixLua.h"
#include "lauxlib.h"
#include "lua.h"

namespace {

void setInt(lua_State* L, const char* k, lua_Integer v) {
  lua_pushinteger(L, v);
  lua_setfield(L, -2, k);
}

void setBool(lua_State* L, const char* k, bool v) {
  lua_pushboolean(L, v);
  lua_setfield(L, -2, k);
}

void setNumber(lua_State* L, const char* k, lua_Number v) {
  lua_pushnumber(L, v);
  lua_setfield(L, -2, k);
}

uintptr_t checkAddress(lua_State* L, int idx) {
  lua_Number n = luaL_checknumber(L, idx);
  luaL_argcheck(L, n > 0, idx, "not an address");
  return uintptr_t(n);
}

// state() -> the overlay's stage, menu, scale, mode and running back ends.
int hooks_state(lua_State* L) {
  lua_createtable(L, 0, 12);
  setInt(L, "stage", GUI_InitStage);
  setBool(L, "show_menu", show_menu);
  setNumber(L, "scale", GUI_ScaleFactor);
  setInt(L, "render_mode", GUI_RenderMode);
  setBool(L, "setup_done", GUI_Setup_Done);
  setInt(L, "glew", glewInitDone);
  setBool(L, "platform_backend", GUI_PlatformBackendRunning());
  setBool(L, "renderer_backend", GUI_RendererBackendRunning());
  setInt(L, "render_errors", GUI_LUARenderCallbackRefErrors);
  setBool(L, "discovery", GUIVulkan_DiscoverySucceeded);
  setBool(L, "font", Font1_LowRes != nullptr);
  setBool(L, "console", Console::getInstance()->is_open);
  if (ImGui::GetCurrentContext()) setNumber(L, "font_scale", Font1_LowRes ? Font1_LowRes->Scale : 1.0);
  if (ImGui::GetCurrentContext()) setNumber(L, "window_padding", ImGui::GetStyle().WindowPadding.x);
  return 1;
}

// offsets() -> the discovery's results and the wrapper's offsets.
int hooks_offsets(lua_State* L) {
  using W = VulkanRenderContextWrapper;
  lua_createtable(L, 0, 20);
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(VXR2DynamicDispatchForVkInstance)));
  lua_setfield(L, -2, "dispatch");
  setInt(L, "sdlwindow", W::posSDLWindow);
  setInt(L, "width", W::posSDLWindow_width);
  setInt(L, "height", W::posSDLWindow_height);
  setInt(L, "instance", W::posVkInstance);
  setInt(L, "device", W::posVkDevice);
  setInt(L, "physical_device", W::posVkPhysicalDevice);
  setInt(L, "graphic_family", W::posGraphicQueueFamily);
  setInt(L, "present_family", W::posPresentQueueFamily);
  setInt(L, "graphic_queue", W::posGraphicQueue);
  setInt(L, "present_queue", W::posPresentQueue);
  setInt(L, "swapchain", W::posVkSwapchainKHR);
  setInt(L, "swapdata", W::posVulkanRenderContext_SwapDataInfoPtr);
  return 1;
}

// wrapper(address) -> what the 13 getters read from the host context there.
int hooks_wrapper(lua_State* L) {
  VulkanRenderContextWrapper w(reinterpret_cast<void*>(checkAddress(L, 1)));
  lua_createtable(L, 0, 13);
  setInt(L, "width", w.getSDLWindow_width());
  setInt(L, "height", w.getSDLWindow_height());
  setNumber(L, "sdlwindow", lua_Number(reinterpret_cast<uintptr_t>(w.getSDLWindow())));
  auto handle = [&](const char* k, const void* h) {
    char buf[32];
    snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(h)));
    lua_pushstring(L, buf);
    lua_setfield(L, -2, k);
  };
  handle("device", w.getVkDevice());
  handle("instance", w.getVkInstance());
  handle("physical_device", w.getVkPhysicalDevice());
  setInt(L, "graphic_family", w.getGraphicQueueFamily());
  setInt(L, "present_family", w.getPresentQueueFamily());
  handle("graphic_queue", w.getGraphicQueue());
  handle("present_queue", w.getPresentQueue());
  handle("swapchain", reinterpret_cast<const void*>(w.getVkSwapchainKHR()));
  setInt(L, "format", w.getSwapchain_imageFormat());
  setInt(L, "color_space", w.getImageColorSpace());
  return 1;
}

// A mod list handed over by the scenario: the callback gets the table.
class ScenarioModList : public GUIBridge_NotifyModListCallbackData {
 public:
  explicit ScenarioModList(std::string code) : code_(std::move(code)) {}
  int getLUAData(lua_State* L) override {
    if (luaL_loadstring(L, code_.c_str()) != LUA_OK || lua_pcall(L, 0, 1, 0) != LUA_OK) lua_pushnil(L);
    lua_pushstring(L, "scenario");
    return 2;
  }

 private:
  std::string code_;
};

// notify_modlist([code]) -> result: with code, the callback receives the
// value code returns (made in the main state) and "scenario"; without, nil.
int hooks_notify_modlist(lua_State* L) {
  int result;
  if (lua_isnoneornil(L, 1)) {
    result = GUIBridge_NotifyModList(nullptr);
  } else {
    ScenarioModList list(luaL_checkstring(L, 1));
    result = GUIBridge_NotifyModList(&list);
  }
  lua_pushinteger(L, result);
  return 1;
}

// destroy_model(id): the host destroys one of its mod-selection models
// (id as host.open_mod_screen gives it) through the model's deleting
// destructor, as its UI thread does when a screen closes; for scripts of
// the module's states that play that part inside a callback.
int hooks_destroy_model(lua_State* L) {
  void* model = reinterpret_cast<void*>(checkAddress(L, 1));
  auto vtable = *static_cast<void* (*const* const*)(void*)>(model);
  vtable[1](model);
  return 0;
}

// main_state() -> address of the main module-owned state (made on first use).
int hooks_main_state(lua_State* L) {
  LUARef ref(VXRLUA_GetZelvixLuaStateObject());
  lua_State* S = ref.isValid() ? ref->getState() : nullptr;
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(S)));
  return 1;
}

// game_state() -> address of the game-environment state, made as the
// game-object hook makes it when a game loads.
int hooks_game_state(lua_State* L) {
  VXRLUA_ZelvixLuaStateGame_Create();
  LUARef ref = VXRLUA_ZelvixLuaStateGame_Get();
  lua_State* S = ref.isValid() ? ref->getState() : nullptr;
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(S)));
  return 1;
}

// console_choose(address): the console's chosen state, as a click on the
// list's entry of that state would choose it.
int hooks_console_choose(lua_State* L) {
  lua_State* S = reinterpret_cast<lua_State*>(checkAddress(L, 1));
  Console* console = Console::getInstance();
  std::lock_guard<std::mutex> lock(LUAObject::getAllStatesMutex());
  auto& states = LUAObject::getAllStates();
  auto it = states.find(S);
  if (it == states.end()) return luaL_error(L, "no registered state at that address");
  console->curLuaState = S;
  console->curLuaStateName = it->second->getName();
  return 0;
}

// console() -> is_open, the chosen state's address (or nil), its name, the
// input line and the history (oldest first).
int hooks_console(lua_State* L) {
  Console* c = Console::getInstance();
  lua_pushboolean(L, c->is_open);
  if (c->curLuaState)
    lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(c->curLuaState)));
  else
    lua_pushnil(L);
  lua_pushstring(L, c->curLuaStateName.c_str());
  lua_pushstring(L, c->ConsoleCmdInputBuf);
  lua_createtable(L, c->History.Size, 0);
  for (int i = 0; i < c->History.Size; i++) {
    lua_pushstring(L, c->History[i].ptr);
    lua_rawseti(L, -2, i + 1);
  }
  return 5;
}

// console_lines() -> the lines the console's log view shows, and the
// unfinished one.
int hooks_console_lines(lua_State* L) {
  StdOutBuffer* buffer = Console::getInstance()->stdoutbuffer;
  if (!buffer) return 0;
  std::vector<std::string> lines;
  std::string current;
  {
    std::lock_guard<std::mutex> lock(buffer->getLockRef());
    lines = buffer->getLinesNoLock();
    current = buffer->getCurLineNoLock();
  }
  lua_createtable(L, int(lines.size()), 0);
  for (size_t i = 0; i < lines.size(); i++) {
    lua_pushlstring(L, lines[i].data(), lines[i].size());
    lua_rawseti(L, -2, int(i + 1));
  }
  lua_pushlstring(L, current.data(), current.size());
  return 2;
}

int hooks_console_open(lua_State* L) {
  Console::getInstance()->is_open = lua_toboolean(L, 1);
  return 0;
}

// imgui_begin(name), imgui_begin_menu(label), imgui_push(): open a window,
// a menu or a style colour and a style value, for render callbacks that fail
// before closing them.
int hooks_imgui_begin(lua_State* L) {
  lua_pushboolean(L, ImGui::Begin(luaL_checkstring(L, 1)));
  return 1;
}

int hooks_imgui_begin_menu(lua_State* L) {
  lua_pushboolean(L, ImGui::BeginMenu(luaL_checkstring(L, 1)));
  return 1;
}

int hooks_imgui_push(lua_State* L) {
  ImGui::PushStyleColor(ImGuiCol_Text, IM_COL32(255, 0, 0, 255));
  ImGui::PushStyleVar(ImGuiStyleVar_Alpha, 0.5f);
  ImGui::PushID("scope");
  return 0;
}

// imgui_window(name, x, y, w, h, r, g, b): a plain window at a fixed place
// with its background in the colour given (0..255), as a mod's window
// drawn by its render callback.
int hooks_imgui_window(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  float v[7];
  for (int i = 0; i < 7; i++) v[i] = float(luaL_checknumber(L, i + 2));
  ImGui::SetNextWindowPos(ImVec2(v[0], v[1]));
  ImGui::SetNextWindowSize(ImVec2(v[2], v[3]));
  ImGui::PushStyleColor(ImGuiCol_WindowBg, IM_COL32(int(v[4]), int(v[5]), int(v[6]), 255));
  ImGui::Begin(name, nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  ImGui::End();
  ImGui::PopStyleColor();
  return 0;
}

// imgui_key_down(scancode) -> whether Dear ImGui holds that key down.
int hooks_imgui_key_down(lua_State* L) {
  const lua_Integer key = luaL_checkinteger(L, 1);
  luaL_argcheck(L, key >= 0 && key < IM_ARRAYSIZE(ImGui::GetIO().KeysDown), 1, "not a key");
  lua_pushboolean(L, ImGui::GetIO().KeysDown[key]);
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"imgui_key_down", hooks_imgui_key_down},
    {"imgui_window", hooks_imgui_window},
    {"imgui_begin", hooks_imgui_begin},
    {"imgui_begin_menu", hooks_imgui_begin_menu},
    {"imgui_push", hooks_imgui_push},
    {"state", hooks_state},
    {"offsets", hooks_offsets},
    {"wrapper", hooks_wrapper},
    {"notify_modlist", hooks_notify_modlist},
    {"destroy_model", hooks_destroy_model},
    {"main_state", hooks_main_state},
    {"game_state", hooks_game_state},
    {"console_choose", hooks_console_choose},
    {"console", hooks_console},
    {"console_open", hooks_console_open},
    {"console_lines", hooks_console_lines},
    {nullptr, nullptr},
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int luaopen_zelvix_overlayhooks(lua_State* L) {
  luaL_newlib(L, kFunctions);
  return 1;
}
