// The overlay's script interface: the nine module-table functions, the
// render and mod-list callbacks stored in each state's registry, and the
// calls of those callbacks from the frame.
#pragma once

struct lua_State;

// Producer of the mod-list callback's arguments; lives on its creator's
// stack for one GUIBridge_NotifyModList call.
class GUIBridge_NotifyModListCallbackData {
 public:
  virtual ~GUIBridge_NotifyModListCallbackData() = default;
  // Pushes the callback's arguments onto L; returns how many, or -1 (nothing
  // pushed) when there is nothing to report any more and the callback is not
  // to be called. Runs inside the bridge's protected call, on the main state:
  // it may raise, and any of its allocations may run script code, so it
  // holds no lock and no pointer into memory that script code can free
  // across them.
  virtual int getLUAData(lua_State* L) = 0;
};

// Render calls that failed, over all states and passes; above 10 ends them
// until a script sets its render function again.
extern int GUI_LUARenderCallbackRefErrors;

extern "C" {
// Puts the nine functions into the table at the top of L's stack.
void GUIBridge_Register(lua_State* L);
// Pass 1 (windows) and pass 2 (menu-bar entries) in the main, then the game state.
int GUIBridge_Render();
int GUIBridge_RenderModMenu();
// 1 when a mod-list callback was stored (called unless obj had nothing to
// report, also when it raised); obj may be null (one nil argument).
int GUIBridge_NotifyModList(GUIBridge_NotifyModListCallbackData* obj);
int GUIBridge_GC(lua_State* L);
}

int GUIBridge_Render_traceback(lua_State* L);
