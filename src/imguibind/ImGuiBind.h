// The Dear ImGui bindings that scripts draw with: the binding table that
// getGUIBindings returns, its "constant" enum tables, and the record of the
// scopes a script opened (endStack), which is closed after every render call
// whatever the script did.
#pragma once

#include <deque>
#include <thread>

struct lua_State;
struct ImGuiWindow;

// ---- the binding table ------------------------------------------------------
// Builds a new binding table with its "constant" tables on L's stack; 1.
int LoadImguiBindingsAtState(lua_State* L);
// The same on lState, stored as its global "imgui".
void LoadImguiBindings();
// Stores the 27 enum tables under `key` of the table at the top of L's stack.
void PushImguiEnums(lua_State* L, const char* key);

// Registrations of the binding table, in order (the last is a second "Button").
extern const int kImguiBindingCount;

// ---- values of the constant tables in this Dear ImGui ----------------------------
// Scripts pass the constant tables' values; where this Dear ImGui numbers a
// family differently these give its values. -1: no such style variable.
// The scripts number kImguiScriptStyleVars style variables, from 0.
constexpr int kImguiScriptStyleVars = 24;
int ImGuiBind_StyleVar(int scriptValue);
int ImGuiBind_HoveredFlags(int scriptFlags);
int ImGuiBind_InputTextFlags(int scriptFlags);
int ImGuiBind_TableColumnFlags(int scriptFlags);
// Frozen rows and columns have no table flags here: they come back apart.
int ImGuiBind_TableFlags(int scriptFlags, int* freezeColumns, int* freezeRows);

// ---- the scope end stack --------------------------------------------------------
// One scope a binding opened: its end code, the window it was opened in
// (where its end call must run), and how many identifiers (in that window),
// style colours and item flags the script had pushed when it was opened.
struct EndRecord {
  int code;
  ImGuiWindow* window;
  int ids;
  int colors;
  int itemFlags;
};

enum EndCode {
  kEndFrame = 0, kEnd, kEndChild, kPopStyleVar, kEndGroup, kEndCombo, kTreePop, kEndMenuBar,
  kEndMainMenuBar, kEndMenu, kEndTooltip, kEndPopup, kEndTable, kEndTabBar, kEndTabItem,
  kEndDragDropSource, kEndDragDropTarget, kEndChildFrame, kEndCodeCount
};

extern std::deque<EndRecord> endStack;
// The state of the latest render call.
extern lua_State* lState;

void AddToStack(int code);
// Removes the last record, if any.
void PopEndStack(int code);
// Makes the call that closes a scope of `code`; other codes do nothing.
void ImEndStack(int code);
// Runs a chunk in lState inside a render call; null, or a message.
const char* RunString(const char* text);

// ---- the render call ----------------------------------------------------------------
// The bindings work only while one of these lives on the thread that made
// it, inside a Dear ImGui frame: the overlay makes one around each call of a
// script's render function. Its end closes what the script left open.
class ImGuiBindRenderCall {
 public:
  explicit ImGuiBindRenderCall(lua_State* L);
  ~ImGuiBindRenderCall();
  ImGuiBindRenderCall(const ImGuiBindRenderCall&) = delete;
  ImGuiBindRenderCall& operator=(const ImGuiBindRenderCall&) = delete;
  // Closes, innermost first, every scope the script left open; returns how many.
  int closeLeftovers();

 private:
  struct Saved;
  Saved* saved;
};
