// What the binding functions share with the scope end stack: the state of
// the running render call, and the argument readers every binding reads with.
#pragma once

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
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
// Dear ImGui's own stacks may drop entries too (a table's end restores the
// item widths it found), so a pop also needs the stack to be above the size
// it had when this render call first saw the window.
struct WindowPushes {
  ImGuiWindow* window;
  int ids;
  int itemWidths;
  int textWrapPositions;
  int clipRects;
  int idFloor, itemWidthFloor, textWrapFloor, clipRectFloor;

  bool canPopId() const;
  bool canPopItemWidth() const;
  bool canPopTextWrapPos() const;
  bool canPopClipRect() const;
};

struct BindCall {
  // The thread whose render call runs, or none.
  std::atomic<std::thread::id> thread{};
  int colors = 0;
  int allowKeyboardFocus = 0;
  int buttonRepeat = 0;
  std::vector<WindowPushes> windows;
  // List boxes still open, innermost last: a list box is a child window
  // that the end stack does not record, so each keeps how many records
  // the end stack held when it opened.
  struct ListBox {
    EndRecord opened;
    size_t depth;
  };
  std::vector<ListBox> listBoxes;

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
// Records a list box that opened in the current window.
void ImGuiBind_ListBoxOpened();
// The same checks for the innermost list box, then its end.
void ImGuiBind_ListBoxClose(lua_State* L);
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

  // Text. No reader allocates: a number given as text is written here, as
  // Lua would write it, into room of the reader's own instead of onto the
  // stack as lua_tolstring does. An allocation can run a script's finalizer,
  // which may call the bindings and change what the binding has checked
  // already (end the window, open a modal popup, push a tree level), so a
  // binding makes none between its first check and its call into Dear
  // ImGui. The results it pushes after that call are copied out of Dear
  // ImGui's memory first (ImGuiBindFunctions.cpp).
  const char* text(size_t* len = nullptr) {
    int arg = pos++;
    if (lua_type(L, arg) == LUA_TNUMBER) return numberText(arg, len);
    return luaL_checklstring(L, arg, len);
  }
  // A file name: text without a zero byte, which would cut the name short.
  const char* path() {
    int arg = pos;
    size_t len;
    const char* name = text(&len);
    if (memchr(name, '\0', len) != nullptr) fail(arg, "path contains a zero byte");
    return name;
  }
  // Any number but NaN, which Dear ImGui would round into ints.
  float number() {
    double v = luaL_checknumber(L, pos);
    return toFloat(v, pos++);
  }
  // A position, size or distance in pixels: what Dear ImGui adds up and
  // rounds into ints must stay far from their limits.
  float coord() {
    double v = luaL_checknumber(L, pos);
    return toCoord(v, pos++);
  }
  // The value of a slider, drag or input: a finite float.
  float value() {
    double v = luaL_checknumber(L, pos);
    if (!(std::fabs(v) <= FLT_MAX)) fail(pos, "number out of range");
    pos++;
    return static_cast<float>(v);
  }
  int integer() {
    double v = luaL_checknumber(L, pos);
    return toInt(v, pos++);
  }
  // An index, count or choice from lo to hi, truncated toward zero as
  // integer() is. Any other number (however far out, infinite or NaN)
  // fails with `what`, which says what the argument is out of.
  int within(int lo, int hi, const char* what) {
    double v = luaL_checknumber(L, pos);
    return toWithin(v, lo, hi, what, pos++);
  }
  // An integer taken whole (a colour such as 4294967295 or -1) and kept to its low 32 bits.
  unsigned u32() {
    double v = luaL_checknumber(L, pos);
    return toU32(v, pos++);
  }
  bool truth() { return lua_toboolean(L, pos++) != 0; }

  float optNumber(float def) {
    if (!given()) return pos++, def;
    double v = loose();
    return toFloat(v, pos - 1);
  }
  float optCoord(float def) {
    if (!given()) return pos++, def;
    double v = loose();
    return toCoord(v, pos - 1);
  }
  int optInt(int def) {
    if (!given()) return pos++, def;
    double v = loose();
    return toInt(v, pos - 1);
  }
  int optWithin(int def, int lo, int hi, const char* what) {
    if (!given()) return pos++, def;
    double v = loose();
    return toWithin(v, lo, hi, what, pos - 1);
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
    if (t == LUA_TNUMBER) return numberText(pos++, len);
    if (t != LUA_TSTRING) return pos++, nullptr;
    return lua_tolstring(L, pos++, len);
  }
  const char* optPath() {
    int arg = pos;
    size_t len;
    const char* name = optText(&len);
    if (name && memchr(name, '\0', len) != nullptr) fail(arg, "path contains a zero byte");
    return name;
  }
  // A number that a required value format follows: read when given, else
  // the position stays, so the format is missed at the first absent place.
  float looseNumber() {
    int arg = pos;
    return toFloat(looseDouble(), arg);
  }
  double looseDouble() { return given() ? loose() : 0.0; }

  // Two-number vectors are positions, sizes or texture coordinates.
  ImVec2 vec2() {
    float x = coord();
    return ImVec2(x, coord());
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
  // No binding reads more texts than this.
  static constexpr int kNumberTexts = 4;
  char numberTexts[kNumberTexts][LUAI_MAXNUMBER2STR];
  int numberTextCount = 0;
  const char* numberText(int arg, size_t* len) {
    if (numberTextCount == kNumberTexts) fail(arg, "too many numbers given as text");
    char* out = numberTexts[numberTextCount++];
    int written = snprintf(out, LUAI_MAXNUMBER2STR, LUA_NUMBER_FMT, static_cast<LUAI_UACNUMBER>(lua_tonumber(L, arg)));
    if (len) *len = written < 0 ? 0 : std::min(static_cast<size_t>(written), static_cast<size_t>(LUAI_MAXNUMBER2STR - 1));
    return out;
  }
  double loose() { return lua_tonumberx(L, pos++, nullptr); }
  float toFloat(double v, int arg) {
    if (v != v) fail(arg, "number expected, got NaN");
    return static_cast<float>(v);
  }
  float toCoord(double v, int arg) {
    if (!(v >= -kMaxCoord && v <= kMaxCoord)) fail(arg, "coordinate out of range");
    return static_cast<float>(v);
  }
  static constexpr double kMaxCoord = 1e7;
  int toInt(double v, int arg) {
    // Truncated toward zero; what does not fit an int is refused rather
    // than converted with undefined behaviour.
    if (!(v > -2147483649.0 && v < 2147483648.0)) fail(arg, "number out of range");
    return static_cast<int>(v);
  }
  int toWithin(double v, int lo, int hi, const char* what, int arg) {
    double whole = std::trunc(v);
    if (!(whole >= lo && whole <= hi)) fail(arg, what);
    return static_cast<int>(whole);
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
