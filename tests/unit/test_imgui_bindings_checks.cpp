// The binding table's guards: the constant tables and their translation to
// this Dear ImGui, argument errors, misuse that would reach under Dear
// ImGui's stacks, scopes a script leaves open (forgotten or after an
// error), and where the bindings may be called from.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "../harness/imgui_harness.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imguibind/ImGuiBind.h"
#include "test_support.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

// Runs a chunk and returns its error text, or an empty string when it ran. A value the chunk
// returns stays on the stack: the shared-values test reads it at index -1 right after the call.
std::string runLua(lua_State* L, const std::string& code) { return runLuaChunk(L, code); }

// ---- constant tables ---------------------------------------------------------------

TEST(BindingConstants, CountsAndTellingValues) {
  ImGuiHarness h;
  // The counts cover every family in C and every name in each, so adding, dropping or renaming any
  // constant changes the total and fails here. The listed values are checked exactly as the script
  // sees them, before any translation. Cond.Always is 1 and there is no Cond.None, so a condition
  // of 0 cannot be written by name.
  ASSERT_EQ(runLua(h.L, R"lua(
    local fields, entries = 0, 0
    for _, t in pairs(C) do
      fields = fields + 1
      for _ in pairs(t) do entries = entries + 1 end
    end
    assert(fields == 27, "fields " .. fields)
    assert(entries == 376, "entries " .. entries)
    local telling = {
      {"WindowFlags", "NoSavedSettings", 256}, {"WindowFlags", "ChildMenu", 268435456},
      {"WindowFlags", "NoNav", 786432}, {"WindowFlags", "NoDecoration", 43}, {"WindowFlags", "NoInputs", 786944},
      {"InputTextFlags", "NoMarkEdited", 2097152}, {"InputTextFlags", "Multiline", 1048576},
      {"TreeNodeFlags", "CollapsingHeader", 26}, {"TableFlags", "BordersVFullHeight", 2048},
      {"TableFlags", "ScrollFreeze3Columns", 12582912}, {"TableFlags", "Borders", 1920},
      {"TableColumnFlags", "NoReorder", 65536}, {"HoveredFlags", "RectOnly", 104},
      {"HoveredFlags", "AllowWhenBlockedByActiveItem", 32}, {"DragDropFlags", "AcceptPeekOnly", 3072},
      {"Key", "COUNT", 22}, {"Col", "TableHeaderBg", 42}, {"Col", "COUNT", 53},
      {"StyleVar", "CellPadding", 16}, {"StyleVar", "COUNT", 24}, {"ColorEditFlags", "InputHSV", 268435456},
      {"ColorEditFlags", "NoAlpha", 2}, {"DataType", "COUNT", 10}, {"Dir", "COUNT", 4}, {"Dir", "None", -1},
      {"MouseCursor", "COUNT", 9}, {"MouseCursor", "None", -1}, {"MouseButton", "COUNT", 5},
      {"NavInput", "COUNT", 21}, {"ConfigFlags", "IsSRGB", 1048576}, {"Cond", "Always", 1},
      {"Cond", "Appearing", 8}, {"SortDirection", "Descending", 2}, {"KeyModFlags", "Super", 8},
    }
    for _, t in ipairs(telling) do
      local got = C[t[1]][t[2]]
      assert(got == t[3], t[1] .. "." .. t[2] .. " is " .. tostring(got))
    end
    assert(C.Cond.None == nil, "Cond has no None")
  )lua"), "");
}

// Checks that each load of the bindings gives fresh constant tables while the functions themselves
// are shared.
TEST(BindingConstants, EachTableIsNew) {
  ImGuiHarness h;
  // The loader is exposed as a Lua function so the script can call it a second time. Its first
  // return value is a new bindings table whose constant field holds that load's constants.
  lua_pushcfunction(h.L, LoadImguiBindingsAtState);
  lua_setglobal(h.L, "fetch");
  // Writing 99 into the second load's WindowFlags must leave C's NoTitleBar at 1. A script that
  // overwrites a constant therefore changes only its own copy. The final assert shows the two
  // bindings tables are distinct, while Begin is the same function in both.
  ASSERT_EQ(runLua(h.L, R"lua(
    local a = C
    local other = fetch()
    assert(other.constant ~= a and other.constant.WindowFlags ~= a.WindowFlags)
    other.constant.WindowFlags.NoTitleBar = 99
    assert(a.WindowFlags.NoTitleBar == 1)
    assert(other ~= I and other.Begin == I.Begin)
  )lua"), "");
}

// Compares script constants with this Dear ImGui's enumerators. Only names present in both are
// compared, so they must hold the very same numbers.
TEST(BindingConstants, ValuesAgreeWithThisDearImGuiWhereNamesAreShared) {
  ImGuiHarness h;
  // One row per comparison. value is wide enough for any enumerator listed below.
  struct Shared {
    const char* table;
    const char* name;
    long long value;
  };
  // Values span several families, including Col.COUNT. A shift in either the script tables or the
  // library headers shows up here.
  const Shared shared[] = {
      {"WindowFlags", "NoTitleBar", ImGuiWindowFlags_NoTitleBar},
      {"WindowFlags", "MenuBar", ImGuiWindowFlags_MenuBar},
      {"WindowFlags", "UnsavedDocument", ImGuiWindowFlags_UnsavedDocument},
      {"WindowFlags", "NavFlattened", ImGuiWindowFlags_NavFlattened},
      {"WindowFlags", "Modal", ImGuiWindowFlags_Modal},
      {"TreeNodeFlags", "NavLeftJumpsBackHere", ImGuiTreeNodeFlags_NavLeftJumpsBackHere},
      {"SelectableFlags", "AllowItemOverlap", ImGuiSelectableFlags_AllowItemOverlap},
      {"ComboFlags", "NoPreview", ImGuiComboFlags_NoPreview},
      {"TabBarFlags", "FittingPolicyScroll", ImGuiTabBarFlags_FittingPolicyScroll},
      {"TabItemFlags", "NoPushId", ImGuiTabItemFlags_NoPushId},
      {"TableRowFlags", "Headers", ImGuiTableRowFlags_Headers},
      {"FocusedFlags", "RootAndChildWindows", ImGuiFocusedFlags_RootAndChildWindows},
      {"DragDropFlags", "AcceptNoPreviewTooltip", ImGuiDragDropFlags_AcceptNoPreviewTooltip},
      {"DataType", "Double", ImGuiDataType_Double},
      {"Dir", "Down", ImGuiDir_Down},
      {"SortDirection", "Ascending", ImGuiSortDirection_Ascending},
      {"Key", "KeyPadEnter", ImGuiKey_KeyPadEnter},
      {"Key", "Z", ImGuiKey_Z},
      {"KeyModFlags", "Alt", ImGuiKeyModFlags_Alt},
      {"NavInput", "TweakFast", ImGuiNavInput_TweakFast},
      {"ConfigFlags", "IsTouchScreen", ImGuiConfigFlags_IsTouchScreen},
      {"BackendFlags", "RendererHasVtxOffset", ImGuiBackendFlags_RendererHasVtxOffset},
      {"Col", "ModalWindowDimBg", ImGuiCol_ModalWindowDimBg},
      {"Col", "COUNT", ImGuiCol_COUNT},
      {"ColorEditFlags", "PickerHueWheel", ImGuiColorEditFlags_PickerHueWheel},
      {"MouseButton", "Middle", ImGuiMouseButton_Middle},
      {"MouseCursor", "NotAllowed", ImGuiMouseCursor_NotAllowed},
      {"Cond", "FirstUseEver", ImGuiCond_FirstUseEver},
  };
  // Each row runs a chunk that returns the constant, then reads the number left on top of the
  // stack. The chunk text goes into the failure message so the failing name is easy to find.
  for (const Shared& s : shared) {
    std::string code = std::string("return C.") + s.table + "." + s.name;
    ASSERT_EQ(runLua(h.L, code), "") << code;
    // The enumerator is converted to double because Lua numbers are read back as doubles. Every
    // listed value is small enough to compare exactly.
    EXPECT_EQ(lua_tonumber(h.L, -1), static_cast<double>(s.value)) << code;
  }
}

// The families whose values moved reach this Dear ImGui translated.
TEST(BindingConstants, TranslationToThisDearImGui) {
  // translate maps a script value to this Dear ImGui's value. script is the value as a script
  // passes it, and here is the expected result.
  struct Case {
    int (*translate)(int);
    int script;
    int here;
  };
  // ImGuiBind_TableFlags takes two extra out-parameters for freeze counts. Passing null for both
  // fits it into the int(int) shape the table needs, and the cases show null is accepted there.
  auto tableFlags = [](int v) { return ImGuiBind_TableFlags(v, nullptr, nullptr); };
  // Worked cases: StyleVar 24 and -1 lie outside 0 to 23 and give -1. InputTextFlags
  // 64|128|256|512|262144 give 0 because no callback is ever passed. TableColumnFlags 4|8 resolve
  // to WidthFixed alone. TableFlags 16384 alone gives SizingStretchProp, but with 8192 added it
  // gives SizingFixedFit. 2048|32768 give 0 because they are accepted and ignored.
  const Case cases[] = {
      {ImGuiBind_StyleVar, 0, ImGuiStyleVar_Alpha},
      {ImGuiBind_StyleVar, 1, ImGuiStyleVar_WindowPadding},
      {ImGuiBind_StyleVar, 16, ImGuiStyleVar_CellPadding},
      {ImGuiBind_StyleVar, 23, ImGuiStyleVar_SelectableTextAlign},
      {ImGuiBind_StyleVar, 24, -1},
      {ImGuiBind_StyleVar, -1, -1},
      {ImGuiBind_HoveredFlags, 3, ImGuiHoveredFlags_RootAndChildWindows},
      {ImGuiBind_HoveredFlags, 8, ImGuiHoveredFlags_AllowWhenBlockedByPopup},
      {ImGuiBind_HoveredFlags, 104, ImGuiHoveredFlags_RectOnly},
      {ImGuiBind_HoveredFlags, 128, ImGuiHoveredFlags_AllowWhenDisabled},
      {ImGuiBind_InputTextFlags, 1 | 16384, ImGuiInputTextFlags_CharsDecimal | ImGuiInputTextFlags_ReadOnly},
      {ImGuiBind_InputTextFlags, 8192, ImGuiInputTextFlags_AlwaysOverwrite},
      {ImGuiBind_InputTextFlags, 64 | 128 | 256 | 512 | 262144, 0},  // callbacks: none is passed
      {ImGuiBind_InputTextFlags, 1048576, 0},                         // Multiline: the field's own
      {ImGuiBind_InputTextFlags, 2097152, ImGuiInputTextFlags_NoMarkEdited},
      {ImGuiBind_TableColumnFlags, 1, ImGuiTableColumnFlags_DefaultHide},
      {ImGuiBind_TableColumnFlags, 4, ImGuiTableColumnFlags_WidthFixed},
      {ImGuiBind_TableColumnFlags, 8, ImGuiTableColumnFlags_WidthStretch},
      {ImGuiBind_TableColumnFlags, 16, ImGuiTableColumnFlags_WidthFixed | ImGuiTableColumnFlags_NoResize},
      {ImGuiBind_TableColumnFlags, 4 | 8, ImGuiTableColumnFlags_WidthFixed},
      {ImGuiBind_TableColumnFlags, 64, ImGuiTableColumnFlags_NoClip},
      {ImGuiBind_TableColumnFlags, 65536, ImGuiTableColumnFlags_NoReorder},
      {ImGuiBind_TableColumnFlags, 32768, ImGuiTableColumnFlags_IndentDisable},
      {tableFlags, 16, ImGuiTableFlags_SortMulti},
      {tableFlags, 32, ImGuiTableFlags_NoSavedSettings},
      {tableFlags, 1920, ImGuiTableFlags_Borders},
      {tableFlags, 2048 | 32768, 0},  // BordersVFullHeight, NoHeadersWidth: accepted, ignored
      {tableFlags, 4096, ImGuiTableFlags_NoClip},
      {tableFlags, 8192 | 16384, ImGuiTableFlags_SizingFixedFit},
      {tableFlags, 16384, ImGuiTableFlags_SizingStretchProp},
      {tableFlags, 65536 | 131072, ImGuiTableFlags_NoHostExtendY | ImGuiTableFlags_NoKeepColumnsVisible},
      {tableFlags, 786432, ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY},
  };
  // The script value is printed on failure so a bad row can be found among the many that share a
  // function.
  for (const Case& c : cases) EXPECT_EQ(c.translate(c.script), c.here) << c.script;
  // Both out-values start at -1, so a count the function leaves unset cannot pass as 0.
  int columns = -1, rows = -1;
  // The freeze bits are not flags in this Dear ImGui. They come back as counts: 3145728 asks for
  // three rows and 4194304 for the left column, giving rows 3 and columns 1.
  ImGuiBind_TableFlags(3145728 | 4194304, &columns, &rows);  // ScrollFreeze3Rows | ScrollFreezeLeftColumn
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(columns, 1);
}

// Checks translated values where they land, in the live style and in the open table, rather than
// at the translate functions.
TEST(BindingConstants, TranslatedValuesReachTheLibrary) {
  ImGuiHarness h;
  LogCapture log;
  // around runs the lambda inside a frame. The render-call guard created next is what lets the
  // bindings run at all.
  h.around([&] {
    // While this guard lives, binding calls from this thread and state are accepted; the thread
    // tests below show calls refused without it.
    ImGuiBindRenderCall call(h.L);
    ASSERT_EQ(runLua(h.L, "I.PushStyleVar_2(C.StyleVar.WindowPadding, 3, 4);"
                          "I.PushStyleVar(C.StyleVar.IndentSpacing, 30)"), "");
    // PushStyleVar_2 with script WindowPadding writes both numbers, 3 and 4. The single-number
    // push sets IndentSpacing to 30, so both translations hit the right style fields.
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.x, 3);
    EXPECT_EQ(ImGui::GetStyle().WindowPadding.y, 4);
    EXPECT_EQ(ImGui::GetStyle().IndentSpacing, 30);
    // The flag sum holds scroll, one frozen top row, two frozen columns and multi-sort. The freeze
    // parts must arrive as the table's freeze requests and the sort part as SortMulti.
    ASSERT_EQ(runLua(h.L, "I.BeginTable('frozen', 3, C.TableFlags.Scroll + C.TableFlags.ScrollFreezeTopRow"
                          "+ C.TableFlags.ScrollFreeze2Columns + C.TableFlags.MultiSortable, 200, 100)"), "");
    // GImGui is Dear ImGui's internal context. Reading CurrentTable shows what BeginTable actually
    // received.
    ASSERT_NE(GImGui->CurrentTable, nullptr);
    EXPECT_EQ(GImGui->CurrentTable->FreezeRowsRequest, 1);
    EXPECT_EQ(GImGui->CurrentTable->FreezeColumnsRequest, 2);
    EXPECT_TRUE(GImGui->CurrentTable->Flags & ImGuiTableFlags_SortMulti);
    // Column flags are summed in the script and translated together. Both NoReorder and WidthFixed
    // must survive into column 0's flags.
    ASSERT_EQ(runLua(h.L, "I.TableSetupColumn('a', C.TableColumnFlags.NoReorder + C.TableColumnFlags.WidthFixed, 40)"),
              "");
    EXPECT_EQ(GImGui->CurrentTable->Columns[0].Flags & (ImGuiTableColumnFlags_NoReorder | ImGuiTableColumnFlags_WidthFixed),
              ImGuiTableColumnFlags_NoReorder | ImGuiTableColumnFlags_WidthFixed);
  });
  // The log is checked after the frame ends, so an assertion raised while the open table or pushed
  // styles are wound down also fails the test.
  EXPECT_FALSE(log.contains("ImGui assertion failed")) << log.all();
}

// A child's item in its parent takes the child's identifier when the child
// ends (from the frame after its first, once it holds an item): the
// parent's own identifier there is an empty one at the parent's root.
TEST(BindingErrors, ChildIdentifierIsNotItsWindowsOwn) {
  // Both scripts hand a child the root identifier GetID('') of its parent window. The error must
  // appear and leave the frame balanced.
  ImGuiHarness h;
  // The first script uses a child begun by identifier, the second a child frame inside a named
  // window.
  const char* scripts[] = {
      "I.BeginChild_2(I.GetID('')); I.Button('t'); I.EndChild()",
      "I.Begin('w'); I.BeginChildFrame(I.GetID(''), 50, 50); I.Button('b'); I.EndChildFrame(); I.End()",
  };
  for (const char* script : scripts) {
    LogCapture log;
    // Two frames run, because the clash shows only once the child has held an item. The first
    // frame must already be refused, so the error cannot wait for the second.
    for (int frame = 0; frame < 2; frame++) {
      ImGuiHarness::Frame f = h.frame(script);
      // The whole error text is printed on failure so a different refusal is not mistaken for this
      // one.
      EXPECT_NE(f.error.find("identifier is the window's own"), std::string::npos) << script << "\n  gave: " << f.error;
      EXPECT_TRUE(f.balanced) << script;
    }
    EXPECT_FALSE(log.contains("ImGui assertion failed")) << script << "\n" << log.all();
  }
}

// ---- argument errors and misuse ------------------------------------------------------------

struct ErrorCase {
  // code runs as one frame's script. message only needs to appear somewhere in the error.
  const char* code;
  const char* message;  // part of the Lua error
};

// Runs each case in its own frame. It checks three things: the expected error text, a balanced
// frame afterwards, and no Dear ImGui assertion logged. A fresh LogCapture per case ties any
// assertion to the case that caused it.
void expectErrors(ImGuiHarness& h, const std::vector<ErrorCase>& cases) {
  for (const ErrorCase& c : cases) {
    LogCapture log;
    ImGuiHarness::Frame f = h.frame(c.code);
    // find rather than equality, so a message may be cut short in the table. The messages below
    // often are, to keep lines short.
    EXPECT_NE(f.error.find(c.message), std::string::npos) << c.code << "\n  gave: " << f.error;
    // balanced must hold even after an error, so a refused call cannot leave Dear ImGui's stacks
    // uneven for the next case.
    EXPECT_TRUE(f.balanced) << c.code;
    EXPECT_FALSE(log.contains("ImGui assertion failed")) << c.code << "\n" << log.all();
  }
}

// Messages keep Lua's own wording, "bad argument #n to 'name' (...)". n counts from the first
// script argument, and a missing argument reads "got no value". In the last case, Begin('w')
// succeeded before the failing call, and the frame must still come out balanced.
TEST(BindingErrors, ArgumentsOfTheWrongKindOrPosition) {
  ImGuiHarness h;
  expectErrors(h, {
      {"I.Begin()", "bad argument #1 to 'Begin' (string expected, got no value)"},
      {"I.Begin({})", "bad argument #1 to 'Begin' (string expected, got table)"},
      {"I.Text(nil)", "bad argument #1 to 'Text' (string expected, got nil)"},
      {"I.BeginChild('c', 200, 'x')", "bad argument #3 to 'BeginChild' (number expected, got string)"},
      {"I.DragFloat('d', 1.0)", "bad argument #3 to 'DragFloat' (string expected, got no value)"},
      {"I.DragFloat('d', 1.0, 0.1)", "bad argument #4 to 'DragFloat' (string expected, got no value)"},
      {"I.DragFloat('d', 1.0, 0.1, 0, 100)", "bad argument #6 to 'DragFloat' (string expected, got no value)"},
      {"I.SliderFloat('s', 0.5, 0, 1)", "bad argument #5 to 'SliderFloat' (string expected, got no value)"},
      {"I.Image(TEX, 10, 10, 0, 0, 1, 1, 1, 1)", "bad argument #10 to 'Image' (number expected, got no value)"},
      {"I.Image(TEX, 10, 10, 0, 0, 1, 1, 1, 1, 1)", "bad argument #11 to 'Image' (number expected, got no value)"},
      {"I.PushStyleColor_2(0, 1, 1)", "bad argument #4 to 'PushStyleColor_2' (number expected, got no value)"},
      {"I.Checkbox()", "bad argument #1 to 'Checkbox' (string expected, got no value)"},
      {"I.CheckboxFlags('f', 'x', 1)", "bad argument #2 to 'CheckboxFlags' (number expected, got string)"},
      {"I.Combo('c', 0)", "bad argument #3 to 'Combo' (string expected, got no value)"},
      {"I.TextColored(1, 0, 0, 1)", "bad argument #5 to 'TextColored' (string expected, got no value)"},
      {"I.SetNextWindowPos(1)", "bad argument #2 to 'SetNextWindowPos' (number expected, got no value)"},
      {"I.BeginTable('t')", "bad argument #2 to 'BeginTable' (number expected, got no value)"},
      // an optional vector is read, and each of its numbers checked, once
      // an argument (nil too) stands at its second position
      {"I.Button('b', nil, nil)", "bad argument #2 to 'Button' (number expected, got nil)"},
      {"I.Button('b', 'w', 'h')", "bad argument #2 to 'Button' (number expected, got string)"},
      {"I.Button('b', 100, nil)", "bad argument #3 to 'Button' (number expected, got nil)"},
      // an error leaves nothing half done: no call, no record
      {"I.Begin('w'); I.Begin()", "bad argument #1 to 'Begin'"},
  });
}

// A value format must hold exactly one conversion of the right kind. Float formats refuse %s, %d,
// %x, %p, %n and %c, two conversions, none, only %%, length modifiers such as %L and %ld, and a *
// width. Integer formats likewise refuse %f, %ld and %s. For the range widgets the failing format
// is named by its position, #8.
TEST(BindingErrors, TextIsNeverAFormatAndValueFormatsAreChecked) {
  ImGuiHarness h;
  // The last case pads a valid %f with 60 characters, so the length limit is checked separately
  // from the conversion count.
  expectErrors(h, {
      {"I.SliderFloat('s', 0.5, 0, 1, '%s')", "format needs one number conversion"},
      {"I.SliderFloat('s', 0.5, 0, 1, '%f %f')", "format needs one number conversion"},
      {"I.SliderFloat('s', 0.5, 0, 1, '%d')", "format needs one number conversion"},
      {"I.SliderFloat('s', 0.5, 0, 1, 'no value')", "format needs one number conversion"},
      {"I.SliderFloat('s', 0.5, 0, 1, '100%%')", "format needs one number conversion"},
      {"I.SliderFloat('s', 0.5, 0, 1, '%Lf')", "format needs one number conversion"},
      {"I.SliderFloat('s', 0.5, 0, 1, '%*f')", "format needs one number conversion"},
      {"I.DragFloat('d', 1, 1, 0, 1, '%n')", "format needs one number conversion"},
      {"I.SliderInt('s', 1, 0, 10, '%f')", "format needs one integer conversion"},
      {"I.SliderInt('s', 1, 0, 10, '%ld')", "format needs one integer conversion"},
      {"I.SliderInt('s', 1, 0, 10, '%d%%%s')", "format needs one integer conversion"},
      {"I.DragIntRange2('r', 1, 2, 1, 0, 10, '%d', '%s')", "bad argument #8 to 'DragIntRange2' (format needs"},
      {"I.DragFloatRange2('r', 1, 2, 1, 0, 10, '%f', '%p')", "bad argument #8 to 'DragFloatRange2' (format needs"},
      {"I.VSliderInt('v', 10, 10, 1, 0, 5, '%c')", "format needs one integer conversion"},
      {"I.InputFloat('f', 1, 0, 0, '%x')", "format needs one number conversion"},
      {"I.Value_4('p', 1, '%s')", "format needs one number conversion"},
      {"I.Value_4('p', 1, string.rep('x', 60) .. '%f')", "format too long"},
  });
  // What passes: a percent sign doubled, flags, width and precision.
  ImGuiHarness::Frame f = h.frame("I.SliderFloat('s', 0.5, 0, 1, '%% %-+8.3f%%'); I.SliderInt('s', 1, 0, 9, '%03x');"
                                  "I.Text('%s %n %d'); I.TreeNode_2('t', '%s'); I.SetTooltip('%n');"
                                  "I.LabelText('%n', '%s'); I.BulletText('%n'); I.LogText('%n')");
  // Text, tree labels, tooltips, label text, bullets and log text take their strings as plain
  // text, so %s and %n there are not errors. In value formats, flags, width, precision and %%
  // around the one conversion pass, and %03x passes for an integer slider.
  EXPECT_EQ(f.error, "");
}

// Ranges as the cases show them: buffer size 1 to 1048576, with NaN and infinities refused. Colour
// index 0 to 52, style variable 0 to 23 with one or two numbers to match, key index 0 to 511,
// mouse button 0 to 4, cursor -1 to 8. Column count 1 to 64, focus offset -1 to 10000. A condition
// must be a single Cond value, so 3 and 16 fail. Numbers are checked before any conversion to int,
// so 1e10, 0/0 and -2^40 get range errors instead of wrapping.
TEST(BindingErrors, SizesIndicesAndCountsAreChecked) {
  ImGuiHarness h;
  // Table misuse is refused by state, with no Dear ImGui call made: no open table, no row begun,
  // no cell entered, every column already set up, or setup after the first row. Reopening a table
  // identifier with another column count is refused, as is nesting a table of the same identifier
  // inside itself.
  expectErrors(h, {
      {"I.InputText('t', 'abc', 0)", "buffer size must be 1 to 1048576"},
      {"I.InputText('t', 'abc', -1)", "buffer size must be 1 to 1048576"},
      {"I.InputText('t', 'abc', 2^20 + 1)", "buffer size must be 1 to 1048576"},
      {"I.InputText('t', 'abc', 0/0)", "buffer size must be 1 to 1048576"},
      {"I.InputTextMultiline('t', 'abc', math.huge)", "buffer size must be 1 to 1048576"},
      {"I.InputTextWithHint('t', 'h', 'abc', -math.huge)", "buffer size must be 1 to 1048576"},
      {"I.PushStyleColor(53, 1)", "colour index out of range"},
      {"I.PushStyleColor(-1, 1)", "colour index out of range"},
      {"I.PushStyleColor_2(99, 1, 1, 1, 1)", "colour index out of range"},
      {"I.GetColorU32(53)", "colour index out of range"},
      {"I.GetStyleColorName(-1)", "colour index out of range"},
      {"I.PushStyleVar(24, 1)", "style variable out of range"},
      {"I.PushStyleVar(C.StyleVar.WindowPadding, 1)", "style variable holds two numbers"},
      {"I.PushStyleVar_2(C.StyleVar.Alpha, 1, 1)", "style variable holds one number"},
      {"I.PushStyleVar(C.StyleVar.FrameRounding, -1)", "bad argument #2 to 'PushStyleVar' (style value must not be"},
      {"I.BeginTabBar('tb'); I.PushStyleVar_2(C.StyleVar.FramePadding, -50, 0); I.BeginTabItem('a')",
       "bad argument #2 to 'PushStyleVar_2' (style value must not be negative)"},
      {"I.PushStyleVar_2(C.StyleVar.ItemSpacing, 0, -1)", "bad argument #3 to 'PushStyleVar_2' (style value must not"},
      {"I.IsKeyDown(512)", "key index out of range"},
      {"I.IsKeyPressed(-1)", "key index out of range"},
      {"I.GetKeyPressedAmount(1000, 1, 1)", "key index out of range"},
      // however far out the number is: it never reaches an int
      {"I.IsKeyPressed(1e10)", "bad argument #1 to 'IsKeyPressed' (key index out of range)"},
      {"I.IsKeyPressed(0/0)", "bad argument #1 to 'IsKeyPressed' (key index out of range)"},
      {"I.IsKeyReleased(-math.huge)", "key index out of range"},
      {"I.GetKeyIndex(22)", "key out of range"},
      {"I.GetKeyIndex(2^31)", "key out of range"},
      {"I.PushStyleColor(1e10, 1)", "colour index out of range"},
      {"I.PushStyleVar(0/0, 1)", "style variable out of range"},
      {"I.GetMouseDragDelta(0/0)", "mouse button out of range"},
      {"I.IsMouseClicked(-2^40)", "mouse button out of range"},
      {"I.SetMouseCursor(math.huge)", "cursor out of range"},
      {"I.SetNextWindowPos(1, 1, 2^32 + 1)", "not a condition"},
      {"I.SetKeyboardFocusHere(0/0)", "offset must be -1 to 10000"},
      {"I.Columns(2); I.GetColumnWidth(1e10)", "column out of range"},
      {"I.BeginTable('t', 2); I.TableSetColumnIndex(-1e300)", "column out of range"},
      {"I.BeginTable('t', 2); I.TableGetColumnName(0/0)", "column out of range"},
      {"I.IsMouseDown(5)", "mouse button out of range"},
      {"I.IsItemClicked(-1)", "mouse button out of range"},
      {"I.GetMouseDragDelta(7)", "mouse button out of range"},
      {"I.SetMouseCursor(9)", "cursor out of range"},
      {"I.SetMouseCursor(-2)", "cursor out of range"},
      {"I.Columns(0)", "column count must be 1 to 64"},
      {"I.Columns(65)", "column count must be 1 to 64"},
      {"I.Columns(0/0)", "column count must be 1 to 64"},
      {"I.BeginTable('t', 2^53)", "column count must be 1 to 64"},
      {"I.SetColumnWidth(0, 5)", "no columns (Columns) are set"},
      {"I.BeginTable('t', 2); I.Columns(2)", "Columns: not inside a table"},
      {"I.SetColumnOffset(0, 5)", "no columns (Columns) are set"},
      {"I.Columns(2); I.GetColumnWidth(2)", "column out of range"},
      {"I.Columns(2); I.SetColumnOffset(3, 1)", "column out of range"},
      {"I.BeginTable('t', 0)", "column count must be 1 to 64"},
      {"I.BeginTable('t', 65)", "column count must be 1 to 64"},
      {"I.BeginTable('same', 2); I.EndTable(); I.BeginTable('same', 3)", "another column count"},
      {"I.BeginTable('', 2); I.BeginTable('', 2)", "bad argument #1 to 'BeginTable' (a table of this identifier is open"},
      {"I.BeginTable('t', 2); I.TableNextRow(); I.TableNextCell(); I.BeginTable('', 2)", "a table of this identifier is"},
      {"I.TableNextRow()", "no table (BeginTable) is open"},
      {"I.TableSetColumnIndex(0)", "no table (BeginTable) is open"},
      {"I.TableSetupColumn('a')", "no table (BeginTable) is open"},
      {"I.TableAutoHeaders()", "no table (BeginTable) is open"},
      {"I.TableHeader('h')", "no table (BeginTable) is open"},
      {"I.BeginTable('t', 2); I.TableSetColumnIndex(2)", "column out of range"},
      {"I.BeginTable('t', 2); I.TableSetColumnIndex(1)", "no row (TableNextRow) has begun"},
      {"I.BeginTable('t', 2); I.TableHeader('h')", "no cell (TableNextCell) entered"},
      {"I.BeginTable('t', 2); I.TableGetColumnName(5)", "column out of range"},
      {"I.BeginTable('t', 1); I.TableSetupColumn('a'); I.TableSetupColumn('b')", "every column is set up"},
      {"I.BeginTable('t', 1); I.TableNextRow(); I.TableSetupColumn('a')", "first row has begun"},
      {"I.SetNextWindowPos(1, 1, 3)", "not a condition"},
      {"I.SetNextItemOpen(true, 16)", "not a condition"},
      {"I.SetWindowFontScale(0)", "scale must be above 0"},
      {"I.SetScrollHereY(2)", "ratio must be 0 to 1"},
      {"I.SetKeyboardFocusHere(-2)", "offset must be -1 to 10000"},
      {"I.SetKeyboardFocusHere(2^31 - 1)", "offset must be -1 to 10000"},
      {"I.SliderInt('s', 0, -2^31, 2^31 - 1, '%d')", "range bound too large"},
      {"I.DragInt('d', 0, 1, 1 - 2^31, 0, '%d')", "range bound too large"},
      {"I.SliderFloat('s', 0, -2e38, 1, '%f')", "range bound too large"},
      {"I.SliderFloat('s', 0/0, 0, 1, '%f')", "number out of range"},
      {"I.DragFloat('d', 1e39, 1, 0, 1, '%f')", "number out of range"},
      {"I.SetScrollY(1e30)", "coordinate out of range"},
      {"I.Dummy(10, 0/0)", "coordinate out of range"},
      {"I.SetNextWindowBgAlpha(0/0)", "got NaN"},
      {"I.TextColored(0/0, 0, 0, 1, 'x')", "got NaN"},
      {"I.SliderInt('s', 2^40, 0, 1, '%d')", "number out of range"},
      {"I.PushID_3(1e300)", "number out of range"},
      {"I.GetColorU32_3(1e300)", "number out of range"},
      {"I.CalcListClipping(10, 0, 0, 0)", "item height too small"},
      {"I.CalcListClipping(10, 1e-30, 0, 0)", "item height too small"},
      {"I.InvisibleButton('i', 0, 10)", "size must not be zero"},
      {"I.Begin('')", "empty window name"},
      {"I.BeginPopupModal('')", "empty window name"},
      {"I.OpenPopup('m'); I.BeginPopupModal('m'); I.Begin('m')",
       "bad argument #1 to 'Begin' (a window of this name is a popup, child, tooltip or menu)"},
      {"I.BeginTooltip(); I.EndTooltip(); I.Begin('##Tooltip_00')", "a window of this name is a popup, child, tooltip"},
      {"I.BeginChild('c'); I.EndChild(); I.Begin(I.GetWindowContentRegionWidth() and 'harness/c_' .."
       "string.format('%08X', I.GetID('c')))", "a window of this name is a popup, child, tooltip or menu"},
      {"I.OpenPopup('harness'); I.BeginPopupModal('harness')",
       "bad argument #1 to 'BeginPopupModal' (a window of this name is not a modal popup)"},
      {"I.BeginChild_2(0)", "identifier must not be 0"},
      {"I.BeginChildFrame(0, 10, 10)", "identifier must not be 0"},
      {"I.Button('')", "empty label at a window's top level"},
      {"I.Checkbox('', true)", "empty label at a window's top level"},
      {"I.BeginChild('')", "empty label at a window's top level"},
      {"I.BeginTooltip(); I.BeginChild('')", "empty label at a window's top level"},
      {"I.BeginTable('t', 2); I.SetCursorPosY(50)", "SetCursorPosY: in a table the cursor moves only inside a row"},
      {"I.BeginTable('t', 2); I.TableSetupColumn('a'); I.SetCursorScreenPos(21, 0)", "SetCursorScreenPos: in a table"},
      {"I.BeginTable('t', 2, C.TableFlags.ScrollY); I.SetCursorPos(21, 0)", "SetCursorPos: in a table"},
      {"I.BeginTable('t', 2); I.SetWindowPos(-1, -80)", "SetWindowPos: a table open in the window has no row"},
      {"I.BeginTable('t', 2, C.TableFlags.ScrollY); I.SetWindowPos(5, 5)", "SetWindowPos: a table open in the"},
      {"I.BeginTable('t', 2); I.SetWindowPos_2('harness', 5, 5)", "SetWindowPos_2: a table open in the window"},
      {"I.BeginTabItem('t')", "no tab bar (BeginTabBar) is open"},
      {"I.SetWindowFontScale(1e-30); I.BeginTabBar('tb'); I.BeginTabItem('t')", "BeginTabItem: the font is too small"},
      {"I.BeginTabBar('tb'); I.BeginTabItem('t'); I.EndTabItem(); I.BeginChild('c'); I.SetWindowFontScale(0.002);"
       "I.BeginTabBar('tb'); I.BeginTabItem('u')", "BeginTabItem: the font is too small for a tab"},
      {"I.Begin('mb', nil, C.WindowFlags.MenuBar); I.BeginMenuBar(); I.BeginMenuBar()", "the menu bar is already open"},
      {"I.BeginMainMenuBar(); I.BeginMainMenuBar()", "the main menu bar is already open"},
      {"I.BeginMainMenuBar(); I.BeginMenuBar()", "the menu bar is already open"},
      {"for i = 1, 40 do I.TreePush_2() end", "TreePush_2: trees nest 31 levels deep at most"},
      {"for i = 1, 31 do I.TreePush('t') end; I.SetNextItemOpen(true); I.TreeNode('n')", "TreeNode: trees nest"},
      {"I.Image(99, 10, 10)", "unknown texture"},
      {"I.ImageButton(-1, 10, 10)", "unknown texture"},
      {"I.Text('t'); I.OpenPopupOnItemClick()", "the last item has no identifier"},
      {"I.Text('t'); I.BeginPopupContextItem()", "the last item has no identifier"},
  });
  // The bounds themselves pass, and a fraction is cut toward zero as for any integer.
  ImGuiHarness::Frame f = h.frame(
      "I.IsKeyPressed(511.9); I.IsKeyDown(-0.5); I.IsMouseDown(4); I.SetMouseCursor(-1); I.GetStyleColorName(52);"
      "I.PushStyleVar_2(23.5, 0, 0); I.PopStyleVar(); I.SetKeyboardFocusHere(-1); I.Columns(64.5); I.GetColumnOffset(64);"
      "I.Columns(1)");
  // The bounds themselves pass, and fractions are cut toward zero: key 511.9 becomes 511, key -0.5
  // becomes 0, style variable 23.5 becomes 23, and Columns(64.5) becomes 64. GetColumnOffset(64)
  // passes with 64 columns, whereas GetColumnWidth(2) with two columns was refused above, so
  // offsets allow one index past the last column. The trailing Columns(1) ends the column layout
  // before the script ends.
  EXPECT_EQ(f.error, "");
}

// Pops count only what this render call pushed. PopID also stops at the innermost open scope such
// as a table, tree or window. An end must match the innermost scope and finds nothing pushed
// inside it still pushed. A table's end drops the item widths pushed inside it, so a later
// PopItemWidth has nothing to pop. The overlay's own context and frame cannot be ended by a
// script.
TEST(BindingErrors, PopsBeyondPushesAndEndsThatDoNotMatch) {
  ImGuiHarness h;
  expectErrors(h, {
      {"I.PopStyleColor()", "PopStyleColor: more than this render call pushed"},
      {"I.PushStyleColor(0, 1); I.PopStyleColor(2)", "PopStyleColor: more than this render call pushed"},
      {"I.PopStyleColor(-1)", "negative count"},
      {"I.PopStyleVar()", "more style variables than this render call pushed"},
      {"I.PushStyleVar(0, 1); I.PopStyleVar(2)", "more style variables than this render call pushed"},
      {"I.PopID()", "PopID: more than this render call pushed"},
      {"I.PushID('a'); I.BeginTable('t', 2); I.PopID()", "PopID: more than was pushed inside the open table"},
      {"I.PushID('a'); I.BeginTable('t', 2); I.PushStyleVar(0, 1); I.PopID()", "PopID: more than was pushed inside"},
      {"I.PushID('a'); I.TreePush_2(); I.PopID()", "PopID: more than was pushed inside the innermost open scope"},
      {"I.PushID('a'); I.BeginTable('t', 2); I.PushID('b'); I.TreePush_2(); I.PopID()",
       "PopID: more than was pushed inside the innermost open scope"},
      {"I.PushID('a'); I.Begin('w'); I.PopID()", "PopID: more than this render call pushed"},
      {"I.PopItemWidth()", "PopItemWidth: more than"},
      {"I.PopTextWrapPos()", "PopTextWrapPos: more than"},
      // a table's end drops the item widths pushed inside it
      {"I.BeginTable('t', 2); I.PushItemWidth(5); I.EndTable(); I.PopItemWidth()", "PopItemWidth: more than"},
      {"I.PopAllowKeyboardFocus()", "PopAllowKeyboardFocus: more than"},
      {"I.PopButtonRepeat()", "PopButtonRepeat: more than"},
      {"I.PopClipRect()", "PopClipRect: more than"},
      {"I.PopFont()", "PopFont: no font was pushed"},
      {"I.ListBoxFooter()", "ListBoxFooter: no list box"},
      {"I.ListBoxHeader('l'); I.Begin('w'); I.ListBoxFooter()", "ListBoxFooter: the innermost open scope is closed by End"},
      {"I.ListBoxHeader('l'); I.BeginGroup(); I.ListBoxFooter()", "ListBoxFooter: the innermost open scope is closed by EndGroup"},
      {"I.ListBoxHeader('l'); I.PushStyleVar(0, 1); I.ListBoxFooter()", "ListBoxFooter: a style variable pushed inside"},
      {"I.BeginGroup(); I.ListBoxHeader('l'); I.EndGroup()", "EndGroup: a list box is still open"},
      {"I.End()", "End: nothing of this render call is open"},
      {"I.EndChild()", "EndChild: nothing"},
      {"I.EndGroup()", "EndGroup: nothing"},
      {"I.TreePop()", "TreePop: nothing"},
      {"I.EndTable()", "EndTable: nothing"},
      {"I.EndPopup()", "EndPopup: nothing"},
      {"I.EndMenu()", "EndMenu: nothing"},
      {"I.EndMenuBar()", "EndMenuBar: nothing"},
      {"I.EndMainMenuBar()", "EndMainMenuBar: nothing"},
      {"I.EndTooltip()", "EndTooltip: nothing"},
      {"I.EndTabBar()", "EndTabBar: nothing"},
      {"I.EndTabItem()", "EndTabItem: nothing"},
      {"I.EndCombo()", "EndCombo: nothing"},
      {"I.EndDragDropSource()", "EndDragDropSource: nothing"},
      {"I.EndDragDropTarget()", "EndDragDropTarget: nothing"},
      {"I.EndChildFrame()", "EndChildFrame: nothing"},
      {"I.BeginGroup(); I.End()", "End: the innermost open scope is closed by EndGroup"},
      {"I.Begin('w'); I.BeginChild('c'); I.End()", "End: the innermost open scope is closed by EndChild"},
      {"I.Begin('w'); I.PushID('x'); I.End()", "End: an identifier pushed inside is still pushed"},
      {"I.TreePush('t'); I.PushID('x'); I.TreePop()", "TreePop: an identifier pushed inside"},
      {"I.Begin('w'); I.PushStyleVar(0, 1); I.End()", "End: a style variable pushed inside is still pushed"},
      {"I.Begin('w'); I.PushStyleColor(0, 1); I.End()", "End: a style colour pushed inside is still pushed"},
      {"I.Begin('w'); I.PushButtonRepeat(true); I.End()", "End: a keyboard-focus or button-repeat setting"},
      {"I.Begin('w'); I.ListBoxHeader('l'); I.End()", "End: a list box is still open"},
      {"I.DestroyContext()", "DestroyContext: the overlay's context cannot be destroyed"},
      {"I.EndFrame()", "EndFrame: the overlay's frame cannot be ended"},
  });
  // Window flags that are Dear ImGui's own markers are dropped, not obeyed.
  ImGuiHarness::Frame f = h.frame("I.Begin('marked', nil, C.WindowFlags.Popup + C.WindowFlags.ChildWindow + "
                                  "C.WindowFlags.NavFlattened + "
                                  "C.WindowFlags.Modal + C.WindowFlags.Tooltip + C.WindowFlags.ChildMenu); I.End();"
                                  "I.OpenPopup('p'); I.BeginPopup('p', C.WindowFlags.ChildMenu); I.EndPopup()");
  // Every Dear ImGui marker flag is passed at once to a plain Begin, and ChildMenu to a popup. The
  // calls must succeed as ordinary windows because the markers are dropped, not obeyed.
  EXPECT_EQ(f.error, "");
  // Balance confirms the marked window still closed with a single End.
  EXPECT_TRUE(f.balanced);
}

// ---- what a render call leaves open ----------------------------------------------------------

TEST(BindingScopes, LeftOpenOrFailedScopesAreClosedAndTheNextCallDrawsAtTopLevel) {
  // Each script leaves scopes and pushes open in one of three ways: forgotten, after an error, or
  // inside a suspended coroutine. The harness must close them all and report a positive leftovers
  // count. The next frame must then start at the harness window's top level, 600 wide, with
  // nothing recorded.
  ImGuiHarness h;
  const char* const scripts[] = {
      "I.Begin('a')",
      "I.Begin('a'); I.BeginChild('c'); I.TreePush('t'); I.PushStyleVar(C.StyleVar.Alpha, 0.5); error('boom')",
      "I.BeginTable('t', 2, C.TableFlags.ScrollY, 100, 100); I.TableNextRow(); I.TableNextCell(); I.PushID('x');"
      "I.BeginGroup(); error('in a table')",
      "I.BeginMainMenuBar(); I.BeginTooltip(); I.PushStyleColor(0, 1); I.PushAllowKeyboardFocus(false)",
      "I.OpenPopup('p'); I.BeginPopup('p'); I.ListBoxHeader('l'); I.PushItemWidth(3); I.PushClipRect(0, 0, 1, 1, true)",
      "I.BeginTabBar('tb'); I.BeginTabItem('a'); I.BeginChildFrame(3, 10, 10); I.Columns(2); I.PushID('y')",
      "I.PushStyleVar(C.StyleVar.Alpha, 0.5); I.Begin('a'); I.PushButtonRepeat(true); I.SetNextItemOpen(true);"
      "I.TreeNode('n'); error('x')",
      "I.Begin('m', nil, C.WindowFlags.MenuBar); I.BeginMenuBar(); I.BeginMenu('m'); I.BeginGroup()",
      "I.Columns(3); I.PushTextWrapPos(5); I.SetNextWindowPos(5, 5); I.SetNextItemWidth(3)",
      "I.ListBoxHeader('l'); I.ListBoxHeader('l2'); I.BeginCombo('c', 'x'); I.BeginDragDropSource()",
      "I.ListBoxHeader('l'); I.BeginGroup(); I.PushID('in'); I.ListBoxHeader('l2'); I.PushStyleColor(0, 1)",
      "I.BeginTable('t', 2); I.PushItemWidth(5); I.PushTextWrapPos(3); error('in a table')",
      "local co = coroutine.wrap(function() I.Begin('co'); I.PushID('co'); coroutine.yield() end); co()",
  };
  // The scripts mix tables, menus, popups, tab bars, list boxes, columns and pending SetNext
  // values, so each kind of scope is unwound at least once, also when nested in another kind.
  for (const char* script : scripts) {
    LogCapture log;
    for (int frame = 0; frame < 2; frame++) {  // tabs and menus open from the second frame
      ImGuiHarness::Frame f = h.frame(script);
      // balanced is checked on the frame that left things open, so the clean-up runs before that
      // frame ends and not at the start of the next one.
      EXPECT_TRUE(f.balanced) << script;
      EXPECT_GT(f.leftovers, 0) << script;
      // the next render call starts at top level with nothing recorded
      ImGuiHarness::Frame next = h.frame("assert(I.GetWindowWidth() == 600); I.Text('next'); I.Begin('n'); I.End()");
      EXPECT_EQ(next.error, "") << script;
      // Zero leftovers shows the clean-up also cleared the records, so nothing of the earlier
      // script is closed a second time.
      EXPECT_EQ(next.leftovers, 0) << script;
    }
    // One log spans both frames and their follow-ups for a script. An assertion raised by the
    // clean-up is therefore blamed on the script that needed it.
    EXPECT_FALSE(log.contains("ImGui assertion failed")) << script << "\n" << log.all();
  }
}

// A window or popup that appears while another window's modal popup is
// open: this Dear ImGui would follow a null pointer looking for the modal.
TEST(BindingScopes, NewWindowsBesideAnotherWindowsModalPopup) {
  // Window A's modal stays open across three frames. Each frame adds a window with a new name, so
  // every frame has a window appearing for the first time beside the modal.
  ImGuiHarness h;
  LogCapture log;
  const char* modal = "I.Begin('A'); I.OpenPopup('m'); if I.BeginPopupModal('m') then I.EndPopup() end; I.End();";
  for (int frame = 0; frame < 3; frame++) {
    // The frame number makes the window name new each time: new0, new1, new2.
    ImGuiHarness::Frame f = h.frame(std::string(modal) + "I.Begin('new" + std::to_string(frame) + "'); I.Text('x'); I.End()");
    EXPECT_EQ(f.error, "");
    EXPECT_TRUE(f.balanced);
  }
  // a popup opened beside it: refused, or drawn, but never a crash
  for (const char* code : {"I.OpenPopup('p'); if I.BeginPopup('p') then I.EndPopup() end",
                           "I.Begin('A'); I.OpenPopup('p2'); if I.BeginPopupModal('p2') then I.EndPopup() end; I.End()"}) {
    ImGuiHarness::Frame f = h.frame(std::string(modal) + code);
    // Either outcome passes: drawn without error, or refused with this message. What must not
    // happen is a crash or an unbalanced frame.
    EXPECT_TRUE(f.error.empty() || f.error.find("a modal popup of another window is open") != std::string::npos)
        << f.error;
    EXPECT_TRUE(f.balanced);
  }
  // inside the modal everything opens as usual
  ImGuiHarness::Frame f = h.frame("I.Begin('A'); I.OpenPopup('m'); if I.BeginPopupModal('m') then I.Begin('inner'); I.End();"
              "I.BeginCombo('c', 'x'); I.EndPopup() end; I.End()");
  EXPECT_EQ(f.error, "");
  EXPECT_FALSE(log.contains("ImGui assertion failed")) << log.all();
}

// A modal popup that has just opened is on the popup stack before it has
// been shown once: a tooltip or window appearing outside it in that frame
// finds no modal to go behind, and this Dear ImGui follows a null pointer.
TEST(BindingScopes, NewWindowsBesideAModalOpenedThisFrame) {
  // In the first script the modal is opened at the overlay's top level, in the second from inside
  // window A.
  const char* const modals[] = {
      "I.OpenPopup('m'); if I.BeginPopupModal('m') then I.EndPopup() end; ",
      "I.Begin('A'); I.OpenPopup('m'); if I.BeginPopupModal('m') then I.EndPopup() end; I.End(); ",
  };
  // Each entry makes a window appear outside the modal: tooltips, a plain window, or the main menu
  // bar.
  const char* const appearing[] = {
      "I.SetTooltip('t')",
      "I.SetTooltip('t'); I.SetTooltip('u')",  // the second replaces the first with a new window
      "I.BeginTooltip(); I.Text('t'); I.EndTooltip()",
      "I.Begin('w'); I.SetTooltip('t'); I.End()",
      "I.Begin('w2'); I.End()",
      "if I.BeginMainMenuBar() then I.EndMainMenuBar() end",
  };
  // Every modal is paired with every appearing window, twelve pairs in all.
  for (const char* modal : modals)
    for (const char* code : appearing) {
      // A fresh harness per pair, so the modal opens in that harness's first frame, the frame this
      // guard is about.
      ImGuiHarness h;
      LogCapture log;
      // The second frame shows the same pair once the modal has been shown, so both states are
      // checked.
      for (int frame = 0; frame < 2; frame++) {
        ImGuiHarness::Frame f = h.frame(std::string(modal) + code);
        EXPECT_TRUE(f.error.empty() || f.error.find("a modal popup of another window is open") != std::string::npos)
            << modal << code << ": " << f.error;
        EXPECT_TRUE(f.balanced) << modal << code;
      }
      EXPECT_FALSE(log.contains("ImGui assertion failed")) << modal << code << ": " << log.all();
    }
}

// codes lists, comma-separated and in order, the records still on the end stack when the script
// finishes. Matching pops and ends remove their records, so a fully closed script gives an empty
// list. In the fifth case, colour, clip rect, ID, item width and a list box opened at top level
// all leave the list empty.
TEST(BindingScopes, EndStackRecordsAndRemovals) {
  ImGuiHarness h;
  struct Case {
    const char* code;
    const char* codes;
  };
  // The last case's collapsed window leaves the same "1" that the sixth case's Begin leaves. A
  // Begin that shows nothing is still recorded and needs its End.
  const Case cases[] = {
      {"I.Begin('w'); I.PushStyleVar(0, 1); I.PopStyleVar(); I.End()", ""},
      {"I.PushStyleVar(0, 1); I.BeginGroup(); I.PushStyleVar(0, 1); I.PushStyleVar(0, 1); I.PopStyleVar(2)", "3,4"},
      {"I.PushStyleVar(0, 1); I.BeginGroup(); I.PushStyleVar(0, 1); I.EndGroup()", "3,3"},
      {"I.BeginTooltip(); I.TreePush_2()", "10,6"},
      {"I.PushStyleColor(0, 1); I.PushClipRect(0, 0, 1, 1, false); I.PushID('a'); I.PushItemWidth(1);"
       "I.ListBoxHeader('l')", ""},
      {"I.Begin('a'); I.BeginChild('b'); I.BeginChildFrame(1, 5, 5); I.BeginGroup()", "1,2,17,4"},
      {"I.SetNextWindowCollapsed(true, C.Cond.Always); I.Begin('collapsed')", "1"},
  };
  for (const Case& c : cases) {
    ImGuiHarness::Frame f = h.frame(c.code);
    EXPECT_EQ(f.error, "") << c.code;
    // The script text is printed with any mismatch because several cases share prefixes.
    EXPECT_EQ(f.codes, c.codes) << c.code;
    EXPECT_TRUE(f.balanced) << c.code;
  }
}

// RunString reads its state from the global lState and returns null on success. Otherwise it
// returns text: a Lua error, a syntax error, or the notice for a stack left open. In every case
// the window and group stacks must be back where they started.
TEST(BindingScopes, RunStringClosesWhatTheChunkLeftOpen) {
  ImGuiHarness h;
  LogCapture log;
  struct Case {
    const char* chunk;
    const char* result;  // null: nothing left open
  };
  const Case cases[] = {
      {"I.BeginGroup()", "Script didn't clean up imgui stack properly"},
      {"I.BeginGroup(); error('failed', 0)", "failed"},
      {"this is not Lua", "syntax error"},
      {"I.BeginGroup(); I.EndGroup()", nullptr},
  };
  for (const Case& c : cases) {
    h.around([&] {
      // The current window is captured before the chunk runs. It must come back unchanged after a
      // chunk that opened a group and either forgot it or failed.
      ImGuiWindow* base = GImGui->CurrentWindow;
      // RunString reads the state from lState, so it must be set before each call and not only
      // once.
      lState = h.L;
      // The second case's error carries the level-0 message "failed" as it stands, and the closing
      // notice must not replace it.
      const char* r = RunString(c.chunk);
      if (c.result)
        EXPECT_NE(std::string(r ? r : "").find(c.result), std::string::npos) << c.chunk << ": " << (r ? r : "null");
      else
        EXPECT_EQ(r, nullptr) << c.chunk << ": " << r;
      EXPECT_EQ(GImGui->CurrentWindow, base);
      EXPECT_EQ(GImGui->GroupStack.Size, 0);
      // Clears anything RunString left on the stack, so the next case starts with an empty stack.
      lua_settop(h.L, 0);
    });
  }
  // Any assertion during the four chunks would show that closing through RunString reached Dear
  // ImGui out of order.
  EXPECT_FALSE(log.contains("ImGui assertion failed")) << log.all();
  // With lState unset, RunString must fail rather than run the chunk, which the null check below
  // shows.
  lState = nullptr;
  EXPECT_NE(RunString("I.Text('x')"), nullptr);
}

// ---- where the bindings may be called from ------------------------------------------------------------

TEST(BindingThreads, RefusedOutsideTheRenderCallAndFromOtherThreads) {
  // The guard is checked at four moments, each with this state unless noted: with no frame, in a
  // frame without a render call, inside a render call but from another thread, and after the
  // render call ends.
  ImGuiHarness h;
  const char* refused = "can only be called from the overlay's render function";
  // no frame at all
  EXPECT_NE(runLua(h.L, "I.Text('x')").find(refused), std::string::npos);
  // a frame, but no render call
  h.around([&] { EXPECT_NE(runLua(h.L, "I.Button('x')").find(refused), std::string::npos); });
  // a render call on this thread; another thread with its own state is refused
  h.around([&] {
    // Only while this guard lives may this thread's state call the bindings.
    ImGuiBindRenderCall call(h.L);
    EXPECT_EQ(runLua(h.L, "I.Text('here')"), "");
    std::string other;
    // The other thread builds a state of its own and loads the bindings into it. It is still
    // refused, so permission is tied to the thread and not only to the state.
    std::thread t([&] {
      lua_State* L = luaL_newstate();
      luaL_openlibs(L);
      LoadImguiBindingsAtState(L);
      lua_setglobal(L, "I");
      other = runLua(L, "I.Text('there')");
      lua_close(L);
    });
    // The thread is joined before the guard goes out of scope, so the refusal is checked while the
    // render call is still active.
    t.join();
    EXPECT_NE(other.find(refused), std::string::npos) << other;
  });
  // after the render call: refused again
  h.around([&] { EXPECT_NE(runLua(h.L, "I.Text('x')").find(refused), std::string::npos); });
}

TEST(BindingCalls, WorkFromACoroutineAFinalizerAndAnotherStateInsideTheRenderCall) {
  // The bindings must work from a coroutine, a finalizer and a second Lua state, all within one
  // render call on this thread.
  ImGuiHarness h;
  LogCapture log;
  // The second state is made before the frame and closed after it. It is separate from the state
  // the guard was made for, yet its calls are accepted.
  lua_State* second = luaL_newstate();
  luaL_openlibs(second);
  LoadImguiBindingsAtState(second);
  lua_setglobal(second, "I");
  h.around([&] {
    ImGuiBindRenderCall call(h.L);
    // The coroutine yields between Begin and End, and the second resume closes the window. The
    // first finalizer opens and closes a group. The second finalizer's End finds nothing open, and
    // the error reaches the script through pcall on collectgarbage without changing any scope.
    EXPECT_EQ(runLua(h.L, R"lua(
      local co = coroutine.create(function()
        I.Begin('from a coroutine')
        coroutine.yield(I.Button('b'))
        I.End()
      end)
      assert(coroutine.resume(co))
      assert(coroutine.resume(co))
      setmetatable({}, {__gc = function() I.Text('from a finalizer'); I.BeginGroup(); I.EndGroup() end})
      collectgarbage()
      -- a finalizer that fails is reported by Lua and changes nothing
      setmetatable({}, {__gc = function() I.End() end})
      local ok, err = pcall(collectgarbage)
      assert(not ok and err:find("End: nothing of this render call is open"), err)
    )lua"), "");
    EXPECT_EQ(runLua(second, "I.Text('from another state'); I.BeginGroup(); I.EndGroup()"), "");
    // Every scope opened from the coroutine, the finalizer and the second state has been closed by
    // now, so the end stack holds no records.
    EXPECT_TRUE(endStack.empty());
  });
  // Closed after the frame, so no binding call from it can happen outside a render call.
  lua_close(second);
  EXPECT_FALSE(log.contains("ImGui assertion failed")) << log.all();
}

}  // namespace
