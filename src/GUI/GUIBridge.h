// The overlay's script interface: the nine module-table functions, the
// render and mod-list callbacks stored in each state's registry, and the
// calls of those callbacks from the frame.
#pragma once

#include "ModList.h"  // the producers of the mod-list callback's arguments

struct lua_State;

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
