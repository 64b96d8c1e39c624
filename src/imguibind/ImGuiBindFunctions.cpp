// The binding functions: each reads its arguments (ImGuiBindInternal.h),
// makes one call into Dear ImGui and pushes the results; those that open
// or close a scope record it on the end stack. Values that would index
// Dear ImGui's arrays, size a buffer or reach a printf-style format are
// checked first, and a misuse raises a Lua error before anything is called.
//
// Script code can run inside a binding: any Lua allocation can run the
// collector, and with it a finalizer that calls the bindings (or tears
// down what they draw in). The rules that keep a binding safe from it:
// - read every argument, check, call Dear ImGui, and only then push: the
//   argument readers never allocate (ImGuiBindInternal.h), so nothing runs
//   between a check and the call it guards;
// - what is pushed is copied out of Dear ImGui's memory (its pools,
//   buffers and the back end's clipboard text) before the first
//   allocation, since a finalizer can free or move that memory;
// - a copy that has a destructor (a text of any length) is held only in a
//   body run through VXRLUA_CallUnwindSafe, so that an error raised by an
//   allocation (a finalizer's, in its "error in __gc metamethod") unwinds it.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "AsideFile.h"
#include "VXRLua.h"
#include "platform.h"
#include "imgui_internal.h"
#include "imguibind/ImGuiBindInternal.h"
#include "imguibind/ImGuiBindList.h"

namespace {

// ---- checked values ----------------------------------------------------------------

// Indices into Dear ImGui's tables, and the choices and counts that have
// bounds, are read with Args::within: a number of any size outside the
// bounds gets the argument's own error.
int colourIndex(Args& a) { return a.within(0, ImGuiCol_COUNT - 1, "colour index out of range"); }

// Style variables of this Dear ImGui that hold two numbers.
bool styleVarIsVec2(int var) {
  switch (var) {
    case ImGuiStyleVar_WindowPadding: case ImGuiStyleVar_WindowMinSize: case ImGuiStyleVar_WindowTitleAlign:
    case ImGuiStyleVar_FramePadding: case ImGuiStyleVar_ItemSpacing: case ImGuiStyleVar_ItemInnerSpacing:
    case ImGuiStyleVar_CellPadding: case ImGuiStyleVar_ButtonTextAlign: case ImGuiStyleVar_SelectableTextAlign:
      return true;
    default:
      return false;
  }
}

int styleVar(Args& a, bool vec2) {
  int var = ImGuiBind_StyleVar(a.within(0, kImguiScriptStyleVars - 1, "style variable out of range"));
  if (styleVarIsVec2(var) != vec2) a.fail(a.pos - 1, vec2 ? "style variable holds one number" : "style variable holds two numbers");
  return var;
}

// A condition is none or exactly one of the Cond values.
int cond(Args& a) {
  int c = a.optWithin(0, 0, ImGuiCond_Appearing, "not a condition");
  if (c != 0 && c != ImGuiCond_Always && c != ImGuiCond_Once && c != ImGuiCond_FirstUseEver && c != ImGuiCond_Appearing)
    a.fail(a.pos - 1, "not a condition");
  return c;
}

// Window flags a script may give; the rest are Dear ImGui's own markers of
// child windows, tooltips, popups and menus, which it sets itself and
// which make a plain Begin read its popup stack past the end. NavFlattened
// is for child windows: on a window without a parent Dear ImGui follows a
// null parent.
int windowFlags(int flags, bool child = false) {
  flags &= (1 << 24) - 1;
  return child ? flags : flags & ~ImGuiWindowFlags_NavFlattened;
}

int mouseButton(Args& a, bool optional) {
  const int last = ImGuiMouseButton_COUNT - 1;
  const char* what = "mouse button out of range";
  return optional ? a.optWithin(0, 0, last, what) : a.within(0, last, what);
}

int keyIndex(Args& a) { return a.within(0, IM_ARRAYSIZE(ImGuiIO::KeysDown) - 1, "key index out of range"); }

// Value formats: exactly one conversion, of the value's kind, with no
// length modifier and no '*' (either would read an argument never passed).
void checkFormat(Args& a, int arg, const char* fmt, bool integer) {
  int conversions = 0;
  for (const char* p = fmt; *p; p++) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      p++;
      continue;
    }
    p++;
    while (*p && strchr("-+ #0", *p)) p++;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9') p++;
    }
    const char* kinds = integer ? "diuoxX" : "fFeEgGaA";
    if (!*p || !strchr(kinds, *p))
      a.fail(arg, integer ? "format needs one integer conversion (%d, %i, %u, %o, %x or %X)"
                          : "format needs one number conversion (%f, %e, %g or %a)");
    conversions++;
  }
  if (conversions != 1)
    a.fail(arg, integer ? "format needs one integer conversion (%d, %i, %u, %o, %x or %X)"
                        : "format needs one number conversion (%f, %e, %g or %a)");
}

const char* format(Args& a, bool integer) {
  int arg = a.pos;
  const char* fmt = a.text();
  checkFormat(a, arg, fmt, integer);
  return fmt;
}

const char* optFormat(Args& a, bool integer) {
  int arg = a.pos;
  const char* fmt = a.optText();
  if (fmt) checkFormat(a, arg, fmt, integer);
  return fmt;
}

// Slider and drag bounds: Dear ImGui subtracts them from each other in the
// value's own type.
void checkRange(Args& a, int arg, float lo, float hi) {
  if (!(std::fabs(lo) <= FLT_MAX / 2 && std::fabs(hi) <= FLT_MAX / 2)) a.fail(arg, "range bound too large");
}
void checkRange(Args& a, int arg, int lo, int hi) {
  if (lo < INT_MIN / 2 || lo > INT_MAX / 2 || hi < INT_MIN / 2 || hi > INT_MAX / 2) a.fail(arg, "range bound too large");
}

ImGuiSliderFlags powerFlags(float power) { return power != 1.0f ? ImGuiSliderFlags_Logarithmic : 0; }

// The end of a text that a second argument gives: a byte count within the
// text; anything else (a second string included) means the whole text.
const char* textEnd(Args& a, const char* text, size_t len) {
  if (!a.given()) return a.pos++, text + len;
  if (lua_type(a.L, a.pos) != LUA_TNUMBER) return a.pos++, text + len;
  double count = lua_tonumber(a.L, a.pos++);
  if (!(count >= 0)) return text;
  return count >= static_cast<double>(len) ? text + len : text + static_cast<size_t>(count);
}

constexpr size_t kMaxInputTextSize = 1u << 20;

// The edit buffer of the InputText family: buf_size bytes of the script's
// text (cut at its first NUL, padded with NULs) and one more NUL.
struct EditBuffer {
  std::string bytes;
  size_t size;
  EditBuffer(Args& a, const char* text) {
    int arg = a.pos;
    double n = luaL_checknumber(a.L, a.pos++);
    if (!(n >= 1 && n <= static_cast<double>(kMaxInputTextSize))) a.fail(arg, "buffer size must be 1 to 1048576");
    size = static_cast<size_t>(n);
    bytes.assign(size + 1, '\0');
    size_t len = strnlen(text, size);
    memcpy(&bytes[0], text, len);
  }
  char* data() { return &bytes[0]; }
  void push(lua_State* L) { lua_pushstring(L, data()); }
};

// A widget's label is its identifier too: an empty one at a window's top
// level would be the window's own.
const char* label(Args& a) {
  int arg = a.pos;
  const char* text = a.text();
  if (ImGui::GetID(text) == GImGui->CurrentWindow->ID) a.fail(arg, "empty label at a window's top level (name it after ##)");
  return text;
}

const char* windowName(Args& a) {
  int arg = a.pos;
  const char* name = a.text();
  if (!name[0]) a.fail(arg, "empty window name");
  return name;
}

// A window keeps the kind it was begun as (in the same frame, its flags):
// begun again as another kind, a popup's window is taken for a plain one
// or the other way round, and Dear ImGui reads its popup stack past the end.
constexpr int kSpecialWindowFlags =
    ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_Tooltip | ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal |
    ImGuiWindowFlags_ChildMenu;

void requireWindowKind(Args& a, int arg, const char* name, int kind) {
  ImGuiWindow* window = ImGui::FindWindowByName(name);
  if (window && (window->Flags & kSpecialWindowFlags) != kind)
    a.fail(arg, kind ? "a window of this name is not a modal popup" : "a window of this name is a popup, child, tooltip or menu");
}

// A window that appears while a modal popup is open outside the windows
// being drawn is put behind that modal; this Dear ImGui looks for the modal
// among the windows the new one is begun in and follows a null pointer when
// it is not there (a modal opened from another window, or one opened this
// frame and not shown yet). This is its search, from the current window,
// without the null steps: true where it would fail.
bool insideBeginStackOf(ImGuiWindow* p) {
  for (ImGuiWindow* w = GImGui->CurrentWindow; w; w = w->ParentWindowInBeginStack)
    if (w == p) return true;
  return false;
}

bool appearingBesideModalFails() {
  ImGuiContext& g = *GImGui;
  ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
  if (!modal || insideBeginStackOf(modal)) return false;
  for (int i = g.OpenPopupStack.Size - 1; i >= 0; i--) {
    ImGuiWindow* popup = g.OpenPopupStack.Data[i].Window;
    if (!popup || !popup->WasActive || !(popup->Flags & ImGuiWindowFlags_Modal)) continue;
    if (insideBeginStackOf(popup)) break;
    for (ImGuiWindow* up = popup->ParentWindowInBeginStack; up; up = up->RootWindow->ParentWindowInBeginStack)
      if (insideBeginStackOf(up->RootWindow)) return false;
    return true;  // the search would step from a top-level window to its null parent
  }
  return true;
}

// Popups want the focus when they appear, whatever their flags.
void requireNoModalBeside(lua_State* L, const char* name) {
  if (appearingBesideModalFails()) luaL_error(L, "%s: a modal popup of another window is open", name);
}

// A child's identifier: its item in the parent window takes it when the
// child ends, so it may not be the parent's own either (GetID('') there).
ImGuiID childId(Args& a) {
  int arg = a.pos;
  ImGuiID id = a.u32();
  if (id == 0) a.fail(arg, "identifier must not be 0");
  if (id == GImGui->CurrentWindow->ID) a.fail(arg, "identifier is the window's own");
  return id;
}

// Dear ImGui keeps one bit per tree level of a window in 32 bits.
constexpr int kMaxTreeDepth = 31;
void treeRoom(lua_State* L, const char* name) {
  if (GImGui->CurrentWindow->DC.TreeDepth >= kMaxTreeDepth) luaL_error(L, "%s: trees nest 31 levels deep at most", name);
}

int inputTextFlags(Args& a) { return ImGuiBind_InputTextFlags(a.optInt(0)); }

ImGuiTable* requireTable(lua_State* L, const char* name) {
  ImGuiTable* table = GImGui->CurrentTable;
  if (!table) luaL_error(L, "%s: no table (BeginTable) is open", name);
  return table;
}

// A column of the current table; -1 is the current column. -1 again when
// there is no such column: no table, or no cell entered yet (this Dear
// ImGui would index its columns with -1 then).
int tableColumn(Args& a, ImGuiTable* table) {
  int column = a.optWithin(-1, -1, table ? table->ColumnsCount - 1 : 0, "column out of range");
  if (!table) return -1;
  return column < 0 ? table->CurrentColumn : column;
}

// Legacy columns: -1 is the current one (the default when optional);
// offsets go one past the last.
int oldColumn(Args& a, bool optional, bool offset) {
  ImGuiOldColumns* columns = GImGui->CurrentWindow->DC.CurrentColumns;
  int last = (columns ? columns->Count : 1) - (offset ? 0 : 1);
  const char* what = "column out of range";
  return optional ? a.optWithin(-1, -1, last, what) : a.within(-1, last, what);
}

ImGuiOldColumns* requireColumns(lua_State* L, const char* name) {
  ImGuiOldColumns* columns = GImGui->CurrentWindow->DC.CurrentColumns;
  if (!columns) luaL_error(L, "%s: no columns (Columns) are set", name);
  return columns;
}

// Only the overlay's font texture is a texture a script can name: any
// other number would reach the renderer as a handle it never made.
ImTextureID texture(Args& a) {
  int arg = a.pos;
  double v = luaL_checknumber(a.L, a.pos++);
  ImTextureID atlas = ImGui::GetIO().Fonts->TexID;
  if (!(v >= 0 && v < 9.2e18) || reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(v)) != atlas)
    a.fail(arg, "unknown texture");
  return atlas;
}

// A popup opened from the last item needs that item to have an identifier.
void requireItemId(lua_State* L, const char* name, const char* strId) {
  if (!strId && GImGui->LastItemData.ID == 0)
    luaL_error(L, "%s: the last item has no identifier; give one", name);
}

WindowPushes& windowPushes() { return bindCall.pushesOf(GImGui->CurrentWindow); }

// Refuses a pop that would reach under what this render call pushed.
void requirePushed(lua_State* L, const char* name, int pushed, int count) {
  if (count < 0) luaL_argerror(L, 1, "negative count");
  if (count > pushed) luaL_error(L, "%s: more than this render call pushed here", name);
}

}  // namespace

#define BODY(name) static int body_##name(lua_State* L)

// ---- bodies of the fixed forms and declarations of the written ones ---------------------
#define DECLARE_CUSTOM(name) BODY(name);
#define DECLARE_AGAIN(name)
#define DECLARE_VOID0(name) \
  BODY(name) {              \
    (void)L;                \
    ImGui::name();          \
    return 0;               \
  }
#define DECLARE_BOOL0(name)             \
  BODY(name) {                          \
    lua_pushboolean(L, ImGui::name()); \
    return 1;                           \
  }
#define DECLARE_FLOAT0(name)           \
  BODY(name) {                         \
    lua_pushnumber(L, ImGui::name()); \
    return 1;                          \
  }
#define DECLARE_VEC2(name)     \
  BODY(name) {                 \
    pushVec2(L, ImGui::name()); \
    return 2;                  \
  }
#define DECLARE(name, form) DECLARE_##form(name)
ZELVIX_IMGUI_BINDINGS(DECLARE)
#undef DECLARE

// ---- windows -----------------------------------------------------------------------------

// The overlay owns the context and the frame: a script ends neither.
BODY(DestroyContext) { return luaL_error(L, "DestroyContext: the overlay's context cannot be destroyed by a script"); }
BODY(EndFrame) { return luaL_error(L, "EndFrame: the overlay's frame cannot be ended by a script"); }

BODY(GetVersion) {
  lua_pushstring(L, ImGui::GetVersion());
  return 1;
}

BODY(StyleColorsDark) { return ImGui::StyleColorsDark(), 0; }
BODY(StyleColorsClassic) { return ImGui::StyleColorsClassic(), 0; }
BODY(StyleColorsLight) { return ImGui::StyleColorsLight(), 0; }

// Begin, BeginPopupModal and BeginTabItem: an open flag given (even nil)
// goes in by address and comes back after the result.
template <typename Call>
int withOpenFlag(lua_State* L, Args& a, Call call) {
  if (a.n >= a.pos) {
    bool open = a.truth();
    bool r = call(&open);
    lua_pushboolean(L, r);
    lua_pushboolean(L, open);
    return 2;
  }
  lua_pushboolean(L, call(nullptr));
  return 1;
}

BODY(Begin) {
  Args a(L);
  const char* name = windowName(a);
  requireWindowKind(a, 1, name, 0);
  int flags = 0;
  if (a.n >= 3) {
    a.pos = 3;
    flags = windowFlags(a.optInt(0));
  }
  // Beside another window's modal popup a new window appears without
  // taking the focus, which is what would put it behind the modal.
  if (appearingBesideModalFails()) flags |= ImGuiWindowFlags_NoFocusOnAppearing;
  a.pos = 2;
  return withOpenFlag(L, a, [&](bool* open) {
    bool r = ImGui::Begin(name, open, flags);
    ImGuiBind_Opened(kEnd);  // End is due whatever Begin returned
    return r;
  });
}

BODY(End) { return ImGuiBind_Close(L, "End", kEnd), 0; }

template <typename Id>
int beginChild(lua_State* L, Args& a, Id id) {
  ImVec2 size = a.optVec2(ImVec2(0, 0));
  bool border = a.optTruth(false);
  int flags = windowFlags(a.optInt(0), true);
  bool r = ImGui::BeginChild(id, size, border, flags);
  ImGuiBind_Opened(kEndChild);  // EndChild is due whatever BeginChild returned
  lua_pushboolean(L, r);
  return 1;
}

BODY(BeginChild) {
  Args a(L);
  const char* id = label(a);  // the child's item in its parent takes this identifier
  return beginChild(L, a, id);
}
BODY(BeginChild_2) {
  Args a(L);
  ImGuiID id = childId(a);
  return beginChild(L, a, id);
}
BODY(EndChild) { return ImGuiBind_Close(L, "EndChild", kEndChild), 0; }

BODY(SetNextWindowPos) {
  Args a(L);
  ImVec2 pos = a.vec2();
  int c = cond(a);
  ImVec2 pivot = a.optVec2(ImVec2(0, 0));
  ImGui::SetNextWindowPos(pos, c, pivot);
  return 0;
}
BODY(SetNextWindowSize) {
  Args a(L);
  ImVec2 size = a.vec2();
  ImGui::SetNextWindowSize(size, cond(a));
  return 0;
}
BODY(SetNextWindowSizeConstraints) {
  Args a(L);
  // Limits, not positions: "no limit" may be written as math.huge.
  float x0 = a.number(), y0 = a.number(), x1 = a.number(), y1 = a.number();
  ImGui::SetNextWindowSizeConstraints(ImVec2(x0, y0), ImVec2(x1, y1));
  return 0;
}
BODY(SetNextWindowContentSize) {
  Args a(L);
  ImGui::SetNextWindowContentSize(a.vec2());
  return 0;
}
BODY(SetNextWindowCollapsed) {
  Args a(L);
  bool collapsed = a.truth();
  ImGui::SetNextWindowCollapsed(collapsed, cond(a));
  return 0;
}
BODY(SetNextWindowBgAlpha) {
  Args a(L);
  ImGui::SetNextWindowBgAlpha(a.number());
  return 0;
}
// A table's end expects its last row where its window's cursor is. Moving
// the window moves the cursor, and before the table's first row has begun
// nothing brings the two together again.
static void requireNoTableBeforeFirstRow(lua_State* L, const char* name, ImGuiWindow* window) {
  ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.TablesTempDataStacked; i++) {
    ImGuiTable* table = g.Tables.GetByIndex(g.TablesTempData[i].TableIndex);
    if (table->InnerWindow == window && !table->IsInsideRow)
      luaL_error(L, "%s: a table open in the window has no row (TableNextRow) yet", name);
  }
}

BODY(SetWindowPos) {
  Args a(L);
  ImVec2 pos = a.vec2();
  int c = cond(a);
  requireNoTableBeforeFirstRow(L, "SetWindowPos", GImGui->CurrentWindow);
  ImGui::SetWindowPos(pos, c);
  return 0;
}
BODY(SetWindowSize) {
  Args a(L);
  ImVec2 size = a.vec2();
  ImGui::SetWindowSize(size, cond(a));
  return 0;
}
BODY(SetWindowCollapsed) {
  Args a(L);
  bool collapsed = a.truth();
  ImGui::SetWindowCollapsed(collapsed, cond(a));
  return 0;
}
BODY(SetWindowFontScale) {
  Args a(L);
  float scale = a.number();
  if (!(scale > 0 && scale <= 100)) a.fail(1, "scale must be above 0 and at most 100");
  ImGui::SetWindowFontScale(scale);
  return 0;
}
BODY(SetWindowPos_2) {
  Args a(L);
  const char* name = a.text();
  ImVec2 pos = a.vec2();
  int c = cond(a);
  requireNoTableBeforeFirstRow(L, "SetWindowPos_2", ImGui::FindWindowByName(name));
  ImGui::SetWindowPos(name, pos, c);
  return 0;
}
BODY(SetWindowSize_2) {
  Args a(L);
  const char* name = a.text();
  ImVec2 size = a.vec2();
  ImGui::SetWindowSize(name, size, cond(a));
  return 0;
}
BODY(SetWindowCollapsed_2) {
  Args a(L);
  const char* name = a.text();
  bool collapsed = a.truth();
  ImGui::SetWindowCollapsed(name, collapsed, cond(a));
  return 0;
}
BODY(SetWindowFocus_2) {
  Args a(L);
  ImGui::SetWindowFocus(a.text());
  return 0;
}
BODY(SetScrollX) {
  Args a(L);
  ImGui::SetScrollX(a.coord());
  return 0;
}
BODY(SetScrollY) {
  Args a(L);
  ImGui::SetScrollY(a.coord());
  return 0;
}

static float ratio(Args& a) {
  float r = a.optNumber(0.5f);
  if (!(r >= 0 && r <= 1)) a.fail(a.pos - 1, "ratio must be 0 to 1");
  return r;
}

BODY(SetScrollHereX) {
  Args a(L);
  ImGui::SetScrollHereX(ratio(a));
  return 0;
}
BODY(SetScrollHereY) {
  Args a(L);
  ImGui::SetScrollHereY(ratio(a));
  return 0;
}
BODY(SetScrollFromPosX) {
  Args a(L);
  float pos = a.coord();
  ImGui::SetScrollFromPosX(pos, ratio(a));
  return 0;
}
BODY(SetScrollFromPosY) {
  Args a(L);
  float pos = a.coord();
  ImGui::SetScrollFromPosY(pos, ratio(a));
  return 0;
}

// ---- parameter stacks and style ----------------------------------------------------------

// No binding pushes a font, so there is never one to pop.
BODY(PopFont) { return luaL_error(L, "PopFont: no font was pushed"); }

BODY(PushStyleColor) {
  Args a(L);
  int idx = colourIndex(a);
  ImGui::PushStyleColor(idx, static_cast<ImU32>(a.u32()));
  bindCall.colors++;
  return 0;
}
BODY(PushStyleColor_2) {
  Args a(L);
  int idx = colourIndex(a);
  ImGui::PushStyleColor(idx, a.vec4());
  bindCall.colors++;
  return 0;
}
BODY(PopStyleColor) {
  Args a(L);
  int count = a.optInt(1);
  requirePushed(L, "PopStyleColor", bindCall.colors, count);
  ImGui::PopStyleColor(count);
  bindCall.colors -= count;
  return 0;
}
// Style values are sizes, spacings, alignments and an alpha: none is
// negative, and Dear ImGui sizes its items with them (a tab narrower than
// nothing is one of its assertions).
static float styleValue(Args& a) {
  float v = a.coord();
  if (v < 0) a.fail(a.pos - 1, "style value must not be negative");
  return v;
}

BODY(PushStyleVar) {
  Args a(L);
  int var = styleVar(a, false);
  ImGui::PushStyleVar(var, styleValue(a));
  ImGuiBind_Opened(kPopStyleVar);
  return 0;
}
BODY(PushStyleVar_2) {
  Args a(L);
  int var = styleVar(a, true);
  float x = styleValue(a);
  ImGui::PushStyleVar(var, ImVec2(x, styleValue(a)));
  ImGuiBind_Opened(kPopStyleVar);
  return 0;
}
BODY(PopStyleVar) {
  Args a(L);
  ImGuiBind_PopStyleVars(L, a.optInt(1));
  return 0;
}
BODY(GetColorU32) {
  Args a(L);
  int idx = colourIndex(a);
  pushU32(L, ImGui::GetColorU32(idx, a.optNumber(1.0f)));
  return 1;
}
BODY(GetColorU32_2) {
  Args a(L);
  pushU32(L, ImGui::GetColorU32(a.vec4()));
  return 1;
}
BODY(GetColorU32_3) {
  Args a(L);
  pushU32(L, ImGui::GetColorU32(static_cast<ImU32>(a.u32())));
  return 1;
}
BODY(PushItemWidth) {
  Args a(L);
  WindowPushes& w = windowPushes();
  ImGui::PushItemWidth(a.coord());
  w.itemWidths++;
  return 0;
}
BODY(PopItemWidth) {
  WindowPushes& w = windowPushes();
  requirePushed(L, "PopItemWidth", w.canPopItemWidth(), 1);
  ImGui::PopItemWidth();
  w.itemWidths--;
  return 0;
}
BODY(SetNextItemWidth) {
  Args a(L);
  ImGui::SetNextItemWidth(a.coord());
  return 0;
}
BODY(PushTextWrapPos) {
  Args a(L);
  WindowPushes& w = windowPushes();
  ImGui::PushTextWrapPos(a.optCoord(0.0f));
  w.textWrapPositions++;
  return 0;
}
BODY(PopTextWrapPos) {
  WindowPushes& w = windowPushes();
  requirePushed(L, "PopTextWrapPos", w.canPopTextWrapPos(), 1);
  ImGui::PopTextWrapPos();
  w.textWrapPositions--;
  return 0;
}
BODY(PushAllowKeyboardFocus) {
  Args a(L);
  ImGui::PushAllowKeyboardFocus(a.truth());
  bindCall.allowKeyboardFocus++;
  return 0;
}
BODY(PopAllowKeyboardFocus) {
  requirePushed(L, "PopAllowKeyboardFocus", bindCall.allowKeyboardFocus, 1);
  ImGui::PopAllowKeyboardFocus();
  bindCall.allowKeyboardFocus--;
  return 0;
}
BODY(PushButtonRepeat) {
  Args a(L);
  ImGui::PushButtonRepeat(a.truth());
  bindCall.buttonRepeat++;
  return 0;
}
BODY(PopButtonRepeat) {
  requirePushed(L, "PopButtonRepeat", bindCall.buttonRepeat, 1);
  ImGui::PopButtonRepeat();
  bindCall.buttonRepeat--;
  return 0;
}

// ---- cursor, layout and identifiers ---------------------------------------------------------

BODY(SameLine) {
  Args a(L);
  float offset = a.optCoord(0.0f);
  ImGui::SameLine(offset, a.optCoord(-1.0f));
  return 0;
}
BODY(Dummy) {
  Args a(L);
  ImGui::Dummy(a.vec2());
  return 0;
}
BODY(Indent) {
  Args a(L);
  ImGui::Indent(a.optCoord(0.0f));
  return 0;
}
BODY(Unindent) {
  Args a(L);
  ImGui::Unindent(a.optCoord(0.0f));
  return 0;
}
BODY(BeginGroup) {
  ImGui::BeginGroup();
  ImGuiBind_Opened(kEndGroup);
  return 0;
}
BODY(EndGroup) { return ImGuiBind_Close(L, "EndGroup", kEndGroup), 0; }
// In a table the cursor's height belongs to the rows: set before the first
// row is entered, the table's end finds its last row and the cursor apart.
static void requireRowForCursorY(lua_State* L, const char* name) {
  ImGuiTable* table = GImGui->CurrentTable;
  if (table && table->InnerWindow == GImGui->CurrentWindow && !table->IsInsideRow)
    luaL_error(L, "%s: in a table the cursor moves only inside a row (TableNextRow)", name);
}

BODY(SetCursorPos) {
  Args a(L);
  ImVec2 pos = a.vec2();
  requireRowForCursorY(L, "SetCursorPos");
  ImGui::SetCursorPos(pos);
  return 0;
}
BODY(SetCursorPosX) {
  Args a(L);
  ImGui::SetCursorPosX(a.coord());
  return 0;
}
BODY(SetCursorPosY) {
  Args a(L);
  float y = a.coord();
  requireRowForCursorY(L, "SetCursorPosY");
  ImGui::SetCursorPosY(y);
  return 0;
}
BODY(SetCursorScreenPos) {
  Args a(L);
  ImVec2 pos = a.vec2();
  requireRowForCursorY(L, "SetCursorScreenPos");
  ImGui::SetCursorScreenPos(pos);
  return 0;
}
BODY(PushID) {
  Args a(L);
  size_t len;
  const char* id = a.text(&len);
  WindowPushes& w = windowPushes();
  ImGui::PushID(id, id + len);
  w.ids++;
  return 0;
}
BODY(PushID_2) {
  Args a(L);
  size_t len;
  const char* id = a.text(&len);
  const char* end = textEnd(a, id, len);
  WindowPushes& w = windowPushes();
  ImGui::PushID(id, end);
  w.ids++;
  return 0;
}
BODY(PushID_3) {
  Args a(L);
  int id = a.integer();
  WindowPushes& w = windowPushes();
  ImGui::PushID(id);
  w.ids++;
  return 0;
}
BODY(PopID) {
  WindowPushes& w = windowPushes();
  requirePushed(L, "PopID", w.canPopId(), 1);
  // Tables, tree levels and tab items push an identifier of their own (a
  // table checks at its end that it is on top again), and every scope
  // closes with the identifiers it was opened with: a pop may not reach
  // under the innermost scope open in the window.
  for (auto rec = endStack.rbegin(); rec != endStack.rend(); ++rec) {
    if (rec->window != GImGui->CurrentWindow || rec->code == kPopStyleVar) continue;
    if (w.ids <= rec->ids)
      return rec->code == kEndTable ? luaL_error(L, "PopID: more than was pushed inside the open table")
                                    : luaL_error(L, "PopID: more than was pushed inside the innermost open scope");
    break;
  }
  ImGui::PopID();
  w.ids--;
  return 0;
}
BODY(GetID) {
  Args a(L);
  size_t len;
  const char* id = a.text(&len);
  pushU32(L, ImGui::GetID(id, id + len));
  return 1;
}
BODY(GetID_2) {
  Args a(L);
  size_t len;
  const char* id = a.text(&len);
  pushU32(L, ImGui::GetID(id, textEnd(a, id, len)));
  return 1;
}

// ---- text and main widgets ---------------------------------------------------------------
// Script text is shown as it is: never a format.

BODY(TextUnformatted) {
  Args a(L);
  size_t len;
  const char* text = a.text(&len);
  ImGui::TextUnformatted(text, textEnd(a, text, len));
  return 0;
}
BODY(Text) {
  Args a(L);
  size_t len;
  const char* text = a.text(&len);
  // Formatting copies the text up to its first zero into the context's
  // scratch buffer, cut to that buffer's size, and draws the copy: text that
  // fits is drawn the same without the copy.
  const size_t shown = strnlen(text, len);
  if (shown < sizeof GImGui->TempBuffer)
    ImGui::TextUnformatted(text, text + shown);
  else
    ImGui::Text("%s", text);
  return 0;
}
BODY(TextColored) {
  Args a(L);
  ImVec4 col = a.vec4();
  ImGui::TextColored(col, "%s", a.text());
  return 0;
}
BODY(TextDisabled) {
  Args a(L);
  ImGui::TextDisabled("%s", a.text());
  return 0;
}
BODY(TextWrapped) {
  Args a(L);
  ImGui::TextWrapped("%s", a.text());
  return 0;
}
BODY(LabelText) {
  Args a(L);
  const char* label = ::label(a);
  ImGui::LabelText(label, "%s", a.text());
  return 0;
}
BODY(BulletText) {
  Args a(L);
  ImGui::BulletText("%s", a.text());
  return 0;
}
BODY(Button) {
  Args a(L);
  const char* label = ::label(a);
  lua_pushboolean(L, ImGui::Button(label, a.optVec2(ImVec2(0, 0))));
  return 1;
}
BODY(SmallButton) {
  Args a(L);
  lua_pushboolean(L, ImGui::SmallButton(label(a)));
  return 1;
}
BODY(InvisibleButton) {
  Args a(L);
  const char* id = label(a);
  ImVec2 size = a.vec2();
  // Dear ImGui refuses a zero size with an assertion only.
  if (!(size.x != 0 && size.y != 0)) a.fail(2, "size must not be zero");
  lua_pushboolean(L, ImGui::InvisibleButton(id, size));
  return 1;
}
BODY(Image) {
  Args a(L);
  ImTextureID tex = texture(a);
  ImVec2 size = a.vec2();
  ImVec2 uv0 = a.optVec2(ImVec2(0, 0));
  ImVec2 uv1 = a.optVec2(ImVec2(1, 1));
  ImVec4 tint = a.optVec4(ImVec4(1, 1, 1, 1));
  ImVec4 border = a.optVec4(ImVec4(0, 0, 0, 0));
  ImGui::Image(tex, size, uv0, uv1, tint, border);
  return 0;
}
BODY(ImageButton) {
  Args a(L);
  ImTextureID tex = texture(a);
  ImVec2 size = a.vec2();
  ImVec2 uv0 = a.optVec2(ImVec2(0, 0));
  ImVec2 uv1 = a.optVec2(ImVec2(1, 1));
  int padding = a.optInt(-1);
  ImVec4 bg = a.optVec4(ImVec4(0, 0, 0, 0));
  ImVec4 tint = a.optVec4(ImVec4(1, 1, 1, 1));
  lua_pushboolean(L, ImGui::ImageButton(tex, size, uv0, uv1, padding, bg, tint));
  return 1;
}
BODY(Checkbox) {
  Args a(L);
  const char* label = ::label(a);
  bool v = a.truth();
  lua_pushboolean(L, ImGui::Checkbox(label, &v));
  lua_pushboolean(L, v);
  return 2;
}
BODY(CheckboxFlags) {
  Args a(L);
  const char* label = ::label(a);
  unsigned flags = a.u32();
  unsigned value = a.u32();
  lua_pushboolean(L, ImGui::CheckboxFlags(label, &flags, value));
  pushU32(L, flags);
  return 2;
}
BODY(RadioButton) {
  Args a(L);
  const char* label = ::label(a);
  lua_pushboolean(L, ImGui::RadioButton(label, a.truth()));
  return 1;
}
BODY(RadioButton_2) {
  Args a(L);
  const char* label = ::label(a);
  int v = a.integer();
  int button = a.integer();
  lua_pushboolean(L, ImGui::RadioButton(label, &v, button));
  lua_pushinteger(L, v);
  return 2;
}
BODY(ProgressBar) {
  Args a(L);
  float fraction = a.value();
  ImVec2 size = a.optVec2(ImVec2(-1, 0));
  ImGui::ProgressBar(fraction, size, a.optText());
  return 0;
}
BODY(BeginCombo) {
  Args a(L);
  requireNoModalBeside(L, "BeginCombo");
  const char* label = ::label(a);
  bool r = ImGui::BeginCombo(label, a.text(), 0);
  if (r) ImGuiBind_Opened(kEndCombo);
  lua_pushboolean(L, r);
  return 1;
}
BODY(EndCombo) { return ImGuiBind_Close(L, "EndCombo", kEndCombo), 0; }
BODY(Combo) {
  Args a(L);
  const char* label = ::label(a);
  int current = a.integer();
  size_t len;
  const char* items = a.text(&len);
  int height = a.optInt(-1);
  // The list ends at an empty item: two NULs close it whatever the script gave.
  std::string list(items, len);
  list.append(2, '\0');
  lua_pushboolean(L, ImGui::Combo(label, &current, list.c_str(), height));
  lua_pushinteger(L, current);
  return 2;
}

// ---- drags, sliders and inputs ---------------------------------------------------------------

template <typename T>
int pushChanged(lua_State* L, bool changed, T v) {
  lua_pushboolean(L, changed);
  lua_pushnumber(L, static_cast<lua_Number>(v));
  return 2;
}

BODY(DragFloat) {
  Args a(L);
  const char* label = ::label(a);
  float v = a.value();
  float speed = a.looseNumber(), lo = a.looseNumber(), hi = a.looseNumber();
  checkRange(a, 4, lo, hi);
  const char* fmt = format(a, false);
  float power = a.optNumber(1.0f);
  bool changed = ImGui::DragFloat(label, &v, speed, lo, hi, fmt, powerFlags(power));
  return pushChanged(L, changed, v);
}
BODY(DragFloatRange2) {
  Args a(L);
  const char* label = ::label(a);
  float v0 = a.value(), v1 = a.value();
  float speed = a.looseNumber(), lo = a.looseNumber(), hi = a.looseNumber();
  checkRange(a, 5, lo, hi);
  const char* fmt = format(a, false);
  const char* fmtMax = optFormat(a, false);
  float power = a.optNumber(1.0f);
  bool changed = ImGui::DragFloatRange2(label, &v0, &v1, speed, lo, hi, fmt, fmtMax, powerFlags(power));
  lua_pushboolean(L, changed);
  lua_pushnumber(L, v0);
  lua_pushnumber(L, v1);
  return 3;
}
static int looseInt(Args& a) {
  double v = a.looseDouble();
  if (!(v > -2147483649.0 && v < 2147483648.0)) a.fail(a.pos - 1, "number out of range");
  return static_cast<int>(v);
}
BODY(DragInt) {
  Args a(L);
  const char* label = ::label(a);
  int v = a.integer();
  float speed = a.looseNumber();
  int lo = looseInt(a), hi = looseInt(a);
  checkRange(a, 4, lo, hi);
  const char* fmt = format(a, true);
  bool changed = ImGui::DragInt(label, &v, speed, lo, hi, fmt);
  return pushChanged(L, changed, v);
}
BODY(DragIntRange2) {
  Args a(L);
  const char* label = ::label(a);
  int v0 = a.integer(), v1 = a.integer();
  float speed = a.looseNumber();
  int lo = looseInt(a), hi = looseInt(a);
  checkRange(a, 5, lo, hi);
  const char* fmt = format(a, true);
  const char* fmtMax = optFormat(a, true);
  bool changed = ImGui::DragIntRange2(label, &v0, &v1, speed, lo, hi, fmt, fmtMax);
  lua_pushboolean(L, changed);
  lua_pushinteger(L, v0);
  lua_pushinteger(L, v1);
  return 3;
}
BODY(SliderFloat) {
  Args a(L);
  const char* label = ::label(a);
  float v = a.value(), lo = a.value(), hi = a.value();
  checkRange(a, 3, lo, hi);
  const char* fmt = format(a, false);
  float power = a.optNumber(1.0f);
  bool changed = ImGui::SliderFloat(label, &v, lo, hi, fmt, powerFlags(power));
  return pushChanged(L, changed, v);
}
BODY(SliderAngle) {
  Args a(L);
  const char* label = ::label(a);
  float v = a.value();
  float lo = a.looseNumber(), hi = a.looseNumber();
  checkRange(a, 3, lo, hi);
  const char* fmt = format(a, false);
  bool changed = ImGui::SliderAngle(label, &v, lo, hi, fmt);
  return pushChanged(L, changed, v);
}
BODY(SliderInt) {
  Args a(L);
  const char* label = ::label(a);
  int v = a.integer(), lo = a.integer(), hi = a.integer();
  checkRange(a, 3, lo, hi);
  const char* fmt = format(a, true);
  bool changed = ImGui::SliderInt(label, &v, lo, hi, fmt);
  return pushChanged(L, changed, v);
}
BODY(VSliderFloat) {
  Args a(L);
  const char* label = ::label(a);
  ImVec2 size = a.vec2();
  float v = a.value(), lo = a.value(), hi = a.value();
  checkRange(a, 5, lo, hi);
  const char* fmt = format(a, false);
  float power = a.optNumber(1.0f);
  bool changed = ImGui::VSliderFloat(label, size, &v, lo, hi, fmt, powerFlags(power));
  return pushChanged(L, changed, v);
}
BODY(VSliderInt) {
  Args a(L);
  const char* label = ::label(a);
  ImVec2 size = a.vec2();
  int v = a.integer(), lo = a.integer(), hi = a.integer();
  checkRange(a, 5, lo, hi);
  const char* fmt = format(a, true);
  bool changed = ImGui::VSliderInt(label, size, &v, lo, hi, fmt);
  return pushChanged(L, changed, v);
}
// The edit buffer is a text of its own while results are pushed: unwind-safe.
static int inputText(lua_State* L) {
  Args a(L);
  const char* label = ::label(a);
  const char* text = a.text();
  EditBuffer buf(a, text);
  int flags = inputTextFlags(a);
  lua_pushboolean(L, ImGui::InputText(label, buf.data(), buf.size, flags));
  buf.push(L);
  return 2;
}
static int inputTextMultiline(lua_State* L) {
  Args a(L);
  const char* label = ::label(a);
  const char* text = a.text();
  EditBuffer buf(a, text);
  ImVec2 size = a.optVec2(ImVec2(0, 0));
  int flags = inputTextFlags(a);
  lua_pushboolean(L, ImGui::InputTextMultiline(label, buf.data(), buf.size, size, flags));
  buf.push(L);
  return 2;
}
static int inputTextWithHint(lua_State* L) {
  Args a(L);
  const char* label = ::label(a);
  const char* hint = a.text();
  const char* text = a.text();
  EditBuffer buf(a, text);
  int flags = inputTextFlags(a);
  lua_pushboolean(L, ImGui::InputTextWithHint(label, hint, buf.data(), buf.size, flags));
  buf.push(L);
  return 2;
}
BODY(InputText) { return VXRLUA_CallUnwindSafe(L, inputText); }
BODY(InputTextMultiline) { return VXRLUA_CallUnwindSafe(L, inputTextMultiline); }
BODY(InputTextWithHint) { return VXRLUA_CallUnwindSafe(L, inputTextWithHint); }
BODY(InputFloat) {
  Args a(L);
  const char* label = ::label(a);
  float v = a.value();
  float step = a.looseNumber(), fast = a.looseNumber();
  const char* fmt = format(a, false);
  int flags = inputTextFlags(a);
  bool changed = ImGui::InputFloat(label, &v, step, fast, fmt, flags);
  return pushChanged(L, changed, v);
}
BODY(InputInt) {
  Args a(L);
  const char* label = ::label(a);
  int v = a.integer();
  int step = a.optInt(1), fast = a.optInt(100);
  int flags = inputTextFlags(a);
  bool changed = ImGui::InputInt(label, &v, step, fast, flags);
  return pushChanged(L, changed, v);
}

// ---- trees, selectables, list boxes and values ---------------------------------------------------

BODY(TreeNode) {
  Args a(L);
  treeRoom(L, "TreeNode");
  bool r = ImGui::TreeNode(label(a));
  if (r) ImGuiBind_Opened(kTreePop);
  lua_pushboolean(L, r);
  return 1;
}
BODY(TreeNode_2) {
  Args a(L);
  treeRoom(L, "TreeNode_2");
  const char* id = label(a);
  bool r = ImGui::TreeNode(id, "%s", a.text());
  if (r) ImGuiBind_Opened(kTreePop);
  lua_pushboolean(L, r);
  return 1;
}
BODY(TreeNodeEx) {
  Args a(L);
  treeRoom(L, "TreeNodeEx");
  bool r = ImGui::TreeNodeEx(label(a), 0);
  if (r) ImGuiBind_Opened(kTreePop);  // an open node is closed with TreePop, as TreeNode's
  lua_pushboolean(L, r);
  return 1;
}
BODY(TreePush) {
  Args a(L);
  treeRoom(L, "TreePush");
  ImGui::TreePush(a.text());
  ImGuiBind_Opened(kTreePop);
  return 0;
}
BODY(TreePush_2) {
  treeRoom(L, "TreePush_2");
  ImGui::TreePush(static_cast<const void*>(nullptr));
  ImGuiBind_Opened(kTreePop);
  return 0;
}
BODY(TreePop) { return ImGuiBind_Close(L, "TreePop", kTreePop), 0; }
BODY(CollapsingHeader) {
  Args a(L);
  lua_pushboolean(L, ImGui::CollapsingHeader(label(a), 0));
  return 1;
}
BODY(CollapsingHeader_2) {
  Args a(L);
  const char* label = ::label(a);
  bool open = a.truth();
  lua_pushboolean(L, ImGui::CollapsingHeader(label, &open, 0));
  lua_pushboolean(L, open);
  return 2;
}
BODY(SetNextItemOpen) {
  Args a(L);
  bool open = a.truth();
  ImGui::SetNextItemOpen(open, cond(a));
  return 0;
}

// Selectable flags a script may give; higher bits are Dear ImGui's own.
static int selectableFlags(Args& a) { return a.optInt(0) & (ImGuiSelectableFlags_AllowItemOverlap * 2 - 1); }

BODY(Selectable) {
  Args a(L);
  const char* label = ::label(a);
  bool selected = a.optTruth(false);
  int flags = selectableFlags(a);
  lua_pushboolean(L, ImGui::Selectable(label, selected, flags, a.optVec2(ImVec2(0, 0))));
  return 1;
}
BODY(Selectable_2) {
  Args a(L);
  const char* label = ::label(a);
  bool selected = a.truth();
  int flags = selectableFlags(a);
  lua_pushboolean(L, ImGui::Selectable(label, &selected, flags, a.optVec2(ImVec2(0, 0))));
  lua_pushboolean(L, selected);
  return 2;
}

// A list box is a child window: its footer must run in it.
static int listBoxOpened(lua_State* L, bool open) {
  if (open) ImGuiBind_ListBoxOpened();
  lua_pushboolean(L, open);
  return 1;
}
BODY(ListBoxHeader) {
  Args a(L);
  const char* label = ::label(a);
  return listBoxOpened(L, ImGui::ListBoxHeader(label, a.optVec2(ImVec2(0, 0))));
}
BODY(ListBoxHeader_2) {
  Args a(L);
  const char* label = ::label(a);
  int count = a.integer();
  return listBoxOpened(L, ImGui::ListBoxHeader(label, count, a.optInt(-1)));
}
BODY(ListBoxFooter) { return ImGuiBind_ListBoxClose(L), 0; }
BODY(Value) {
  Args a(L);
  const char* prefix = a.text();
  ImGui::Value(prefix, a.truth());
  return 0;
}
BODY(Value_2) {
  Args a(L);
  const char* prefix = a.text();
  ImGui::Value(prefix, a.integer());
  return 0;
}
BODY(Value_3) {
  Args a(L);
  const char* prefix = a.text();
  ImGui::Value(prefix, a.u32());
  return 0;
}
BODY(Value_4) {
  Args a(L);
  const char* prefix = a.text();
  float v = a.value();
  int arg = a.pos;
  const char* fmt = optFormat(a, false);
  // Dear ImGui puts the format into a 64-byte one of its own.
  if (fmt && strlen(fmt) > 48) a.fail(arg, "format too long");
  ImGui::Value(prefix, v, fmt);
  return 0;
}

// ---- menus, tooltips and popups --------------------------------------------------------------

template <typename Call>
int beginIf(lua_State* L, int code, Call call) {
  bool r = call();
  if (r) ImGuiBind_Opened(code);
  lua_pushboolean(L, r);
  return 1;
}

BODY(BeginMenuBar) {
  if (GImGui->CurrentWindow->DC.MenuBarAppending) return luaL_error(L, "BeginMenuBar: the menu bar is already open");
  return beginIf(L, kEndMenuBar, [] { return ImGui::BeginMenuBar(); });
}
BODY(EndMenuBar) { return ImGuiBind_Close(L, "EndMenuBar", kEndMenuBar), 0; }
BODY(BeginMainMenuBar) {
  // Inside the main menu bar already (the overlay's second pass draws there).
  ImGuiWindow* bar = ImGui::FindWindowByName("##MainMenuBar");
  if (bar && bar->DC.MenuBarAppending) return luaL_error(L, "BeginMainMenuBar: the main menu bar is already open");
  // A bar not shown in the last frame appears now, and this Dear ImGui has
  // no way to let it appear without the focus (as Begin does beside a modal).
  if (!bar || bar->LastFrameActive < GImGui->FrameCount - 1) requireNoModalBeside(L, "BeginMainMenuBar");
  return beginIf(L, kEndMainMenuBar, [] { return ImGui::BeginMainMenuBar(); });
}
BODY(EndMainMenuBar) { return ImGuiBind_Close(L, "EndMainMenuBar", kEndMainMenuBar), 0; }
BODY(BeginMenu) {
  Args a(L);
  requireNoModalBeside(L, "BeginMenu");
  const char* label = ::label(a);
  bool enabled = a.optTruth(true);
  return beginIf(L, kEndMenu, [&] { return ImGui::BeginMenu(label, enabled); });
}
BODY(EndMenu) { return ImGuiBind_Close(L, "EndMenu", kEndMenu), 0; }
BODY(MenuItem) {
  Args a(L);
  const char* label = ::label(a);
  const char* shortcut = a.optText();
  bool selected = a.optTruth(false);
  bool enabled = a.optTruth(true);
  lua_pushboolean(L, ImGui::MenuItem(label, shortcut, selected, enabled));
  return 1;
}
BODY(MenuItem_2) {
  Args a(L);
  const char* label = ::label(a);
  const char* shortcut = a.text();
  bool selected = a.truth();
  bool enabled = a.optTruth(true);
  lua_pushboolean(L, ImGui::MenuItem(label, shortcut, &selected, enabled));
  lua_pushboolean(L, selected);
  return 2;
}
// A tooltip is a window of its own, and a new one each time SetTooltip
// replaces the text already shown: beside a modal popup that is open but
// not shown yet (opened this frame) it must not take the appearing
// window's path behind the modal either. A tooltip never takes the focus,
// so the flag changes nothing else.
static int tooltipWindowFlags() { return appearingBesideModalFails() ? ImGuiWindowFlags_NoFocusOnAppearing : 0; }

BODY(BeginTooltip) {
  ImGui::BeginTooltipEx(ImGuiTooltipFlags_None, tooltipWindowFlags());
  ImGuiBind_Opened(kEndTooltip);
  return 0;
}
BODY(EndTooltip) { return ImGuiBind_Close(L, "EndTooltip", kEndTooltip), 0; }
BODY(SetTooltip) {
  Args a(L);
  const char* text = a.text();
  ImGui::BeginTooltipEx(ImGuiTooltipFlags_OverridePreviousTooltip, tooltipWindowFlags());
  ImGui::Text("%s", text);  // as SetTooltip formats it
  ImGui::EndTooltip();
  return 0;
}
BODY(OpenPopup) {
  Args a(L);
  ImGui::OpenPopup(a.text());
  return 0;
}
BODY(BeginPopup) {
  Args a(L);
  requireNoModalBeside(L, "BeginPopup");
  const char* id = a.text();
  int flags = windowFlags(a.optInt(0));
  return beginIf(L, kEndPopup, [&] { return ImGui::BeginPopup(id, flags); });
}
BODY(BeginPopupContextItem) {
  Args a(L);
  requireNoModalBeside(L, "BeginPopupContextItem");
  const char* id = a.optText();
  requireItemId(L, "BeginPopupContextItem", id);
  return beginIf(L, kEndPopup, [&] { return ImGui::BeginPopupContextItem(id, ImGuiPopupFlags_MouseButtonRight); });
}
BODY(BeginPopupContextWindow) {
  Args a(L);
  requireNoModalBeside(L, "BeginPopupContextWindow");
  const char* id = a.optText();
  bool overItems = a.optTruth(true);
  int flags = ImGuiPopupFlags_MouseButtonRight | (overItems ? 0 : ImGuiPopupFlags_NoOpenOverItems);
  return beginIf(L, kEndPopup, [&] { return ImGui::BeginPopupContextWindow(id, flags); });
}
BODY(BeginPopupContextVoid) {
  Args a(L);
  requireNoModalBeside(L, "BeginPopupContextVoid");
  const char* id = a.optText();
  return beginIf(L, kEndPopup, [&] { return ImGui::BeginPopupContextVoid(id, ImGuiPopupFlags_MouseButtonRight); });
}
BODY(BeginPopupModal) {
  Args a(L);
  requireNoModalBeside(L, "BeginPopupModal");
  const char* name = windowName(a);
  requireWindowKind(a, 1, name, ImGuiWindowFlags_Popup | ImGuiWindowFlags_Modal);
  int flags = 0;
  if (a.n >= 3) {
    a.pos = 3;
    flags = windowFlags(a.optInt(0));
  }
  a.pos = 2;
  return withOpenFlag(L, a, [&](bool* open) {
    bool r = ImGui::BeginPopupModal(name, open, flags);
    if (r) ImGuiBind_Opened(kEndPopup);
    return r;
  });
}
BODY(EndPopup) { return ImGuiBind_Close(L, "EndPopup", kEndPopup), 0; }
BODY(OpenPopupOnItemClick) {
  Args a(L);
  const char* id = a.optText();
  requireItemId(L, "OpenPopupOnItemClick", id);
  // This Dear ImGui returns nothing: the result is its own condition for opening.
  bool opens = ImGui::IsMouseReleased(ImGuiMouseButton_Right) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByPopup);
  ImGui::OpenPopupOnItemClick(id, ImGuiPopupFlags_MouseButtonRight);
  lua_pushboolean(L, opens);
  return 1;
}
BODY(IsPopupOpen) {
  Args a(L);
  lua_pushboolean(L, ImGui::IsPopupOpen(a.text()));
  return 1;
}

// ---- columns, tables and tab bars -----------------------------------------------------------------

constexpr int kMaxColumns = IMGUI_TABLE_MAX_COLUMNS;

BODY(Columns) {
  Args a(L);
  int count = a.optWithin(1, 1, kMaxColumns, "column count must be 1 to 64");
  // A table's end would drop what the columns pushed, under their own end.
  if (GImGui->CurrentTable) return luaL_error(L, "Columns: not inside a table");
  const char* id = a.optText();
  ImGui::Columns(count, id, a.optTruth(true));
  return 0;
}
BODY(GetColumnIndex) {
  pushU32(L, static_cast<unsigned>(ImGui::GetColumnIndex()));
  return 1;
}
BODY(GetColumnWidth) {
  Args a(L);
  lua_pushnumber(L, ImGui::GetColumnWidth(oldColumn(a, true, false)));
  return 1;
}
BODY(SetColumnWidth) {
  Args a(L);
  requireColumns(L, "SetColumnWidth");
  int column = oldColumn(a, false, false);
  ImGui::SetColumnWidth(column, a.coord());
  return 0;
}
BODY(GetColumnOffset) {
  Args a(L);
  lua_pushnumber(L, ImGui::GetColumnOffset(oldColumn(a, true, true)));
  return 1;
}
BODY(SetColumnOffset) {
  Args a(L);
  requireColumns(L, "SetColumnOffset");
  int column = oldColumn(a, false, true);
  ImGui::SetColumnOffset(column, a.coord());
  return 0;
}
BODY(GetColumnsCount) {
  pushU32(L, static_cast<unsigned>(ImGui::GetColumnsCount()));
  return 1;
}
BODY(BeginTable) {
  Args a(L);
  const char* id = a.text();
  int count = a.within(1, kMaxColumns, "column count must be 1 to 64");
  int freezeColumns, freezeRows;
  int flags = ImGuiBind_TableFlags(a.optInt(0), &freezeColumns, &freezeRows);
  ImVec2 outer = a.optVec2(ImVec2(0, 0));
  float inner = a.optCoord(0.0f);
  if ((flags & ImGuiTableFlags_ScrollX) && !(inner >= 0)) a.fail(a.pos - 1, "inner width must not be negative with ScrollX");
  // One identifier drawn twice in a frame must keep its column count.
  ImGuiID tableId = ImGui::GetID(id);
  ImGuiTable* same = ImGui::TableFindByID(tableId);
  if (same && same->LastFrameActive == ImGui::GetFrameCount() && same->ColumnsCount != count)
    a.fail(2, "a table of this identifier has another column count in this frame");
  // An empty identifier inside a table names that table again (the table's
  // own identifier is the seed there): begun inside itself, the one table's
  // rows and identifier stack would be two tables' at once.
  ImGuiContext& g = *GImGui;
  for (int i = 0; i < g.TablesTempDataStacked; i++)
    if (g.Tables.GetByIndex(g.TablesTempData[i].TableIndex)->ID == tableId)
      a.fail(1, "a table of this identifier is open here (name the inner one)");
  bool r = ImGui::BeginTable(id, count, flags, outer, inner);
  if (r) {
    ImGuiBind_Opened(kEndTable);
    if (freezeColumns || freezeRows) ImGui::TableSetupScrollFreeze(freezeColumns, freezeRows);
  }
  lua_pushboolean(L, r);
  return 1;
}
BODY(EndTable) { return ImGuiBind_Close(L, "EndTable", kEndTable), 0; }
BODY(TableNextRow) {
  Args a(L);
  requireTable(L, "TableNextRow");
  int flags = a.optInt(0) & ImGuiTableRowFlags_Headers;
  ImGui::TableNextRow(flags, a.optCoord(0.0f));
  return 0;
}
BODY(TableNextCell) {
  lua_pushboolean(L, ImGui::TableNextColumn());
  return 1;
}
BODY(TableSetColumnIndex) {
  Args a(L);
  ImGuiTable* table = requireTable(L, "TableSetColumnIndex");
  int column = a.within(0, table->ColumnsCount - 1, "column out of range");
  // Cells are drawn within a row: this Dear ImGui sets their drawing up there.
  if (!table->IsInsideRow) return luaL_error(L, "TableSetColumnIndex: no row (TableNextRow) has begun");
  lua_pushboolean(L, ImGui::TableSetColumnIndex(column));
  return 1;
}
BODY(TableGetColumnIndex) {
  pushU32(L, static_cast<unsigned>(ImGui::TableGetColumnIndex()));
  return 1;
}
// The name lives in the table's buffer of names, which a finalizer's
// TableSetupColumn can grow and move: copied out first.
static int tableGetColumnName(lua_State* L) {
  Args a(L);
  int column = tableColumn(a, GImGui->CurrentTable);
  if (column < 0) return lua_pushnil(L), 1;
  std::string name = ImGui::TableGetColumnName(column);
  lua_pushlstring(L, name.data(), name.size());
  return 1;
}
BODY(TableGetColumnName) { return VXRLUA_CallUnwindSafe(L, tableGetColumnName); }
BODY(TableGetColumnIsVisible) {
  Args a(L);
  int column = tableColumn(a, GImGui->CurrentTable);
  lua_pushboolean(L, column >= 0 && (ImGui::TableGetColumnFlags(column) & ImGuiTableColumnFlags_IsVisible));
  return 1;
}
BODY(TableGetColumnIsSorted) {
  Args a(L);
  int column = tableColumn(a, GImGui->CurrentTable);
  lua_pushboolean(L, column >= 0 && (ImGui::TableGetColumnFlags(column) & ImGuiTableColumnFlags_IsSorted));
  return 1;
}
BODY(TableSetupColumn) {
  Args a(L);
  const char* label = ::label(a);
  int flags = ImGuiBind_TableColumnFlags(a.optInt(0));
  float width = a.optCoord(-1.0f);
  ImGuiID userId = a.optU32(0);
  ImGuiTable* table = requireTable(L, "TableSetupColumn");
  if (table->IsLayoutLocked) return luaL_error(L, "TableSetupColumn: the table's first row has begun");
  if (table->DeclColumnsCount >= table->ColumnsCount) return luaL_error(L, "TableSetupColumn: every column is set up");
  // A width with no sizing policy of the column's own or the table's: this
  // Dear ImGui asserts (it cannot tell a width from a weight) and then sizes
  // the column by the policy the table's flags give. That policy is given
  // here.
  if (width > 0 && table->IsDefaultSizingPolicy && !(flags & ImGuiTableColumnFlags_WidthMask_)) {
    int sizing = table->Flags & ImGuiTableFlags_SizingMask_;
    bool fixed = sizing == ImGuiTableFlags_SizingFixedFit || sizing == ImGuiTableFlags_SizingFixedSame;
    flags |= fixed ? ImGuiTableColumnFlags_WidthFixed : ImGuiTableColumnFlags_WidthStretch;
  }
  ImGui::TableSetupColumn(label, flags, width, userId);
  return 0;
}
BODY(TableAutoHeaders) {
  requireTable(L, "TableAutoHeaders");
  ImGui::TableHeadersRow();
  return 0;
}
BODY(TableHeader) {
  Args a(L);
  const char* label = ::label(a);
  requireTable(L, "TableHeader");
  if (GImGui->CurrentTable->CurrentColumn < 0) return luaL_error(L, "TableHeader: no cell (TableNextCell) entered");
  ImGui::TableHeader(label);
  return 0;
}
BODY(TableGetSortSpecs) {
  // This Dear ImGui reads the current table without looking whether there is one.
  ImGuiTableSortSpecs* specs = GImGui->CurrentTable ? ImGui::TableGetSortSpecs() : nullptr;
  if (!specs) return 0;
  // The specs live in the table, inside Dear ImGui's pool of tables, which
  // a finalizer that opens tables grows and moves: copied out first.
  struct {
    int column, direction;
  } sorted[kMaxColumns];
  int count = std::min(specs->SpecsCount, kMaxColumns);
  for (int i = 0; i < count; i++) sorted[i] = {specs->Specs[i].ColumnIndex, specs->Specs[i].SortDirection};
  // Here the flag stays set until someone clears it: reading it clears it,
  // so "changed" is true once per change.
  bool changed = specs->SpecsDirty;
  specs->SpecsDirty = false;
  specs = nullptr;
  luaL_checkstack(L, 6, "no room for the sort specs");
  lua_createtable(L, 0, 3);
  lua_pushboolean(L, changed);
  lua_setfield(L, -2, "changed");
  lua_pushinteger(L, count);
  lua_setfield(L, -2, "count");
  lua_createtable(L, count, 0);
  for (int i = 0; i < count; i++) {
    lua_createtable(L, 0, 2);
    lua_pushinteger(L, sorted[i].column);
    lua_setfield(L, -2, "columnIndex");
    lua_pushinteger(L, sorted[i].direction);
    lua_setfield(L, -2, "sortDirection");
    lua_rawseti(L, -2, i + 1);
  }
  lua_setfield(L, -2, "specs");
  return 1;
}
BODY(BeginTabBar) {
  Args a(L);
  const char* id = a.text();
  return beginIf(L, kEndTabBar, [&] { return ImGui::BeginTabBar(id, 0); });
}
BODY(EndTabBar) { return ImGuiBind_Close(L, "EndTabBar", kEndTabBar), 0; }
BODY(BeginTabItem) {
  Args a(L);
  const char* label = ::label(a);
  if (!GImGui->CurrentTabBar) return luaL_error(L, "BeginTabItem: no tab bar (BeginTabBar) is open");
  // A tab is at most 20 font sizes wide: under a pixel of that (a window
  // font scale of 1e-30, say) it would be drawn with no width at all.
  if (!(ImGui::GetFontSize() * 20.0f >= 1.0f)) return luaL_error(L, "BeginTabItem: the font is too small for a tab");
  return withOpenFlag(L, a, [&](bool* open) {
    bool r = ImGui::BeginTabItem(label, open, 0);
    if (r) ImGuiBind_Opened(kEndTabItem);
    return r;
  });
}
BODY(EndTabItem) { return ImGuiBind_Close(L, "EndTabItem", kEndTabItem), 0; }
BODY(SetTabItemClosed) {
  Args a(L);
  ImGui::SetTabItemClosed(a.text());
  return 0;
}

// ---- logging, drag and drop, clipping and focus ---------------------------------------------------

BODY(LogToTTY) {
  Args a(L);
  ImGui::LogToTTY(a.optInt(-1));
  return 0;
}
// Dear ImGui's LogToFile, with the file opened here: where Dear ImGui
// cannot open it, it only asserts; here that is the script's error.
BODY(LogToFile) {
  Args a(L);
  int depth = a.optInt(-1);
  const char* name = a.optPath();
  ImGuiContext& g = *GImGui;
  if (g.LogEnabled) return 0;  // a log runs already
  if (!name) name = g.IO.LogFilename;
  if (!name || !name[0]) return 0;
  ImFileHandle file = ImFileOpen(name, "ab");
  if (!file) {
    int err = errno;
    return luaL_error(L, "LogToFile: cannot open '%s': %s", name, strerror(err));
  }
  ImGui::LogBegin(ImGuiLogType_File, depth);
  g.LogFile = file;
  return 0;
}
BODY(LogToClipboard) {
  Args a(L);
  ImGui::LogToClipboard(a.optInt(-1));
  return 0;
}
BODY(LogText) {
  Args a(L);
  ImGui::LogText("%s", a.text());
  return 0;
}
BODY(BeginDragDropSource) { return beginIf(L, kEndDragDropSource, [] { return ImGui::BeginDragDropSource(0); }); }
BODY(EndDragDropSource) { return ImGuiBind_Close(L, "EndDragDropSource", kEndDragDropSource), 0; }
BODY(BeginDragDropTarget) { return beginIf(L, kEndDragDropTarget, [] { return ImGui::BeginDragDropTarget(); }); }
BODY(EndDragDropTarget) { return ImGuiBind_Close(L, "EndDragDropTarget", kEndDragDropTarget), 0; }
BODY(PushClipRect) {
  Args a(L);
  ImVec2 lo = a.vec2();
  ImVec2 hi = a.vec2();
  bool intersect = a.truth();
  WindowPushes& w = windowPushes();
  ImGui::PushClipRect(lo, hi, intersect);
  w.clipRects++;
  return 0;
}
BODY(PopClipRect) {
  WindowPushes& w = windowPushes();
  requirePushed(L, "PopClipRect", w.canPopClipRect(), 1);
  ImGui::PopClipRect();
  w.clipRects--;
  return 0;
}
BODY(SetKeyboardFocusHere) {
  Args a(L);
  int offset = a.optWithin(0, -1, 10000, "offset must be -1 to 10000");
  ImGui::SetKeyboardFocusHere(offset);
  return 0;
}

// ---- item and miscellaneous utilities ---------------------------------------------------------------

BODY(IsItemHovered) {
  lua_pushboolean(L, ImGui::IsItemHovered(0));
  return 1;
}
BODY(IsItemClicked) {
  Args a(L);
  lua_pushboolean(L, ImGui::IsItemClicked(mouseButton(a, true)));
  return 1;
}
BODY(IsRectVisible) {
  Args a(L);
  lua_pushboolean(L, ImGui::IsRectVisible(a.vec2()));
  return 1;
}
BODY(IsRectVisible_2) {
  Args a(L);
  ImVec2 lo = a.vec2();
  lua_pushboolean(L, ImGui::IsRectVisible(lo, a.vec2()));
  return 1;
}
BODY(GetFrameCount) {
  pushU32(L, static_cast<unsigned>(ImGui::GetFrameCount()));
  return 1;
}
BODY(GetStyleColorName) {
  Args a(L);
  lua_pushstring(L, ImGui::GetStyleColorName(colourIndex(a)));
  return 1;
}
BODY(CalcListClipping) {
  Args a(L);
  int count = a.integer();
  float height = a.coord();
  int start = a.integer(), end = a.integer();
  // Dear ImGui divides the window's clip rectangle by the height into ints.
  ImGuiWindow* window = GImGui->CurrentWindow;
  double span = std::fabs(static_cast<double>(window->ClipRect.Max.y) - window->DC.CursorPos.y) +
                std::fabs(static_cast<double>(window->ClipRect.Min.y) - window->DC.CursorPos.y);
  if (!(height > 0) || !(span / height < 2e9)) a.fail(2, "item height too small");
  ImGui::CalcListClipping(count, height, &start, &end);
  lua_pushinteger(L, start);
  lua_pushinteger(L, end);
  return 2;
}
BODY(BeginChildFrame) {
  Args a(L);
  ImGuiID id = childId(a);
  ImVec2 size = a.vec2();
  int flags = windowFlags(a.optInt(0), true);
  bool r = ImGui::BeginChildFrame(id, size, flags);
  ImGuiBind_Opened(kEndChildFrame);  // EndChildFrame is due whatever it returned
  lua_pushboolean(L, r);
  return 1;
}
BODY(EndChildFrame) { return ImGuiBind_Close(L, "EndChildFrame", kEndChildFrame), 0; }
BODY(CalcTextSize) {
  Args a(L);
  size_t len;
  const char* text = a.text(&len);
  const char* end = textEnd(a, text, len);
  bool hide = a.optTruth(false);
  pushVec2(L, ImGui::CalcTextSize(text, end, hide, a.optCoord(-1.0f)));
  return 2;
}
BODY(ColorConvertFloat4ToU32) {
  Args a(L);
  pushU32(L, ImGui::ColorConvertFloat4ToU32(a.vec4()));
  return 1;
}

// ---- keyboard, mouse, clipboard and settings --------------------------------------------------------

BODY(GetKeyIndex) {
  Args a(L);
  int key = a.within(0, ImGuiKey_COUNT - 1, "key out of range");
  pushU32(L, static_cast<unsigned>(ImGui::GetKeyIndex(key)));
  return 1;
}
BODY(IsKeyDown) {
  Args a(L);
  lua_pushboolean(L, ImGui::IsKeyDown(keyIndex(a)));
  return 1;
}
BODY(IsKeyPressed) {
  Args a(L);
  int key = keyIndex(a);
  lua_pushboolean(L, ImGui::IsKeyPressed(key, a.optTruth(true)));
  return 1;
}
BODY(IsKeyReleased) {
  Args a(L);
  lua_pushboolean(L, ImGui::IsKeyReleased(keyIndex(a)));
  return 1;
}
BODY(GetKeyPressedAmount) {
  Args a(L);
  int key = keyIndex(a);
  float delay = a.number();
  float rate = a.number();
  pushU32(L, static_cast<unsigned>(ImGui::GetKeyPressedAmount(key, delay, rate)));
  return 1;
}
BODY(CaptureKeyboardFromApp) {
  Args a(L);
  ImGui::CaptureKeyboardFromApp(a.optTruth(true));
  return 0;
}
BODY(IsMouseDown) {
  Args a(L);
  lua_pushboolean(L, ImGui::IsMouseDown(mouseButton(a, false)));
  return 1;
}
BODY(IsMouseClicked) {
  Args a(L);
  int button = mouseButton(a, false);
  lua_pushboolean(L, ImGui::IsMouseClicked(button, a.optTruth(false)));
  return 1;
}
BODY(IsMouseReleased) {
  Args a(L);
  lua_pushboolean(L, ImGui::IsMouseReleased(mouseButton(a, false)));
  return 1;
}
BODY(IsMouseDoubleClicked) {
  Args a(L);
  lua_pushboolean(L, ImGui::IsMouseDoubleClicked(mouseButton(a, false)));
  return 1;
}
BODY(IsMouseHoveringRect) {
  Args a(L);
  ImVec2 lo = a.vec2();
  ImVec2 hi = a.vec2();
  lua_pushboolean(L, ImGui::IsMouseHoveringRect(lo, hi, a.optTruth(true)));
  return 1;
}
BODY(IsMousePosValid) {
  lua_pushboolean(L, ImGui::IsMousePosValid(nullptr));
  return 1;
}
BODY(IsMouseDragging) {
  Args a(L);
  int button = mouseButton(a, false);
  lua_pushboolean(L, ImGui::IsMouseDragging(button, a.optCoord(-1.0f)));
  return 1;
}
BODY(GetMouseDragDelta) {
  Args a(L);
  int button = mouseButton(a, true);
  pushVec2(L, ImGui::GetMouseDragDelta(button, a.optCoord(-1.0f)));
  return 2;
}
BODY(ResetMouseDragDelta) {
  Args a(L);
  ImGui::ResetMouseDragDelta(mouseButton(a, true));
  return 0;
}
BODY(SetMouseCursor) {
  Args a(L);
  // The back ends index their cursor tables with it.
  int cursor = a.within(ImGuiMouseCursor_None, ImGuiMouseCursor_COUNT - 1, "cursor out of range");
  ImGui::SetMouseCursor(cursor);
  return 0;
}
BODY(CaptureMouseFromApp) {
  Args a(L);
  ImGui::CaptureMouseFromApp(a.optTruth(true));
  return 0;
}
// The text is Dear ImGui's or the back end's, freed when the clipboard is
// read or set again (a finalizer may do either): copied out first.
static int getClipboardText(lua_State* L) {
  const char* text = ImGui::GetClipboardText();
  if (!text) return lua_pushnil(L), 1;
  std::string copy = text;
  lua_pushlstring(L, copy.data(), copy.size());
  return 1;
}
BODY(GetClipboardText) { return VXRLUA_CallUnwindSafe(L, getClipboardText); }
BODY(SetClipboardText) {
  Args a(L);
  ImGui::SetClipboardText(a.text());
  return 0;
}
// Dear ImGui's own file functions read whatever they can open (a folder, a
// pipe, sizes cut to an int) and write the settings over the old file in
// place, where a failed write leaves it cut; both stay silent. Here only a
// regular file Dear ImGui can take is read, the settings are written beside
// the file and renamed over it, and each failure is the script's error.
// The largest text Dear ImGui takes: it copies it, with a terminator, into
// a vector of int size.
constexpr size_t kMaxIniSize = static_cast<size_t>(INT_MAX) - 1;
static int loadIniSettingsFromDisk(lua_State* L) {
  Args a(L);
  const char* name = a.path();
  std::string data, why;
  if (!readWholeFile(name, kMaxIniSize, &data, &why))
    return luaL_error(L, "LoadIniSettingsFromDisk: cannot read '%s': %s", name, why.c_str());
  ImGui::LoadIniSettingsFromMemory(data.c_str(), data.size());  // an empty text is terminated
  return 0;
}
static int saveIniSettingsToDisk(lua_State* L) {
  Args a(L);
  const char* name = a.path();
  size_t size = 0;
  const char* ini = ImGui::SaveIniSettingsToMemory(&size);
  std::string text(ini ? ini : "", ini ? size : 0);
#ifdef _WIN32
  // Line ends as Dear ImGui's text-mode write gives them there.
  std::string crlf;
  crlf.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') crlf.push_back('\r');
    crlf.push_back(c);
  }
  text.swap(crlf);
#endif
  if (AsideResult failed = replaceFileContents(name, text.data(), text.size()))
    return luaL_error(L, "SaveIniSettingsToDisk: cannot write '%s': %s", name, failed->c_str());
  return 0;
}
BODY(LoadIniSettingsFromDisk) { return VXRLUA_CallUnwindSafe(L, loadIniSettingsFromDisk); }
BODY(SaveIniSettingsToDisk) { return VXRLUA_CallUnwindSafe(L, saveIniSettingsToDisk); }
// The text is Dear ImGui's buffer, written again (and moved when it grows)
// by the next call: copied out first.
static int saveIniSettingsToMemory(lua_State* L) {
  size_t size = 0;
  const char* ini = ImGui::SaveIniSettingsToMemory(&size);
  std::string copy(ini ? ini : "", ini ? size : 0);
  lua_pushlstring(L, copy.data(), copy.size());
  return 1;
}
BODY(SaveIniSettingsToMemory) { return VXRLUA_CallUnwindSafe(L, saveIniSettingsToMemory); }
// The older overload with a count of decimals: the same field with the
// format that count makes.
BODY(InputFloat_2) {
  Args a(L);
  const char* label = ::label(a);
  float v = a.value();
  float step = a.number(), fast = a.number();
  int decimals = a.integer();
  int flags = inputTextFlags(a);
  char fmt[16] = "%f";
  if (decimals >= 0) snprintf(fmt, sizeof fmt, "%%.%df", decimals > 40 ? 40 : decimals);
  bool changed = ImGui::InputFloat(label, &v, step, fast, fmt, flags);
  return pushChanged(L, changed, v);
}

// ---- the table ------------------------------------------------------------------------------------

// Every binding first checks that it runs inside the overlay's render call.
#define ENTRY_CUSTOM(name)                       \
  static int impl_##name(lua_State* L) {         \
    ImGuiBind_Enter(L, #name);                   \
    return body_##name(L);                       \
  }
#define ENTRY_VOID0(name) ENTRY_CUSTOM(name)
#define ENTRY_BOOL0(name) ENTRY_CUSTOM(name)
#define ENTRY_FLOAT0(name) ENTRY_CUSTOM(name)
#define ENTRY_VEC2(name) ENTRY_CUSTOM(name)
#define ENTRY_AGAIN(name)
#define ENTRY(name, form) ENTRY_##form(name)
ZELVIX_IMGUI_BINDINGS(ENTRY)
#undef ENTRY

#define REGISTER(name, form) {#name, impl_##name},
static const luaL_Reg imguilib[] = {ZELVIX_IMGUI_BINDINGS(REGISTER){nullptr, nullptr}};
#undef REGISTER

const int kImguiBindingCount = static_cast<int>(sizeof(imguilib) / sizeof(imguilib[0])) - 1;

int LoadImguiBindingsAtState(lua_State* L) {
  if (!L) {
    fputs("You didn't assign the global lState, either assign that or refactor LoadImguiBindings and RunString\n",
          stderr);
    return 0;
  }
  luaL_checkstack(L, 4, "no room for the binding table");
  lua_createtable(L, 0, kImguiBindingCount + 1);
  for (const luaL_Reg* r = imguilib; r->name; r++) {
    lua_pushcfunction(L, r->func);
    lua_setfield(L, -2, r->name);
  }
  PushImguiEnums(L, "constant");
  return 1;
}

void LoadImguiBindings() {
  if (!lState) {
    LoadImguiBindingsAtState(nullptr);
    return;
  }
  if (LoadImguiBindingsAtState(lState) == 1) lua_setglobal(lState, "imgui");
}
