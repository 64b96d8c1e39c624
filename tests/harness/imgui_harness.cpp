/*
 * Gives tests a Lua state with the Dear ImGui bindings loaded, plus a Dear ImGui context with a
 * fixed display size and a font atlas. frame runs a chunk inside one frame opened by begin and
 * closed by end, inside an ImGuiBindRenderCall scope. It reports the chunk's error, the endStack
 * codes, closeLeftovers' result and whether the frame is balanced. mouse sets input for the next
 * frame.
 */
#include "imgui_harness.h"

#include "imgui.h"
#include "imgui_internal.h"
#include "imguibind/ImGuiBind.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

ImGuiHarness::ImGuiHarness() : L(luaL_newstate()) {
  context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(800, 600);
  io.DeltaTime = 1.0f / 60;
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  // The same number becomes the global TEX, so scripts pass the atlas's ID.
  io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(kTexture)));
  luaL_openlibs(L);
  LoadImguiBindingsAtState(L);
  // The binding table stays on the stack, so its constant field is set as C before the table
  // itself is popped into I.
  lua_getfield(L, -1, "constant");
  lua_setglobal(L, "C");
  lua_setglobal(L, "I");
  lua_pushinteger(L, kTexture);
  lua_setglobal(L, "TEX");
}

// The Lua state is closed before the context it drew into is destroyed.
ImGuiHarness::~ImGuiHarness() {
  lua_close(L);
  ImGui::DestroyContext(context);
}

void ImGuiHarness::mouse(float x, float y, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(x, y);
  io.MouseDown[0] = down;
}

void ImGuiHarness::begin() {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
  ImGui::SetNextWindowSize(ImVec2(600, 500), ImGuiCond_Always);
  ImGui::Begin("harness");
}

void ImGuiHarness::end() {
  ImGui::End();
  ImGui::Render();
}

ImGuiHarness::Frame ImGuiHarness::frame(const std::string& code) {
  Frame out;
  begin();
  ImGuiWindow* base = GImGui->CurrentWindow;
  {
    ImGuiBindRenderCall call(L);
    lua_settop(L, 0);
    if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
      const char* msg = lua_tostring(L, -1);
      out.error = msg ? msg : "(no message)";
    }
    lua_settop(L, 0);
    // Codes are joined with commas, for example "3,7".
    for (const EndRecord& r : endStack) out.codes += (out.codes.empty() ? "" : ",") + std::to_string(r.code);
    out.leftovers = call.closeLeftovers();
  }
  // Size 2 allows the fallback window NewFrame opens plus the harness window. One ID entry is that
  // window's own.
  out.balanced = GImGui->CurrentWindow == base && GImGui->CurrentWindowStack.Size == 2 &&
                 GImGui->CurrentTable == nullptr && GImGui->GroupStack.Size == 0 &&
                 GImGui->ColorStack.Size == 0 && GImGui->StyleVarStack.Size == 0 && base->IDStack.Size == 1;
  end();
  return out;
}
