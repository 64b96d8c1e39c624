// The "constant" tables of the binding table: Dear ImGui's enumerations
// with the names and values scripts were written against, and their
// translation to this Dear ImGui's values where the two differ.
#include <cstddef>

#include "imgui_internal.h"
#include "imguibind/ImGuiBindInternal.h"

namespace {
struct EnumEntry {
  const char* name;
  long long value;
};
struct EnumTable {
  const char* name;
  const EnumEntry* entries;
  size_t count;
};

// clang-format off
#define ENUM_TABLE(name, ...) const EnumEntry k##name[] = {__VA_ARGS__};
#include "imguibind/ImGuiBindEnums.inc"
#undef ENUM_TABLE
#define ENUM_TABLE(name, ...) {#name, k##name, sizeof(k##name) / sizeof(k##name[0])},
const EnumTable kEnumTables[] = {
#include "imguibind/ImGuiBindEnums.inc"
};
#undef ENUM_TABLE
// clang-format on
}  // namespace

void PushImguiEnums(lua_State* L, const char* key) {
  luaL_checkstack(L, 6, "no room for the constant tables");
  lua_pushstring(L, key);
  lua_createtable(L, 0, static_cast<int>(sizeof(kEnumTables) / sizeof(kEnumTables[0])));
  for (const EnumTable& table : kEnumTables) {
    lua_pushstring(L, table.name);
    lua_createtable(L, 0, static_cast<int>(table.count));
    for (size_t i = 0; i < table.count; i++) {
      lua_pushstring(L, table.entries[i].name);
      lua_pushnumber(L, static_cast<lua_Number>(table.entries[i].value));
      lua_rawset(L, -3);
    }
    lua_rawset(L, -3);
  }
  lua_rawset(L, -3);
}

// ---- translation -----------------------------------------------------------------------
// Each family whose bits moved: for every bit of the script's value, the
// flags it stands for here (0: accepted and ignored). Bits not listed mean
// nothing and are dropped.
namespace {
struct BitMap {
  int bit;
  int flags;
};

template <size_t N>
int mapBits(int value, const BitMap (&map)[N]) {
  int out = 0;
  for (const BitMap& m : map)
    if (value & (1 << m.bit)) out |= m.flags;
  return out;
}

const BitMap kHoveredBits[] = {
    {0, ImGuiHoveredFlags_ChildWindows},
    {1, ImGuiHoveredFlags_RootWindow},
    {2, ImGuiHoveredFlags_AnyWindow},
    {3, ImGuiHoveredFlags_AllowWhenBlockedByPopup},
    {5, ImGuiHoveredFlags_AllowWhenBlockedByActiveItem},
    {6, ImGuiHoveredFlags_AllowWhenOverlapped},
    {7, ImGuiHoveredFlags_AllowWhenDisabled},
};

// Bits 0 to 18 are the same; the callback flags need a callback, which no
// binding passes, and Multiline is for the multi-line field's own use.
const BitMap kInputTextBits[] = {
    {0, ImGuiInputTextFlags_CharsDecimal},      {1, ImGuiInputTextFlags_CharsHexadecimal},
    {2, ImGuiInputTextFlags_CharsUppercase},    {3, ImGuiInputTextFlags_CharsNoBlank},
    {4, ImGuiInputTextFlags_AutoSelectAll},     {5, ImGuiInputTextFlags_EnterReturnsTrue},
    {10, ImGuiInputTextFlags_AllowTabInput},    {11, ImGuiInputTextFlags_CtrlEnterForNewLine},
    {12, ImGuiInputTextFlags_NoHorizontalScroll}, {13, ImGuiInputTextFlags_AlwaysOverwrite},
    {14, ImGuiInputTextFlags_ReadOnly},         {15, ImGuiInputTextFlags_Password},
    {16, ImGuiInputTextFlags_NoUndoRedo},       {17, ImGuiInputTextFlags_CharsScientific},
    {21, ImGuiInputTextFlags_NoMarkEdited},
};

// The width policies are one choice here; WidthAlwaysAutoResize is a fixed
// width that is not resized.
const BitMap kTableColumnBits[] = {
    {0, ImGuiTableColumnFlags_DefaultHide},       {1, ImGuiTableColumnFlags_DefaultSort},
    {5, ImGuiTableColumnFlags_NoResize},          {6, ImGuiTableColumnFlags_NoClip},
    {7, ImGuiTableColumnFlags_NoSort},            {8, ImGuiTableColumnFlags_NoSortAscending},
    {9, ImGuiTableColumnFlags_NoSortDescending},  {10, ImGuiTableColumnFlags_NoHide},
    {11, ImGuiTableColumnFlags_NoHeaderWidth},    {12, ImGuiTableColumnFlags_PreferSortAscending},
    {13, ImGuiTableColumnFlags_PreferSortDescending}, {14, ImGuiTableColumnFlags_IndentEnable},
    {15, ImGuiTableColumnFlags_IndentDisable},    {16, ImGuiTableColumnFlags_NoReorder},
};

// BordersVFullHeight is the default here and NoHeadersWidth has no table
// flag (it is a column flag): both are accepted and ignored.
const BitMap kTableBits[] = {
    {0, ImGuiTableFlags_Resizable},       {1, ImGuiTableFlags_Reorderable},
    {2, ImGuiTableFlags_Hideable},        {3, ImGuiTableFlags_Sortable},
    {4, ImGuiTableFlags_SortMulti},       {5, ImGuiTableFlags_NoSavedSettings},
    {6, ImGuiTableFlags_RowBg},           {7, ImGuiTableFlags_BordersInnerH},
    {8, ImGuiTableFlags_BordersOuterH},   {9, ImGuiTableFlags_BordersInnerV},
    {10, ImGuiTableFlags_BordersOuterV},  {12, ImGuiTableFlags_NoClip},
    {16, ImGuiTableFlags_NoHostExtendY},  {17, ImGuiTableFlags_NoKeepColumnsVisible},
    {18, ImGuiTableFlags_ScrollX},        {19, ImGuiTableFlags_ScrollY},
};
}  // namespace

int ImGuiBind_StyleVar(int v) {
  // DisabledAlpha came in at 1: every later variable moved up by one.
  if (v < 0 || v >= kImguiScriptStyleVars) return -1;
  return v == 0 ? ImGuiStyleVar_Alpha : v + 1;
}

int ImGuiBind_HoveredFlags(int v) { return mapBits(v, kHoveredBits); }

int ImGuiBind_InputTextFlags(int v) { return mapBits(v, kInputTextBits); }

int ImGuiBind_TableColumnFlags(int v) {
  int out = mapBits(v, kTableColumnBits);
  if (v & (1 << 2))
    out |= ImGuiTableColumnFlags_WidthFixed;
  else if (v & (1 << 4))
    out |= ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize;
  else if (v & (1 << 3))
    out |= ImGuiTableColumnFlags_WidthStretch;
  return out;
}

int ImGuiBind_TableFlags(int v, int* freezeColumns, int* freezeRows) {
  int out = mapBits(v, kTableBits);
  // The sizing policy is one choice here too: fixed wins over stretch.
  if (v & (1 << 13))
    out |= ImGuiTableFlags_SizingFixedFit;
  else if (v & (1 << 14))
    out |= ImGuiTableFlags_SizingStretchProp;
  // Frozen rows and columns are set up by a call after the table's begin.
  if (freezeRows) *freezeRows = (v >> 20) & 3;
  if (freezeColumns) *freezeColumns = (v >> 22) & 3;
  return out;
}
