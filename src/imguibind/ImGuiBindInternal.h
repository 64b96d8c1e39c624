// What the binding functions share with the scope end stack: the state of
// the running render call, and the argument readers every binding reads with.
#pragma once

#include <atomic>
#include <thread>
#include <vector>

#include "imgui.h"
#include "imguibind/ImGuiBind.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

// ---- the running render call ---------------------------------------------------------
// What the script pushed on Dear ImGui's stacks that are not scopes of
// endStack; a pop beyond these would reach under what the overlay or an
// earlier script pushed, or past the bottom of the stack.
struct WindowPushes {
  ImGuiWindow* window;
  int ids;
  int itemWidths;
  int textWrapPositions;
  int clipRects;
};

struct BindCall {
  // The thread whose render call runs, or none.
  std::atomic<std::thread::id> thread{};
  int colors = 0;
  int allowKeyboardFocus = 0;
  int buttonRepeat = 0;
  std::vector<WindowPushes> windows;
  // Child windows of list boxes still open, innermost last.
  std::vector<ImGuiWindow*> listBoxes;

  WindowPushes& pushesOf(ImGuiWindow* window);
};
extern BindCall bindCall;

// Raises a Lua error unless a render call runs on this thread inside a frame.
void ImGuiBind_Enter(lua_State* L, const char* name);
// Records the scope `code` opened in the current window.
void ImGuiBind_Opened(int code);
// Checks that the innermost open scope (style variables aside) has `code`
// and belongs to the current window, then makes the closing call and
// removes its record; raises a Lua error, and calls nothing, otherwise.
void ImGuiBind_Close(lua_State* L, const char* name, int code);
// Pops `count` style variables that this render call pushed.
void ImGuiBind_PopStyleVars(lua_State* L, int count);

// ---- argument readers ------------------------------------------------------------------
// Arguments are read in order from position 1. Required ones are checked
// (a wrong kind is Lua's standard argument error); optional ones are read
// only when the call reaches their position, without a type check. Every
// value that goes into an int, an array index or a buffer size is checked.
class Args {
 public:
  explicit Args(lua_State* L) : L(L), n(lua_gettop(L)) {}

  lua_State* const L;
  const int n;  // how many arguments (explicit nils count)
  int pos = 1;  // position of the next argument

  bool given() const { return n >= pos; }

  const char* text(size_t* len = nullptr) { return luaL_checklstring(L, pos++, len); }
  float number() { return static_cast<float>(luaL_checknumber(L, pos++)); }
  int integer() {
    double v = luaL_checknumber(L, pos);
    return toInt(v, pos++);
  }
  // An integer taken whole (a colour such as 4294967295 or -1) and kept to its low 32 bits.
  unsigned u32() {
    double v = luaL_checknumber(L, pos);
    return toU32(v, pos++);
  }
  bool truth() { return lua_toboolean(L, pos++) != 0; }

  float optNumber(float def) { return given() ? static_cast<float>(loose()) : (pos++, def); }
  int optInt(int def) {
    if (!given()) return pos++, def;
    double v = loose();
    return toInt(v, pos - 1);
  }
  unsigned optU32(unsigned def) {
    if (!given()) return pos++, def;
    double v = loose();
    return toU32(v, pos - 1);
  }
  bool optTruth(bool def) { return given() ? truth() : (pos++, def); }
  // A string or a number; anything else (or nothing) is absent.
  const char* optText(size_t* len = nullptr) {
    if (len) *len = 0;
    if (!given()) return pos++, nullptr;
    int t = lua_type(L, pos);
    if (t != LUA_TSTRING && t != LUA_TNUMBER) return pos++, nullptr;
    return lua_tolstring(L, pos++, len);
  }
  // A number that a required value format follows: read when given, else
  // the position stays, so the format is missed at the first absent place.
  float looseNumber() { return static_cast<float>(looseDouble()); }
  double looseDouble() { return given() ? loose() : 0.0; }

  ImVec2 vec2() {
    float x = number();
    return ImVec2(x, number());
  }
  ImVec4 vec4() {
    float r = number(), g = number(), b = number();
    return ImVec4(r, g, b, number());
  }
  // Optional vectors are read when at least two of their numbers are there;
  // later positions move only when they were.
  ImVec2 optVec2(ImVec2 def) { return n > pos ? vec2() : def; }
  ImVec4 optVec4(ImVec4 def) { return n > pos ? vec4() : def; }
  bool vectorGiven() const { return n > pos; }

  [[noreturn]] void fail(int arg, const char* msg) {
    luaL_argerror(L, arg, msg);
    throw 0;  // not reached: the argument error does not return
  }

 private:
  double loose() { return lua_tonumberx(L, pos++, nullptr); }
  int toInt(double v, int arg) {
    // Truncated toward zero; what does not fit an int is refused rather
    // than converted with undefined behaviour.
    if (!(v > -2147483649.0 && v < 2147483648.0)) fail(arg, "number out of range");
    return static_cast<int>(v);
  }
  unsigned toU32(double v, int arg) {
    if (!(v > -9.2e18 && v < 9.2e18)) fail(arg, "number out of range");
    return static_cast<unsigned>(static_cast<unsigned long long>(static_cast<long long>(v)));
  }
};

inline void pushVec2(lua_State* L, ImVec2 v) {
  lua_pushnumber(L, v.x);
  lua_pushnumber(L, v.y);
}
inline void pushU32(lua_State* L, unsigned v) { lua_pushunsigned(L, v); }
