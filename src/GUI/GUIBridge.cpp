// The bridge between the overlay and Lua scripts. Each state keeps its own
// render and mod-list callbacks in its registry; the frame calls the render
// callbacks of the main and then the game state, holding one state's lock
// at a time.
#include "GUI/GUIBridge.h"

#include <cstdio>
#include <exception>
#include <iostream>

#include "GUI/GUI.h"
#include "LUAObject.h"
#include "ModList.h"
#include "VXRLua.h"
#include "ZelvixLua.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imguibind/ImGuiBind.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

int GUI_LUARenderCallbackRefErrors = 0;

static const char* const kRenderFnKey = "_ZELVIX_RENDERFN";
static const char* const kModListFnKey = "_ZELVIX_MODLISTFN";
constexpr int kRenderErrorBudget = 10;

// ---- scopes a callback left open ----------------------------------------------------
// A callback that fails between a begin and its end leaves Dear ImGui's
// stacks unbalanced, which would break the frame's own windows and end
// every later frame in assertions: whatever it opened is closed again.
namespace {
class ImGuiScopeMark {
 public:
  ImGuiScopeMark() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!g) return;
    active = true;
    windows = g->CurrentWindowStack.Size;
    window = g->CurrentWindow;
    if (window) {
      ids = window->IDStack.Size;
      treeDepth = window->DC.TreeDepth;
    }
    sizes.SetToCurrentState();
  }

  // Closes what was opened since the mark; returns how many scopes.
  int closeOpened() {
    ImGuiContext* g = ImGui::GetCurrentContext();
    if (!active || !g || !g->WithinFrameScope) return 0;
    int closed = 0;
    while (g->CurrentWindowStack.Size > windows && g->CurrentWindowStack.Size > 1) {
      ImGui::ErrorCheckEndWindowRecover(nullptr, nullptr);
      ImGuiWindow* w = g->CurrentWindow;
      if (w->Flags & ImGuiWindowFlags_Popup)
        ImGui::EndPopup();
      else if (w->Flags & ImGuiWindowFlags_ChildWindow)
        ImGui::EndChild();
      else
        ImGui::End();
      closed++;
    }
    if (g->CurrentWindow != window || !window) return closed;
    while (g->CurrentTable && g->CurrentTable->OuterWindow == window && closed < 1000) {
      ImGui::EndTable();
      closed++;
    }
    while (window->DC.TreeDepth > treeDepth) ImGui::TreePop(), closed++;
    while (g->GroupStack.Size > sizes.SizeOfGroupStack) ImGui::EndGroup(), closed++;
    while (window->IDStack.Size > ids) ImGui::PopID(), closed++;
    while (g->DisabledStackSize > sizes.SizeOfDisabledStack) ImGui::EndDisabled(), closed++;
    while (g->ColorStack.Size > sizes.SizeOfColorStack) ImGui::PopStyleColor(), closed++;
    while (g->ItemFlagsStack.Size > sizes.SizeOfItemFlagsStack) ImGui::PopItemFlag(), closed++;
    while (g->StyleVarStack.Size > sizes.SizeOfStyleVarStack) ImGui::PopStyleVar(), closed++;
    while (g->FocusScopeStack.Size > sizes.SizeOfFocusScopeStack) ImGui::PopFocusScope(), closed++;
    while (g->FontStack.Size > sizes.SizeOfFontStack) ImGui::PopFont(), closed++;
    return closed;
  }

 private:
  bool active = false;
  int windows = 0;
  ImGuiWindow* window = nullptr;
  int ids = 0;
  int treeDepth = 0;
  ImGuiStackSizes sizes;
};

}  // namespace

// ---- storing callbacks ----------------------------------------------------------------

static void checkFunctionArgument(lua_State* L) {
  if (lua_type(L, 1) != LUA_TFUNCTION) {
    fprintf(stderr, "please pass a function pointer %p\n", static_cast<void*>(L));
    fflush(stderr);
    luaL_argerror(L, 1, "please pass a function pointer");
  }
}

// Stores argument 1: an extra argument must not replace the function.
static void storeCallback(lua_State* L, const char* key) {
  lua_pushvalue(L, 1);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

static int GUIBridge_setRenderFn(lua_State* L) {
  checkFunctionArgument(L);
  msglog(99, "GUIBridge_setRenderFn %p\n", static_cast<void*>(L));
  storeCallback(L, kRenderFnKey);
  GUI_LUARenderCallbackRefErrors = 0;
  return 0;
}

static int GUIBridge_setModListCallbackFn(lua_State* L) {
  checkFunctionArgument(L);
  msglog(99, "GUIBridge_setModListCallbackFn %p\n", static_cast<void*>(L));
  storeCallback(L, kModListFnKey);
  return 0;
}

static int GUIBridge_setActiveModList(lua_State* L) {
  if (lua_type(L, 1) != LUA_TTABLE) {
    fprintf(stderr, "please pass a table %p\n", static_cast<void*>(L));
    fflush(stderr);
    return luaL_argerror(L, 1, "please pass a table ");
  }
  return ModListChangeActiveMods(L);
}

static int GUIBridge_GetLuaFns(lua_State* L) { return LoadImguiBindingsAtState(L); }

static int GUIBridge_GetUIScale(lua_State* L) {
  lua_pushnumber(L, GUI_ScaleFactor);
  return 1;
}

static int GUIBridge_SetUIScale(lua_State* L) {
  GUI_SetScale(static_cast<float>(luaL_checknumber(L, 1)));
  return 0;
}

static int GUIBridge_GetRenderMode(lua_State* L) {
  lua_pushinteger(L, GUI_RenderMode);
  return 1;
}

static int GUIBridge_UnlockMouse(lua_State*) {
  std::cout << "GUIBridge_UnlockMouse called\n";
  std::cout.flush();
  GUI_UngrabMouse();
  return 0;
}

static int GUIBridge_canChangeActiveModList(lua_State* L) {
  lua_pushboolean(L, ModListCanChangeActiveMods());
  return 1;
}

static const luaL_Reg GUIBridge_libfns[] = {
    {"getGUIBindings", GUIBridge_GetLuaFns},
    {"getUIScale", GUIBridge_GetUIScale},
    {"setUIScale", GUIBridge_SetUIScale},
    {"getRenderMode", GUIBridge_GetRenderMode},
    {"setGUIRenderFn", GUIBridge_setRenderFn},
    {"setModListCallbackFn", GUIBridge_setModListCallbackFn},
    {"setActiveModList", GUIBridge_setActiveModList},
    {"unlockMouse", GUIBridge_UnlockMouse},
    {"canChangeActiveModList", GUIBridge_canChangeActiveModList},
    {nullptr, nullptr},
};

void GUIBridge_Register(lua_State* L) {
  // The bridge is where the lists and the closing states' callbacks go.
  ModList_SetReceiver(GUIBridge_NotifyModList);
  VXRLUA_OnStateClose(GUIBridge_GC);
  luaL_setfuncs(L, GUIBridge_libfns, 0);
}

// ---- calling callbacks ----------------------------------------------------------------------
// The frame calls into a state only through protected calls, for every step
// that may allocate there, down to reading an error's text: an allocation may
// run a finaliser, which may raise (outside a protected call that is Lua's
// panic), call back into any module function, or open Dear ImGui windows.
// The frame keeps no pointer into what such code can free or move across
// those calls; what the code asks of the overlay itself waits for the
// frame's end (GUI.cpp).

int GUIBridge_Render_traceback(lua_State* L) { return VXRLUA_ErrorMessageTraceback(L); }

// Protected: the state's render function, or nil.
static int fetchRenderFn(lua_State* L) {
  lua_getfield(L, LUA_REGISTRYINDEX, kRenderFnKey);
  return 1;
}

static int GUIBridge_Render_inner(lua_State* L, int type) {
  if (GUI_LUARenderCallbackRefErrors > kRenderErrorBudget || !L) return 0;
  VXRLUA_ProtectedRun run(L, 4);
  if (!run.hasRoom()) return 0;
  run.pushHandler(GUIBridge_Render_traceback);
  {
    // Read without the traceback; the stack is run's to put back.
    VXRLUA_ProtectedRun fetch(L, 0);
    fetch.keepStack();
    lua_pushcfunction(L, fetchRenderFn);
    if (!fetch.call(0, 1)) {
      msglog(99, "GUIBridge_Render error:\n%s", fetch.error().c_str());
      GUI_LUARenderCallbackRefErrors++;
      return 0;
    }
  }
  if (lua_type(L, -1) != LUA_TFUNCTION) return 0;
  lua_pushinteger(L, type);

  ImGuiScopeMark mark;
  {
    ImGuiBindRenderCall call(L);
    if (!run.call(1, 0)) {
      GUI_LUARenderCallbackRefErrors++;
      if (run.caught())
        msglog(99, "GUIBridge_Render (catch): %s", run.error().c_str());
      else
        msglog(99, "GUIBridge_Render error:\n%s", run.error().c_str());
    }
    if (int closed = call.closeLeftovers()) msglog(99, "GUIBridge_Render: closed %d scopes left open", closed);
  }
  if (int closed = mark.closeOpened()) msglog(99, "GUIBridge_Render: closed %d scopes left open", closed);
  return 0;
}

// One state at a time: the main state's lock is released before the game
// state's is taken. Held through it, a thread that runs code in the game
// state and asks for the main state would close a circle with the frame,
// and one of the two would fail. A state whose wait would close a circle
// (a frame nested in code that runs in a state) skips this pass.
static int renderPass(int type) {
  {
    LUARef main(VXRLUA_GetZelvixLuaStateObject());
    if (LUAObject* obj = main.getPtr()) GUIBridge_Render_inner(obj->getState(), type);
  }
  LUARef game = VXRLUA_ZelvixLuaStateGame_Get();
  if (LUAObject* obj = game.getPtr()) GUIBridge_Render_inner(obj->getState(), type);
  return 0;
}

int GUIBridge_Render() { return renderPass(1); }

int GUIBridge_RenderModMenu() { return renderPass(2); }

// The mod-list callback is called from host hooks and from the frame, where
// nothing may raise: the callback's arguments are built inside the protected
// call too. Building them allocates in the main state, and any allocation may
// run a script's finalizer, which may raise ("error in __gc metamethod") or
// run out of memory; outside a protected call either ends in the
// interpreter's panic. Before the call nothing allocates: a C function and a
// light userdata are pushed as they are.
namespace {
struct ModListCall {
  GUIBridge_NotifyModListCallbackData* data;
  bool found;  // the callback was stored as a function
};

// Argument 1: the ModListCall.
int notifyModListProtected(lua_State* L) {
  auto* call = static_cast<ModListCall*>(lua_touserdata(L, 1));
  lua_getfield(L, LUA_REGISTRYINDEX, kModListFnKey);
  if (lua_type(L, -1) != LUA_TFUNCTION) return 0;
  call->found = true;
  int n = 1;
  if (call->data)
    n = call->data->getLUAData(L);
  else
    lua_pushnil(L);
  if (n < 0) return 0;  // nothing to report any more
  lua_call(L, n, 0);
  return 0;
}
}  // namespace

int GUIBridge_NotifyModList(GUIBridge_NotifyModListCallbackData* obj) {
  msglog(99, "GUIBridge_NotifyModList: %p", static_cast<void*>(obj));
  LUARef main(VXRLUA_GetZelvixLuaStateObject());
  lua_State* L = main.isValid() ? main->getState() : nullptr;
  if (!L) return 0;
  VXRLUA_ProtectedRun run(L, 4);
  if (!run.hasRoom()) return 0;
  ModListCall call{obj, false};
  run.pushHandler(GUIBridge_Render_traceback);
  lua_pushcfunction(L, notifyModListProtected);
  lua_pushlightuserdata(L, &call);
  if (!run.call(1, 0)) {
    if (run.caught())
      msglog(99, "GUIBridge_NotifyModList (catch): %s", run.error().c_str());
    else
      msglog(99, "GUIBridge_NotifyModList error :\n%s", run.error().c_str());
  }
  return call.found ? 1 : 0;
}

int GUIBridge_GC(lua_State* L) {
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kRenderFnKey);
  lua_pushnil(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kModListFnKey);
  return 0;
}
