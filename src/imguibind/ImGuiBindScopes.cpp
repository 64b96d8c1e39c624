// The scope end stack: every scope a binding opens is recorded with the
// window it was opened in, every closing binding checks that it closes the
// innermost one, and whatever a render call left open is closed after it,
// innermost first, so that the next script draws at top level again and
// Dear ImGui's own stacks stay balanced.
#include <cstdio>
#include <cstring>

#include "VXRLua.h"
#include "imgui_internal.h"
#include "imguibind/ImGuiBindInternal.h"

std::deque<EndRecord> endStack;
lua_State* lState = nullptr;
BindCall bindCall;

static const char* const kEndNames[kEndCodeCount] = {
    "EndFrame", "End", "EndChild", "PopStyleVar", "EndGroup", "EndCombo",
    "TreePop", "EndMenuBar", "EndMainMenuBar", "EndMenu", "EndTooltip", "EndPopup",
    "EndTable", "EndTabBar", "EndTabItem", "EndDragDropSource", "EndDragDropTarget", "EndChildFrame"};

WindowPushes& BindCall::pushesOf(ImGuiWindow* window) {
  for (WindowPushes& w : windows)
    if (w.window == window) return w;
  WindowPushes w{window, 0, 0, 0, 0, 0, 0, 0, 0};
  if (window) {
    w.idFloor = window->IDStack.Size;
    w.itemWidthFloor = window->DC.ItemWidthStack.Size;
    w.textWrapFloor = window->DC.TextWrapPosStack.Size;
    w.clipRectFloor = window->DrawList->_ClipRectStack.Size;
  }
  windows.push_back(w);
  return windows.back();
}

bool WindowPushes::canPopId() const { return ids > 0 && window->IDStack.Size > idFloor; }
bool WindowPushes::canPopItemWidth() const { return itemWidths > 0 && window->DC.ItemWidthStack.Size > itemWidthFloor; }
bool WindowPushes::canPopTextWrapPos() const {
  return textWrapPositions > 0 && window->DC.TextWrapPosStack.Size > textWrapFloor;
}
bool WindowPushes::canPopClipRect() const { return clipRects > 0 && window->DrawList->_ClipRectStack.Size > clipRectFloor; }

static int itemFlags() { return bindCall.allowKeyboardFocus + bindCall.buttonRepeat; }

void AddToStack(int code) {
  ImGuiWindow* window = GImGui ? GImGui->CurrentWindow : nullptr;
  // A window a binding has just opened is first seen here, before the
  // script pushed anything into it: where its stacks start.
  int ids = window ? bindCall.pushesOf(window).ids : 0;
  endStack.push_back({code, window, ids, bindCall.colors, itemFlags()});
}

// Scopes whose end also ends a window (a scrolling table's included): Dear
// ImGui checks there that nothing pushed inside is still pushed.
static bool endsWindow(int code) {
  switch (code) {
    case kEnd: case kEndChild: case kEndCombo: case kEndMainMenuBar: case kEndMenu: case kEndTooltip:
    case kEndPopup: case kEndTable: case kEndDragDropSource: case kEndChildFrame:
      return true;
    default:
      return false;
  }
}

void PopEndStack(int) {
  if (!endStack.empty()) endStack.pop_back();
}

void ImEndStack(int code) {
  switch (code) {
    case kEndFrame: ImGui::EndFrame(); break;
    case kEnd: ImGui::End(); break;
    case kEndChild: ImGui::EndChild(); break;
    case kPopStyleVar: ImGui::PopStyleVar(1); break;
    case kEndGroup: ImGui::EndGroup(); break;
    case kEndCombo: ImGui::EndCombo(); break;
    case kTreePop: ImGui::TreePop(); break;
    case kEndMenuBar: ImGui::EndMenuBar(); break;
    case kEndMainMenuBar: ImGui::EndMainMenuBar(); break;
    case kEndMenu: ImGui::EndMenu(); break;
    case kEndTooltip: ImGui::EndTooltip(); break;
    case kEndPopup: ImGui::EndPopup(); break;
    case kEndTable: ImGui::EndTable(); break;
    case kEndTabBar: ImGui::EndTabBar(); break;
    case kEndTabItem: ImGui::EndTabItem(); break;
    case kEndDragDropSource: ImGui::EndDragDropSource(); break;
    case kEndDragDropTarget: ImGui::EndDragDropTarget(); break;
    case kEndChildFrame: ImGui::EndChildFrame(); break;
    default: break;
  }
}

// ---- checks of the bindings ------------------------------------------------------------

void ImGuiBind_Enter(lua_State* L, const char* name) {
  if (bindCall.thread.load(std::memory_order_relaxed) != std::this_thread::get_id())
    luaL_error(L, "%s: Dear ImGui can only be called from the overlay's render function", name);
  ImGuiContext* g = GImGui;
  if (!g || !g->WithinFrameScope || !g->CurrentWindow) luaL_error(L, "%s: no frame is being drawn", name);
}

void ImGuiBind_Opened(int code) { AddToStack(code); }

// Whether the scope of `rec`, with `above` records opened after it (style
// variables only, or it would not be innermost), may close now.
static void checkClosable(lua_State* L, const char* name, const EndRecord& rec, size_t above, bool window) {
  if (rec.window != GImGui->CurrentWindow) {
    if (!bindCall.listBoxes.empty() && bindCall.listBoxes.back().opened.window == GImGui->CurrentWindow)
      luaL_error(L, "%s: a list box is still open (ListBoxFooter)", name);
    luaL_error(L, "%s: called in another window than its scope was opened in", name);
  }
  // A scope closes with the identifiers it was opened with, and a window
  // with none of the style values pushed inside it still pushed.
  if (bindCall.pushesOf(rec.window).ids != rec.ids)
    luaL_error(L, "%s: an identifier pushed inside is still pushed (PopID)", name);
  if (!window) return;
  if (above > 0) luaL_error(L, "%s: a style variable pushed inside is still pushed (PopStyleVar)", name);
  if (bindCall.colors > rec.colors) luaL_error(L, "%s: a style colour pushed inside is still pushed (PopStyleColor)", name);
  if (itemFlags() > rec.itemFlags)
    luaL_error(L, "%s: a keyboard-focus or button-repeat setting pushed inside is still pushed", name);
}

// Records after the innermost list box, style variables aside.
static bool scopeInsideListBox() {
  if (bindCall.listBoxes.empty()) return false;
  for (size_t i = bindCall.listBoxes.back().depth; i < endStack.size(); i++)
    if (endStack[i].code != kPopStyleVar) return true;
  return false;
}

void ImGuiBind_Close(lua_State* L, const char* name, int code) {
  // Style variables live on Dear ImGui's one global stack, not inside
  // windows: pushing one before a Begin and popping it after is fine, so
  // they are not scopes that a closing call must find innermost.
  int i = static_cast<int>(endStack.size()) - 1;
  while (i >= 0 && endStack[i].code == kPopStyleVar) i--;
  bool listBoxInside = !bindCall.listBoxes.empty() && bindCall.listBoxes.back().depth > static_cast<size_t>(i);
  if (listBoxInside) luaL_error(L, "%s: a list box is still open (ListBoxFooter)", name);
  if (i < 0) luaL_error(L, "%s: nothing of this render call is open to close", name);
  const EndRecord& rec = endStack[i];
  if (rec.code != code) luaL_error(L, "%s: the innermost open scope is closed by %s", name, kEndNames[rec.code]);
  checkClosable(L, name, rec, endStack.size() - i - 1, endsWindow(code));
  endStack.erase(endStack.begin() + i);
  ImEndStack(code);
}

void ImGuiBind_ListBoxOpened() {
  AddToStack(kEndChildFrame);  // its record, taken back at once: the list box keeps it
  bindCall.listBoxes.push_back({endStack.back(), endStack.size() - 1});
  endStack.pop_back();
}

void ImGuiBind_ListBoxClose(lua_State* L) {
  const char* name = "ListBoxFooter";
  if (bindCall.listBoxes.empty()) luaL_error(L, "%s: no list box of this render call is open", name);
  if (scopeInsideListBox()) {
    int i = static_cast<int>(endStack.size()) - 1;
    while (endStack[i].code == kPopStyleVar) i--;
    luaL_error(L, "%s: the innermost open scope is closed by %s", name, kEndNames[endStack[i].code]);
  }
  const BindCall::ListBox& box = bindCall.listBoxes.back();
  checkClosable(L, name, box.opened, endStack.size() - box.depth, true);
  bindCall.listBoxes.pop_back();
  ImGui::ListBoxFooter();
}

void ImGuiBind_PopStyleVars(lua_State* L, int count) {
  if (count < 0) luaL_argerror(L, 1, "negative count");
  int found = 0;
  for (auto it = endStack.rbegin(); it != endStack.rend() && found < count; ++it)
    if (it->code == kPopStyleVar) found++;
  if (found < count) luaL_argerror(L, 1, "more style variables than this render call pushed");
  for (int i = static_cast<int>(endStack.size()) - 1, left = count; i >= 0 && left > 0; i--)
    if (endStack[i].code == kPopStyleVar) endStack.erase(endStack.begin() + i), left--;
  if (count > 0) ImGui::PopStyleVar(count);
}

// ---- the render call -------------------------------------------------------------------------

struct ImGuiBindRenderCall::Saved {
  std::thread::id thread;
  std::deque<EndRecord> endStack;
  int colors, allowKeyboardFocus, buttonRepeat;
  std::vector<WindowPushes> windows;
  std::vector<BindCall::ListBox> listBoxes;
  ImGuiWindow* baseWindow;
  ImGuiOldColumns* baseColumns;
};

ImGuiBindRenderCall::ImGuiBindRenderCall(lua_State* L) : saved(new Saved) {
  // A render call inside another one (a script that runs a chunk through
  // RunString) gets a fresh record; the outer one is put back at its end.
  saved->thread = bindCall.thread.load();
  saved->endStack.swap(endStack);
  saved->colors = bindCall.colors;
  saved->allowKeyboardFocus = bindCall.allowKeyboardFocus;
  saved->buttonRepeat = bindCall.buttonRepeat;
  saved->windows.swap(bindCall.windows);
  saved->listBoxes.swap(bindCall.listBoxes);
  ImGuiContext* g = GImGui;
  saved->baseWindow = g ? g->CurrentWindow : nullptr;
  saved->baseColumns = saved->baseWindow ? saved->baseWindow->DC.CurrentColumns : nullptr;
  bindCall.colors = bindCall.allowKeyboardFocus = bindCall.buttonRepeat = 0;
  if (saved->baseWindow) bindCall.pushesOf(saved->baseWindow);  // where its stacks start
  lState = L;
  bindCall.thread.store(std::this_thread::get_id());
}

ImGuiBindRenderCall::~ImGuiBindRenderCall() {
  closeLeftovers();
  bindCall.thread.store(saved->thread);
  endStack.swap(saved->endStack);
  bindCall.colors = saved->colors;
  bindCall.allowKeyboardFocus = saved->allowKeyboardFocus;
  bindCall.buttonRepeat = saved->buttonRepeat;
  bindCall.windows.swap(saved->windows);
  bindCall.listBoxes.swap(saved->listBoxes);
  delete saved;
}

// Pops what the script pushed in the current window and did not pop.
static int popWindowPushes(ImGuiWindow* window) {
  int closed = 0;
  for (WindowPushes& w : bindCall.windows) {
    if (w.window != window) continue;
    for (; w.canPopId(); w.ids--, closed++) ImGui::PopID();
    for (; w.canPopItemWidth(); w.itemWidths--, closed++) ImGui::PopItemWidth();
    for (; w.canPopTextWrapPos(); w.textWrapPositions--, closed++) ImGui::PopTextWrapPos();
    for (; w.canPopClipRect(); w.clipRects--, closed++) ImGui::PopClipRect();
    w.ids = w.itemWidths = w.textWrapPositions = w.clipRects = 0;
  }
  return closed;
}

int ImGuiBindRenderCall::closeLeftovers() {
  ImGuiContext* g = GImGui;
  int closed = 0;
  if (!g || !g->WithinFrameScope) {
    // No frame to close anything in: the records are stale.
    endStack.clear();
    bindCall.listBoxes.clear();
    bindCall.windows.clear();
    bindCall.colors = bindCall.allowKeyboardFocus = bindCall.buttonRepeat = 0;
    return 0;
  }
  while (!endStack.empty() || !bindCall.listBoxes.empty()) {
    // The innermost scope: a list box when nothing was recorded after it.
    bool listBox = !bindCall.listBoxes.empty() && bindCall.listBoxes.back().depth >= endStack.size();
    EndRecord rec = listBox ? bindCall.listBoxes.back().opened : endStack.back();
    if (listBox || rec.code != kPopStyleVar) {
      // Every window a binding opens is recorded, so the innermost record
      // belongs to the current window; what was pushed inside goes first.
      if (rec.window != g->CurrentWindow) break;
      WindowPushes& w = bindCall.pushesOf(rec.window);
      for (; w.ids > rec.ids && w.canPopId(); w.ids--, closed++) ImGui::PopID();
      for (; bindCall.colors > rec.colors; bindCall.colors--, closed++) ImGui::PopStyleColor();
      for (; itemFlags() > rec.itemFlags; closed++) {
        if (bindCall.buttonRepeat > 0)
          bindCall.buttonRepeat--;
        else
          bindCall.allowKeyboardFocus--;
        ImGui::PopItemFlag();
      }
    }
    if (listBox) {
      bindCall.listBoxes.pop_back();
      ImGui::ListBoxFooter();
    } else {
      endStack.pop_back();
      ImEndStack(rec.code);
    }
    closed++;
  }
  endStack.clear();
  bindCall.listBoxes.clear();
  if (g->CurrentWindow == saved->baseWindow && g->CurrentWindow &&
      g->CurrentWindow->DC.CurrentColumns != saved->baseColumns && !saved->baseColumns) {
    ImGui::Columns(1);
    closed++;
  }
  closed += popWindowPushes(g->CurrentWindow);
  bindCall.windows.clear();
  for (; bindCall.colors > 0; bindCall.colors--, closed++) ImGui::PopStyleColor();
  for (; bindCall.allowKeyboardFocus > 0; bindCall.allowKeyboardFocus--, closed++) ImGui::PopAllowKeyboardFocus();
  for (; bindCall.buttonRepeat > 0; bindCall.buttonRepeat--, closed++) ImGui::PopButtonRepeat();
  // Settings meant for a next window or item that never came would go to
  // the next script's.
  g->NextWindowData.ClearFlags();
  g->NextItemData.ClearFlags();
  return closed;
}

// ---- running a chunk --------------------------------------------------------------------

const char* RunString(const char* text) {
  if (!lState) {
    fputs("You didn't assign the global lState, either assign that or refactor LoadImguiBindings and RunString\n",
          stderr);
    return "no Lua state to run in";
  }
  lua_State* L = lState;
  if (!text) return "no chunk to run";
  // The message returned is the error value itself: it stays on the stack
  // for the caller.
  VXRLUA_ProtectedRun run(L, 1);
  run.keepStack();
  if (!run.hasRoom()) return "stack overflow";
  if (!run.load(text, strlen(text), text)) return run.caught() ? "exception while loading" : lua_tostring(L, -1);
  bool ran;
  int left;
  {
    ImGuiBindRenderCall call(L);
    ran = run.call(0, 0);
    left = call.closeLeftovers();
  }
  lState = L;
  if (!ran) return run.caught() ? "exception while running" : lua_tostring(L, -1);
  return left ? "Script didn't clean up imgui stack properly" : nullptr;
}
