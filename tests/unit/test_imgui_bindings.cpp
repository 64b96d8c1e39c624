// The Dear ImGui binding table in a headless Dear ImGui (tests/harness):
// every bound function called with its defaults and with every argument,
// the constant tables and their translation, argument errors, and the
// scope end stack, including what a script leaves open.
#include <gtest/gtest.h>

#include <cstdio>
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
}

namespace {

// Compares results with expectations; N, B and S stand for any number,
// boolean or string.
const char* const kChecker = R"lua(
N, B, S = {}, {}, {}
local kinds = {[N] = "number", [B] = "boolean", [S] = "string"}
function check(call, expect)
  local chunk = call:find("return") and call or ("return " .. call)
  local f = assert(load(chunk, "=case"))
  local got = table.pack(f())
  local want = table.pack(assert(load("return " .. (expect or ""), "=expect"))())
  local function show(t)
    local parts = {}
    for i = 1, t.n do parts[i] = kinds[t[i]] and ("<" .. kinds[t[i]] .. ">") or tostring(t[i]) end
    return "(" .. table.concat(parts, ", ") .. ")"
  end
  local same = got.n == want.n
  for i = 1, want.n do
    local w, g = want[i], got[i]
    if kinds[w] then
      same = same and type(g) == kinds[w]
    else
      same = same and g == w
    end
  end
  if not same then error("got " .. show(got) .. ", expected " .. show(want), 0) end
end
)lua";

// For example, a case with expect "" makes check() load "return ", which yields no values, so the
// call must return nothing at all. codes lists the scopes left open, in the order they were
// opened, and is compared as a string. "1,7" is the result when a window and then its menu bar are
// left open.
struct Case {
  const char* call;    // a Lua expression, or a chunk with a return
  const char* expect;  // the expected results, as a Lua list
  const char* codes;   // the end stack after the call
};

class Bindings : public ::testing::Test {
 protected:
  // Loads check() and the N, B and S markers once per test into the harness state, which every
  // case's frame then shares.
  void SetUp() override {
    ASSERT_EQ(luaL_dostring(h.L, kChecker), LUA_OK) << lua_tostring(h.L, -1);
  }

  // Runs every case in its own frame: the results, the end stack, a
  // balanced frame afterwards and no assertion of Dear ImGui.
  void runCases(const std::vector<Case>& cases) {
    // All cases of a test run in one harness, so the window sizes, positions and open states set
    // by one case can still be seen in the next. Several cases depend on the case before them, so
    // their order matters.
    for (const Case& c : cases) {
      // A new capture for each case ties any Dear ImGui assertion message to the case that caused
      // it.
      LogCapture log;
      // Level-2 long brackets pass the case text to Lua unchanged, quotes and single brackets
      // included. Escapes are not processed inside them, so a C++ '\\0' reaches Lua as \0, and the
      // Lua string literal in the case then turns it into a zero byte.
      std::string code = std::string("check([==[") + c.call + "]==], [==[" + c.expect + "]==])";
      ImGuiHarness::Frame f = h.frame(code);
      // The error is whatever check() raised, such as "got (false), expected (true)"; an empty
      // string means the results matched.
      EXPECT_EQ(f.error, "") << c.call;
      EXPECT_EQ(f.codes, c.codes) << c.call;
      // This must hold even when codes is not empty, so cases that leave scopes open must still
      // end in a balanced frame.
      EXPECT_TRUE(f.balanced) << c.call;
      EXPECT_FALSE(log.contains("ImGui assertion failed")) << c.call << "\n" << log.all();
    }
  }

  ImGuiHarness h;
};

// The harness window measures 600 by 500 and starts at 0, 0. Settings made in one case carry over
// to the next: the 'sz' window set to 200 by 150 reads back at that size when a later case begins
// it again.
TEST_F(Bindings, WindowsWithDefaultsAndEveryArgument) {
  // A few cases here show less obvious rules. Begin('w', nil) reports false as its second result.
  // BeginChild('c', 100) with only a width does not make the width 100. The size constraint clamps
  // 100 by 100 down to 50 by 40. A font scale of 2 turns the default 13 into 26.
  runCases({
      {"I.GetVersion()", "'1.86'", ""},
      {"I.StyleColorsClassic(); I.StyleColorsLight(); return I.StyleColorsDark()", "", ""},
      {"I.Begin('w')", "B", "1"},
      {"I.Begin('w', true)", "B, true", "1"},
      {"I.Begin('w', nil)", "B, false", "1"},
      {"I.Begin('w', true, C.WindowFlags.NoTitleBar)", "B, true", "1"},
      {"I.Begin('w'); return I.End()", "", ""},
      {"I.BeginChild('c')", "true", "2"},
      {"I.BeginChild('c', 200, 100, true, C.WindowFlags.NoScrollbar); return I.GetWindowSize()", "200, 100", "2"},
      {"I.BeginChild('c', 100); return (I.GetWindowSize()) ~= 100", "true", "2"},
      {"I.BeginChild_2(77, 50, 60, false, 0); return I.GetWindowSize()", "50, 60", "2"},
      {"I.BeginChild_2(77)", "true", "2"},
      {"I.BeginChild('c'); return I.EndChild()", "", ""},
      {"I.IsWindowAppearing()", "B", ""},
      {"I.IsWindowCollapsed()", "false", ""},
      {"I.GetWindowPos()", "0, 0", ""},
      {"I.GetWindowSize()", "600, 500", ""},
      {"I.GetWindowWidth()", "600", ""},
      {"I.GetWindowHeight()", "500", ""},
      {"I.SetNextWindowPos(10, 20); I.Begin('p1'); return I.GetWindowPos()", "10, 20", "1"},
      {"I.SetNextWindowPos(10, 20, C.Cond.Always, 0, 0); I.Begin('p2'); return I.GetWindowPos()", "10, 20", "1"},
      {"I.SetNextWindowSize(100, 80); I.Begin('s1'); return I.GetWindowSize()", "100, 80", "1"},
      {"I.SetNextWindowSize(100, 80, C.Cond.Always); I.Begin('s2'); return I.GetWindowSize()", "100, 80", "1"},
      {"I.SetNextWindowSize(100, 100); I.SetNextWindowSizeConstraints(10, 10, 50, 40); I.Begin('s3');"
       "return I.GetWindowSize()", "50, 40", "1"},
      {"I.SetNextWindowContentSize(300, 300)", "", ""},
      {"I.SetNextWindowCollapsed(true); I.Begin('col1'); return I.IsWindowCollapsed()", "true", "1"},
      {"I.SetNextWindowCollapsed(false, C.Cond.Always); return I.Begin('col2')", "true", "1"},
      {"I.SetNextWindowFocus()", "", ""},
      {"I.SetNextWindowBgAlpha(0.5)", "", ""},
      {"I.Begin('sp'); I.SetWindowPos(30, 40); return I.GetWindowPos()", "30, 40", "1"},
      {"I.Begin('sp'); I.SetWindowPos(31, 41, C.Cond.Always); return I.GetWindowPos()", "31, 41", "1"},
      {"I.Begin('sz'); I.SetWindowSize(200, 150); return I.End()", "", ""},
      {"I.Begin('sz'); return I.GetWindowSize()", "200, 150", "1"},
      {"I.Begin('sz'); I.SetWindowSize(210, 160, C.Cond.Always); return I.End()", "", ""},
      {"I.Begin('sz'); return I.GetWindowSize()", "210, 160", "1"},
      {"I.SetWindowCollapsed(false)", "", ""},
      {"I.SetWindowCollapsed(false, C.Cond.Always)", "", ""},
      {"I.SetWindowFocus()", "", ""},
      {"I.Begin('fs'); I.SetWindowFontScale(2); return I.GetFontSize()", "26", "1"},
      {"I.Begin('other'); I.End(); I.SetWindowPos_2('other', 5, 6); I.SetWindowPos_2('other', 7, 8, C.Cond.Always);"
       "I.Begin('other');"
       "return I.GetWindowPos()", "7, 8", "1"},
      {"I.SetWindowSize_2('other', 90, 70); return I.SetWindowSize_2('other', 95, 75, C.Cond.Always)", "", ""},
      {"I.Begin('other'); return I.GetWindowSize()", "95, 75", "1"},
      {"I.SetWindowCollapsed_2('other', false); return I.SetWindowCollapsed_2('other', false, C.Cond.Always)", "", ""},
      {"I.SetWindowFocus_2('harness')", "", ""},
      {"I.GetContentRegionMax()", "N, N", ""},
      {"I.GetContentRegionAvail()", "N, N", ""},
      {"I.GetWindowContentRegionMin()", "N, N", ""},
      {"I.GetWindowContentRegionMax()", "N, N", ""},
      {"I.GetWindowContentRegionWidth()", "N", ""},
      {"I.GetScrollX()", "0", ""},
      {"I.GetScrollY()", "0", ""},
      {"I.GetScrollMaxX()", "0", ""},
      {"I.GetScrollMaxY()", "N", ""},
      {"I.SetScrollX(0); return I.SetScrollY(0)", "", ""},
      {"I.SetScrollHereX(); I.SetScrollHereX(0.25); I.SetScrollHereY(); return I.SetScrollHereY(1)", "", ""},
      {"I.SetScrollFromPosX(0); I.SetScrollFromPosX(0, 0.25); I.SetScrollFromPosY(0); "
       "return I.SetScrollFromPosY(0, 1)", "", ""},
  });
}

// Among these pushes, only style variables leave an end code (3). The last case leaves colors, an
// id, an item width, a wrap position, button repeat, keyboard focus and a clip rect pushed, yet
// expects no codes and a balanced frame.
TEST_F(Bindings, ParameterStacksAndStyle) {
  // The packed color 4278190335 comes back the same whether it is pushed directly or built from
  // the floats 1, 0, 0, 1. GetColorU32_3(-1) gives 4294967295, because -1 wraps to an unsigned
  // 32-bit value. An alpha multiplier of 0 changes the result, while a multiplier of 1 does not.
  runCases({
      {"I.PushStyleColor(0, 4278190335); return I.GetColorU32(0)", "4278190335", ""},
      {"I.PushStyleColor_2(C.Col.Text, 1, 0, 0, 1); return I.GetColorU32(C.Col.Text)", "4278190335", ""},
      {"I.PushStyleColor(0, 1); I.PopStyleColor(); return I.GetColorU32(0) ~= 1", "true", ""},
      {"I.PushStyleColor(0, 1); I.PushStyleColor(1, 2); return I.PopStyleColor(2)", "", ""},
      {"I.PushStyleVar(C.StyleVar.Alpha, 0.5)", "", "3"},
      {"I.PushStyleVar_2(C.StyleVar.ItemSpacing, 4, 4)", "", "3"},
      {"I.PushStyleVar(C.StyleVar.Alpha, 0.5); return I.PopStyleVar()", "", ""},
      {"I.PushStyleVar(C.StyleVar.Alpha, 0.5); I.PushStyleVar(C.StyleVar.IndentSpacing, 3); return I.PopStyleVar(2)",
       "", ""},
      {"I.PushStyleVar(C.StyleVar.Alpha, 0.5); I.Begin('sv'); I.PopStyleVar(); return I.End()", "", ""},
      {"I.Begin('sv'); I.PushStyleVar(C.StyleVar.Alpha, 0.5); I.PopStyleVar(); return I.End()", "", ""},
      {"I.GetFontSize()", "13", ""},
      {"I.GetFontTexUvWhitePixel()", "N, N", ""},
      {"I.GetColorU32(C.Col.Text, 1) == I.GetColorU32(C.Col.Text)", "true", ""},
      {"I.GetColorU32(C.Col.Text, 0) == I.GetColorU32(C.Col.Text)", "false", ""},
      {"I.GetColorU32_2(1, 1, 1, 1)", "4294967295", ""},
      {"I.GetColorU32_3(4278190335)", "4278190335", ""},
      {"I.GetColorU32_3(-1)", "4294967295", ""},
      {"I.PushItemWidth(100); return I.CalcItemWidth()", "100", ""},
      {"I.PushItemWidth(100); I.PopItemWidth(); return I.CalcItemWidth() ~= 100", "true", ""},
      {"I.SetNextItemWidth(50)", "", ""},
      {"I.PushTextWrapPos(); I.PushTextWrapPos(200); I.PopTextWrapPos(); return I.PopTextWrapPos()", "", ""},
      {"I.PushAllowKeyboardFocus(false); return I.PopAllowKeyboardFocus()", "", ""},
      {"I.PushButtonRepeat(true); I.PushButtonRepeat(); I.PopButtonRepeat(); return I.PopButtonRepeat()", "", ""},
      // left on the stacks: closed after the render call
      {"I.PushStyleColor(0, 1); I.PushID('x'); I.PushItemWidth(5); I.PushTextWrapPos(1); I.PushButtonRepeat(true);"
       "I.PushAllowKeyboardFocus(false); return I.PushClipRect(0, 0, 5, 5, true)", "", ""},
  });
}

// The cursor starts at 8, 27. The line heights differ by the same item spacing: 17 = 13 + 4 and 23
// = 19 + 4. The default indent moves the cursor by 21.
TEST_F(Bindings, CursorLayoutAndIdentifiers) {
  // SameLine(100, 5) puts the next item at x = 105, the offset plus the spacing. In PushID_2 and
  // GetID_2, a numeric second argument is a length: ('ab', 1) hashes like 'a', and 99 on 'abc' is
  // the same as the whole string. A string second argument is ignored, so ('ab', 'z') hashes like
  // 'ab'.
  runCases({
      {"I.Separator(); I.NewLine(); return I.Spacing()", "", ""},
      {"I.Text('a'); I.SameLine(); I.Text('b'); I.SameLine(100, 5); return I.GetCursorPosX()", "105", ""},
      {"I.Dummy(10, 10); return I.GetItemRectSize()", "10, 10", ""},
      {"local x = I.GetCursorPosX(); I.Indent(); return I.GetCursorPosX() - x", "21", ""},
      {"local x = I.GetCursorPosX(); I.Indent(10); I.Unindent(10); I.Indent(); I.Unindent();"
       "return I.GetCursorPosX() - x", "0", ""},
      {"I.BeginGroup()", "", "4"},
      {"I.BeginGroup(); return I.EndGroup()", "", ""},
      {"I.GetCursorPos()", "8, 27", ""},
      {"I.GetCursorPosX()", "8", ""},
      {"I.GetCursorPosY()", "27", ""},
      {"I.SetCursorPos(20, 30); return I.GetCursorPos()", "20, 30", ""},
      {"I.SetCursorPosX(15); I.SetCursorPosY(16); return I.GetCursorPos()", "15, 16", ""},
      {"I.GetCursorStartPos()", "8, 27", ""},
      {"I.GetCursorScreenPos()", "8, 27", ""},
      {"I.SetCursorScreenPos(100, 90); return I.GetCursorScreenPos()", "100, 90", ""},
      {"I.AlignTextToFramePadding()", "", ""},
      {"I.GetTextLineHeight()", "13", ""},
      {"I.GetTextLineHeightWithSpacing()", "17", ""},
      {"I.GetFrameHeight()", "19", ""},
      {"I.GetFrameHeightWithSpacing()", "23", ""},
      {"local a = I.GetID('x'); I.PushID('a'); local b = I.GetID('x'); I.PopID(); return a ~= b, I.GetID('x') == a",
       "true, true", ""},
      {"I.PushID_2('ab', 1); local x = I.GetID('x'); I.PopID(); I.PushID('a'); local y = I.GetID('x'); I.PopID();"
       "return x == y", "true", ""},
      {"I.PushID_2('ab', 'unrelated'); local x = I.GetID('x'); I.PopID(); I.PushID('ab'); local y = I.GetID('x');"
       "I.PopID(); return x == y", "true", ""},
      {"I.PushID_3(5); local x = I.GetID('x'); I.PopID(); return x ~= I.GetID('x')", "true", ""},
      {"I.GetID('a')", "N", ""},
      {"I.GetID_2('abc', 1) == I.GetID('a'), I.GetID_2('abc', 99) == I.GetID('abc'), I.GetID_2('ab', 'z') == I.GetID('ab')",
       "true, true, true", ""},
  });
}

// Every glyph of this font is 7 wide and 13 high. So 'abc' measures 21, its first byte alone
// measures 7, and a string second argument leaves the full width.
TEST_F(Bindings, TextAndMainWidgets) {
  // Text draws its argument as it stands: '%s%d%n' measures 42, which is 6 glyphs, and 12.5
  // measures 28 as four characters. Drawing stops at a zero byte, so 'ab\0cd' measures 14. The two
  // long strings, one 4 bytes over the scratch buffer and one not, measure the same, so nothing
  // past the limit is drawn. ImageButton with padding 2 adds 2 on each side: 32 + 4 = 36.
  runCases({
      {"I.TextUnformatted('abc'); return I.GetItemRectSize()", "21, 13", ""},
      {"I.TextUnformatted('abc', 1); return I.GetItemRectSize()", "7, 13", ""},
      {"I.TextUnformatted('abc', 'xyzxyz'); return I.GetItemRectSize()", "21, 13", ""},
      // text is shown as it is, a percent sign included
      {"I.Text('%s%d%n'); return I.GetItemRectSize()", "42, 13", ""},
      // drawn up to a zero byte, and cut to the context's 3072-byte scratch buffer
      {"I.Text('ab\\0cd'); return I.GetItemRectSize()", "14, 13", ""},
      {"I.Text(''); return I.GetItemRectSize()", "0, 13", ""},
      {"I.Text(('a'):rep(3072) .. 'bbbb'); local w = I.GetItemRectSize(); I.Text(('a'):rep(3072)); return w, (I.GetItemRectSize())", "21505, 21505", ""},
      {"I.Text(('a'):rep(3071) .. 'b'); local w = I.GetItemRectSize(); I.TextUnformatted(('a'):rep(3071) .. 'b'); return w == (I.GetItemRectSize())", "true", ""},
      {"I.Text(12.5); return I.GetItemRectSize()", "28, 13", ""},
      {"I.TextColored(1, 0, 0, 1, '%s'); return I.GetItemRectSize()", "14, 13", ""},
      {"I.TextDisabled('%s'); I.TextWrapped('%s'); I.BulletText('%s'); return I.LabelText('%s', '%s')", "", ""},
      {"I.Button('b')", "false", ""},
      {"I.Button('b', 100, 20); return I.GetItemRectSize()", "100, 20", ""},
      {"I.Button('b', 100); return (I.GetItemRectSize()) ~= 100", "true", ""},
      {"I.SmallButton('s')", "false", ""},
      {"I.InvisibleButton('i', 10, 12); return I.GetItemRectSize()", "10, 12", ""},
      {"I.Image(TEX, 10, 11); return I.GetItemRectSize()", "10, 11", ""},
      {"I.Image(TEX, 10, 11, 0, 0, 1, 1, 1, 1, 1, 1, 0.5, 0.5, 0.5, 1)", "", ""},
      {"I.Image(TEX, 10, 11, 7)", "", ""},
      {"I.ImageButton(TEX, 10, 10)", "false", ""},
      {"I.ImageButton(TEX, 32, 32, 0, 0); return I.GetItemRectSize()", "40, 38", ""},
      {"I.ImageButton(TEX, 32, 32, 2); return I.GetItemRectSize()", "36, 36", ""},
      {"I.ImageButton(TEX, 10, 10, 0, 0, 1, 1, 1, 0, 0, 0, 1, 1, 1, 1, 1); return I.GetItemRectSize()", "12, 12", ""},
      {"I.Checkbox('c')", "false, false", ""},
      {"I.Checkbox('c', 1)", "false, true", ""},
      {"I.CheckboxFlags('f', 4294967295, 4)", "false, 4294967295", ""},
      {"I.RadioButton('r', true)", "false", ""},
      {"I.RadioButton('r')", "false", ""},
      {"I.RadioButton_2('r', 1, 2)", "false, 1", ""},
      {"I.ProgressBar(0.5)", "", ""},
      {"I.ProgressBar(0.5, 100, 10, 'half'); return I.GetItemRectSize()", "100, 10", ""},
      {"I.ProgressBar(0.5, 'half')", "", ""},
      {"I.Bullet()", "", ""},
      {"I.BeginCombo('c', 'preview')", "false", ""},
      {"I.Combo('c', 1, 'One\\0Two\\0Three\\0')", "false, 1", ""},
      {"I.Combo('c', 0, 'A\\0B', 5)", "false, 0", ""},
      {"I.Combo('c', 9, '')", "false, 9", ""},
  });
}

// Each drag, slider and input returns its changed flag followed by the current values; with no
// mouse or keyboard input these come back unchanged.
TEST_F(Bindings, DragsSlidersAndInputs) {
  // A string where the drag speed belongs ('x') is accepted and still yields false, 0.5. InputText
  // returns its buffer as a string: a size of 3 gives back 'abc' from 'abcdef', and 'a\0b' comes
  // back as 'a', cut at the zero byte.
  runCases({
      {"I.DragFloat('d', 0.5, 0.1, 0, 1, '%.2f')", "false, 0.5", ""},
      {"I.DragFloat('d', 0.5, 0.1, 0, 1, '%.2f', 2)", "false, 0.5", ""},
      {"I.DragFloat('d', 0.5, 'x', 0, 1, '%.2f')", "false, 0.5", ""},
      {"I.DragFloatRange2('r', 0.25, 0.75, 0.1, 0, 1, '%.1f')", "false, 0.25, 0.75", ""},
      {"I.DragFloatRange2('r', 0.25, 0.75, 0.1, 0, 1, '%.1f', 'max %.2f', 3)", "false, 0.25, 0.75", ""},
      {"I.DragInt('i', 3, 1, 0, 10, '%d')", "false, 3", ""},
      {"I.DragIntRange2('r', 1, 5, 1, 0, 10, '%d')", "false, 1, 5", ""},
      {"I.DragIntRange2('r', 1, 5, 1, 0, 10, '%d', 'to %x')", "false, 1, 5", ""},
      {"I.SliderFloat('s', 0.5, 0, 1, '%.3f')", "false, 0.5", ""},
      {"I.SliderFloat('s', 0.5, 0.25, 1, '%.3f', 2)", "false, 0.5", ""},
      {"I.SliderAngle('a', 0.5, -360, 360, '%.0f deg')", "false, N", ""},
      {"I.SliderInt('s', 3, 0, 10, '%d')", "false, 3", ""},
      {"I.VSliderFloat('v', 20, 100, 0.5, 0, 1, '%.2f'); return I.GetItemRectSize()", "20, 100", ""},
      {"I.VSliderFloat('v', 20, 100, 0.5, 0.25, 1, '%.2f', 2)", "false, 0.5", ""},
      {"I.VSliderInt('v', 20, 100, 3, 0, 10, '%d')", "false, 3", ""},
      {"I.InputText('t', 'abcdef', 3)", "false, 'abc'", ""},
      {"I.InputText('t', 'abc', 16, C.InputTextFlags.ReadOnly)", "false, 'abc'", ""},
      {"I.InputText('t', 'a\\0b', 16)", "false, 'a'", ""},
      {"I.InputTextMultiline('m', 'abc', 16)", "false, 'abc'", ""},
      {"I.InputTextMultiline('##m', 'abc', 16, 100, 50, C.InputTextFlags.Multiline); return I.GetItemRectSize()",
       "100, 50", ""},
      {"I.InputTextWithHint('h', 'hint', 'abc', 16)", "false, 'abc'", ""},
      {"I.InputTextWithHint('h', 'hint', '', 16, C.InputTextFlags.CharsDecimal)", "false, ''", ""},
      {"I.InputFloat('f', 0.5, 0, 0, '%.3f')", "false, 0.5", ""},
      {"I.InputFloat('f', 0.5, 1, 2, '%.3f', C.InputTextFlags.EnterReturnsTrue)", "false, 0.5", ""},
      {"I.InputInt('i', 3)", "false, 3", ""},
      {"I.InputInt('i', 3, 2, 10, C.InputTextFlags.CharsHexadecimal)", "false, 3", ""},
      {"I.InputFloat_2('f', 0.5, 0, 0, 2)", "false, 0.5", ""},
      {"I.InputFloat_2('f', 0.5, 0, 0, -1, C.InputTextFlags.ReadOnly)", "false, 0.5", ""},
  });
}

// A tree node is closed by default, returns false and leaves nothing open. SetNextItemOpen(true)
// makes it return true, and end code 6 stays until TreePop; TreePush alone also leaves that code.
TEST_F(Bindings, TreesSelectablesListBoxesAndValues) {
  // CollapsingHeader_2 and Selectable_2 pass their flag back as a second result, e.g. ('h', true)
  // gives false, true. SetNextItemOpen() with no argument leaves the header closed. A
  // ListBoxHeader left open shows no end code here, unlike BeginChild.
  runCases({
      {"I.TreeNode('n')", "false", ""},
      {"I.SetNextItemOpen(true); return I.TreeNode('n')", "true", "6"},
      {"I.SetNextItemOpen(true, C.Cond.Always); return I.TreeNode_2('id', '%s %d')", "true", "6"},
      {"I.TreeNode_2('id2', 'text')", "false", ""},
      {"I.TreeNodeEx('x')", "false", ""},
      {"I.SetNextItemOpen(true); return I.TreeNodeEx('x')", "true", "6"},
      {"I.SetNextItemOpen(true); I.TreeNodeEx('x'); return I.TreePop()", "", ""},
      {"I.TreePush('p')", "", "6"},
      {"I.TreePush_2()", "", "6"},
      {"I.TreePush('p'); I.TreePush_2(); I.TreePop(); return I.TreePop()", "", ""},
      {"I.GetTreeNodeToLabelSpacing()", "N", ""},
      {"I.CollapsingHeader('h')", "false", ""},
      {"I.CollapsingHeader_2('h', true)", "false, true", ""},
      {"I.SetNextItemOpen(); return I.CollapsingHeader('h2')", "false", ""},
      {"I.Selectable('s')", "false", ""},
      {"I.Selectable('s', true, C.SelectableFlags.AllowDoubleClick, 100, 20)", "false", ""},
      {"I.Selectable_2('s', true)", "false, true", ""},
      {"I.Selectable_2('s', false, 0, 100, 20)", "false, false", ""},
      {"I.ListBoxHeader('l')", "true", ""},
      {"I.ListBoxHeader('l', 100, 50); return I.GetWindowSize()", "100, 50", ""},
      {"I.ListBoxHeader_2('l', 5)", "true", ""},
      {"I.ListBoxHeader_2('l', 5, 3); return I.ListBoxFooter()", "", ""},
      {"I.ListBoxHeader('l'); I.Text('in'); return I.ListBoxFooter()", "", ""},
      {"I.Value('p', true); I.Value_2('p', -5); I.Value_3('p', 4294967295); I.Value_4('p', 0.5);"
       "return I.Value_4('p', 0.5, '%.1f')", "", ""},
  });
}

// With nothing open, the popup and menu calls return false and leave no codes. Only an opened
// popup, a menu-bar window or the main menu bar leaves a scope for the end stack.
TEST_F(Bindings, MenusTooltipsAndPopups) {
  // BeginMenuBar returns true only inside a window begun with C.WindowFlags.MenuBar, leaving
  // "1,7". BeginPopup('p') is true only after OpenPopup('p') in the same case. A modal begun with
  // an open flag returns that flag too: true, true.
  runCases({
      {"I.BeginMenuBar()", "false", ""},
      {"I.Begin('mb', nil, C.WindowFlags.MenuBar); return I.BeginMenuBar()", "true", "1,7"},
      {"I.Begin('mb', nil, C.WindowFlags.MenuBar); I.BeginMenuBar(); I.EndMenuBar(); return I.End()", "", ""},
      {"I.BeginMainMenuBar()", "true", "8"},
      {"I.BeginMainMenuBar(); return I.EndMainMenuBar()", "", ""},
      {"I.BeginMainMenuBar(); return I.BeginMenu('m'), I.BeginMenu('n', false)", "false, false", "8"},
      {"I.MenuItem('i')", "false", ""},
      {"I.MenuItem('i', 'Ctrl+I', true, false)", "false", ""},
      {"I.MenuItem('i', nil, true)", "false", ""},
      {"I.MenuItem_2('i', 'S', true)", "false, true", ""},
      {"I.MenuItem_2('i', 'S', false, false)", "false, false", ""},
      {"I.BeginTooltip()", "", "10"},
      {"I.BeginTooltip(); return I.EndTooltip()", "", ""},
      {"I.SetTooltip('%s %n')", "", ""},
      {"I.BeginPopup('nope')", "false", ""},
      {"I.OpenPopup('p'); return I.BeginPopup('p')", "true", "11"},
      {"I.OpenPopup('p'); I.BeginPopup('p', C.WindowFlags.NoMove); return I.EndPopup()", "", ""},
      {"I.OpenPopup('p'); return I.IsPopupOpen('p'), I.IsPopupOpen('q')", "true, false", ""},
      {"I.OpenPopup('p'); I.BeginPopup('p'); I.CloseCurrentPopup(); return I.EndPopup()", "", ""},
      {"I.Button('b'); return I.BeginPopupContextItem()", "false", ""},
      {"I.BeginPopupContextItem('ctx')", "false", ""},
      {"I.BeginPopupContextWindow()", "false", ""},
      {"I.BeginPopupContextWindow('w', false)", "false", ""},
      {"I.BeginPopupContextVoid()", "false", ""},
      {"I.BeginPopupContextVoid('v')", "false", ""},
      {"I.BeginPopupModal('m')", "false", ""},
      {"I.OpenPopup('m'); return I.BeginPopupModal('m')", "true", "11"},
      {"I.OpenPopup('m'); return I.BeginPopupModal('m', true, C.WindowFlags.NoResize)", "true, true", "11"},
      {"I.Button('b'); return I.OpenPopupOnItemClick()", "false", ""},
      {"I.OpenPopupOnItemClick('p')", "false", ""},
  });
}

// The table and tab-bar cases rely on the state kept from earlier cases, which is why the two
// identical BeginTabItem('a') cases expect false and then true.
TEST_F(Bindings, ColumnsTablesAndTabBars) {
  // GetColumnWidth returns a float, so it is rounded with floor(x + 0.5) before the comparison
  // with 50. After TableAutoHeaders the current column is the last header cell, so
  // TableGetColumnName() with no index gives 'B'; before the first cell, or outside a table, the
  // name is nil. Reading the sort specs twice gives changed true and then false.
  runCases({
      {"I.Columns(); return I.GetColumnsCount()", "1", ""},
      {"I.Columns(2, 'c', false); return I.GetColumnsCount(), I.GetColumnIndex()", "2, 0", ""},
      {"I.Columns(2); I.NextColumn(); return I.GetColumnIndex()", "1", ""},
      {"I.Columns(2); I.SetColumnWidth(0, 50); return math.floor(I.GetColumnWidth(0) + 0.5), math.floor(I.GetColumnWidth() + 0.5)",
       "50, 50", ""},
      {"I.Columns(2); I.SetColumnOffset(1, 60); return I.GetColumnOffset(1), I.GetColumnOffset()", "60, 0", ""},
      {"I.GetColumnWidth()", "N", ""},
      {"I.BeginTable('t', 2)", "true", "12"},
      {"I.BeginTable('t', 2, C.TableFlags.Borders + C.TableFlags.ScrollY, 200, 100, 0); return I.GetWindowSize()",
       "200, 100", "12"},
      {"I.BeginTable('t', 2); return I.EndTable()", "", ""},
      {"I.BeginTable('t', 2); I.TableNextRow(); return I.TableNextCell(), I.TableGetColumnIndex()", "true, 0", "12"},
      {"I.BeginTable('t', 2); I.TableNextRow(C.TableRowFlags.Headers, 20); return I.TableSetColumnIndex(1),"
       "I.TableGetColumnIndex()", "true, 1", "12"},
      {"I.TableGetColumnIndex()", "0", ""},
      {"I.BeginTable('t', 2); I.TableSetupColumn('A'); I.TableSetupColumn('B', C.TableColumnFlags.WidthFixed, 50, 7);"
       "I.TableAutoHeaders(); return I.TableGetColumnName(0), I.TableGetColumnName(1), I.TableGetColumnName()",
       "'A', 'B', 'B'", "12"},
      {"I.TableGetColumnName()", "nil", ""},
      // a width where neither the table nor the column says how columns are sized
      {"I.BeginTable('t', 2); I.TableSetupColumn('A', 0, 50); I.TableSetupColumn('B', {}, 2); I.TableAutoHeaders();"
       "return I.EndTable()", "", ""},
      {"I.BeginTable('t', 2, C.TableFlags.ScrollX, 200, 100); I.TableSetupColumn('A', 0, 50); return I.EndTable()", "",
       ""},
      {"I.BeginTable('t', 2); I.TableNextRow(); I.TableNextCell(); return I.TableGetColumnIsVisible(),"
       "I.TableGetColumnIsVisible(1), I.TableGetColumnIsSorted(), I.TableGetColumnIsSorted(0)",
       "true, true, false, false", "12"},
      {"I.TableGetColumnIsVisible()", "false", ""},
      // before the first cell there is no current column
      {"I.BeginTable('t', 2); return I.TableGetColumnIsSorted(), I.TableGetColumnIsVisible(), I.TableGetColumnName()",
       "false, false, nil", "12"},
      {"I.BeginTable('t', 2); I.TableNextRow(); I.TableNextCell(); return I.TableHeader('h')", "", "12"},
      {"I.BeginTable('t', 2); I.SetCursorPosX(9); I.TableNextRow(); I.SetCursorPosY(300); I.SetCursorPos(4, 5);"
       "I.SetCursorScreenPos(6, 7); return I.EndTable()", "", ""},
      {"I.PushID('o'); I.BeginTable('t', 2); I.PushID('a'); I.TableNextRow(); I.PopID(); I.EndTable(); return I.PopID()",
       "", ""},
      {"I.TableGetSortSpecs()", "", ""},
      {"I.BeginTable('st', 2, C.TableFlags.Sortable); I.TableSetupColumn('A', C.TableColumnFlags.DefaultSort);"
       "I.TableSetupColumn('B'); local s = I.TableGetSortSpecs(); local again = I.TableGetSortSpecs();"
       "return s.changed, s.count, s.specs[1].columnIndex, s.specs[1].sortDirection, again.changed",
       "true, 1, 0, 1, false", "12"},
      {"I.BeginTabBar('tb')", "true", "13"},
      {"I.BeginTabBar('tb'); return I.BeginTabItem('a')", "false", "13"},  // laid out from the second frame
      {"I.BeginTabBar('tb'); return I.BeginTabItem('a')", "true", "13,14"},
      {"I.BeginTabBar('tb'); return I.BeginTabItem('a', true)", "true, true", "13,14"},
      {"I.BeginTabBar('tb'); I.BeginTabItem('a'); I.EndTabItem(); I.SetTabItemClosed('a'); return I.EndTabBar()", "",
       ""},
  });
}

TEST_F(Bindings, LoggingDragDropClippingFocusAndItems) {
  // The log file goes under the test framework's temporary directory, so no file is written into
  // the working tree.
  std::string dir = ::testing::TempDir();
  std::string log = dir + "/imgui_bindings_log.txt";
  // Removing any earlier file means the check after the cases can only find what this run wrote.
  std::remove(log.c_str());
  // The path is pasted into a single-quoted Lua string, so it must not contain a quote or a
  // backslash sequence.
  std::string logCase = "I.LogToFile(-1, '" + log + "'); I.LogText('logged %s'); return I.LogFinish()";
  // The logged text keeps its '%s' unformatted, as Text does, and the file check below looks for
  // exactly that. CalcTextSize('a##b', nil, true) measures only 'a' (7) because the text after ##
  // is hidden, while a string second argument leaves the full 'abc' width of 21.
  runCases({
      {"I.LogToTTY(); return I.LogFinish()", "", ""},
      {"I.LogToTTY(2); return I.LogFinish()", "", ""},
      {"I.LogToFile(); return I.LogFinish()", "", ""},
      {logCase.c_str(), "", ""},
      {"I.LogToClipboard(); I.LogText('x'); I.LogFinish(); return I.GetClipboardText()", "'x\\n'", ""},
      {"I.LogToClipboard(1); return I.LogFinish()", "", ""},
      {"I.LogButtons()", "", ""},
      {"I.BeginDragDropSource()", "false", ""},
      {"I.BeginDragDropTarget()", "false", ""},
      {"I.PushClipRect(0, 0, 100, 100, true); return I.PopClipRect()", "", ""},
      {"I.SetItemDefaultFocus(); I.SetKeyboardFocusHere(); return I.SetKeyboardFocusHere(1)", "", ""},
      {"I.Button('b'); return I.IsItemHovered(), I.IsItemActive(), I.IsItemFocused(), I.IsItemClicked(),"
       "I.IsItemClicked(1), I.IsItemVisible()", "false, false, false, false, false, true", ""},
      {"I.IsItemEdited(), I.IsItemActivated(), I.IsItemDeactivated(), I.IsItemDeactivatedAfterEdit(),"
       "I.IsItemToggledOpen(), I.IsAnyItemHovered(), I.IsAnyItemActive(), I.IsAnyItemFocused()",
       "false, false, false, false, false, false, false, false", ""},
      {"I.Dummy(5, 6); local x, y = I.GetItemRectMin(); local x2, y2 = I.GetItemRectMax(); return x2 - x, y2 - y,"
       "I.GetItemRectSize()", "5, 6, 5, 6", ""},
      {"I.SetItemAllowOverlap()", "", ""},
      {"I.IsRectVisible(10, 10), I.IsRectVisible_2(10, 30, 20, 40), I.IsRectVisible_2(-50, -50, -40, -40)",
       "true, true, false", ""},
      {"I.GetFrameCount()", "N", ""},
      {"I.GetStyleColorName(0), I.GetStyleColorName(C.Col.TableHeaderBg)", "'Text', 'TableHeaderBg'", ""},
      {"I.CalcListClipping(100, 10, 0, 0)", "N, N", ""},
      {"I.BeginChildFrame(5, 100, 50)", "true", "17"},
      {"I.BeginChildFrame(5, 100, 50, C.WindowFlags.NoScrollbar); return I.EndChildFrame()", "", ""},
      {"I.CalcTextSize('abc')", "21, 13", ""},
      {"I.CalcTextSize('abc', 1)", "7, 13", ""},
      {"I.CalcTextSize('abc', 'zz', false, 100)", "21, 13", ""},
      {"I.CalcTextSize('a##b', nil, true)", "7, 13", ""},
      {"I.ColorConvertFloat4ToU32(1, 0, 0, 1)", "4278190335", ""},
  });
  // The file is read only after runCases, so LogFinish in the case above has already written and
  // closed it.
  FILE* f = std::fopen(log.c_str(), "r");
  ASSERT_NE(f, nullptr);
  // Reading at most 63 bytes into a zeroed 64-byte buffer keeps a terminating zero, so buf can be
  // streamed as a C string in the failure message.
  char buf[64] = {};
  size_t got = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  EXPECT_NE(std::string(buf, got).find("logged %s"), std::string::npos) << buf;
}

TEST_F(Bindings, KeyboardMouseClipboardAndSettings) {
  std::string ini = ::testing::TempDir() + "/imgui_bindings.ini";
  // Saving and then loading the same path in one case runs the load on a file that exists.
  std::string iniCase = "I.SaveIniSettingsToDisk('" + ini + "'); return I.LoadIniSettingsFromDisk('" + ini + "')";
  // In this harness GetKeyIndex answers 4294967295, which is -1 read as an unsigned 32-bit value,
  // for both Tab and Z. With no mouse input, every mouse query is false and the drag deltas are 0,
  // 0.
  runCases({
      {"I.GetKeyIndex(C.Key.Tab), I.GetKeyIndex(C.Key.Z)", "4294967295, 4294967295", ""},
      {"I.IsKeyDown(65), I.IsKeyPressed(65), I.IsKeyPressed(65, false), I.IsKeyReleased(65)",
       "false, false, false, false", ""},
      {"I.GetKeyPressedAmount(65, 0.5, 0.1)", "0", ""},
      {"I.CaptureKeyboardFromApp(); return I.CaptureKeyboardFromApp(false)", "", ""},
      {"I.IsMouseDown(0), I.IsMouseClicked(0), I.IsMouseClicked(1, true), I.IsMouseReleased(2),"
       "I.IsMouseDoubleClicked(C.MouseButton.Middle)", "false, false, false, false, false", ""},
      {"I.IsMouseHoveringRect(0, 0, 10, 10), I.IsMouseHoveringRect(0, 0, 10, 10, false)", "false, false", ""},
      {"I.IsMousePosValid(), I.IsAnyMouseDown()", "false, false", ""},
      {"I.GetMousePos()", "N, N", ""},
      {"I.GetMousePosOnOpeningCurrentPopup()", "N, N", ""},
      {"I.IsMouseDragging(0), I.IsMouseDragging(1, 5)", "false, false", ""},
      {"I.GetMouseDragDelta()", "0, 0", ""},
      {"I.GetMouseDragDelta(1, 5)", "0, 0", ""},
      {"I.ResetMouseDragDelta(); return I.ResetMouseDragDelta(1)", "", ""},
      {"I.SetMouseCursor(C.MouseCursor.Hand); return I.SetMouseCursor(C.MouseCursor.None)", "", ""},
      {"I.CaptureMouseFromApp(); return I.CaptureMouseFromApp(false)", "", ""},
      {"I.SetClipboardText('copied'); return I.GetClipboardText()", "'copied'", ""},
      {iniCase.c_str(), "", ""},
      {"I.SaveIniSettingsToMemory()", "S", ""},
  });
}

// The table itself: one function per name, "Button" registered twice.
TEST_F(Bindings, TableHoldsEveryNameOnce) {
  EXPECT_EQ(kImguiBindingCount, 267);
  h.around([&] {
    ASSERT_EQ(luaL_dostring(h.L, R"lua(
      local names, functions = 0, 0
      for k, v in pairs(I) do
        names = names + 1
        if type(v) == "function" then functions = functions + 1 end
      end
      return names, functions, type(I.Button), type(I.constant)
    )lua"), LUA_OK) << lua_tostring(h.L, -1);
    // The four results sit at -4 to -1 in return order: names, functions, the type of I.Button and
    // the type of I.constant.
    EXPECT_EQ(lua_tointeger(h.L, -4), 267);  // 266 functions and "constant"
    EXPECT_EQ(lua_tointeger(h.L, -3), 266);
    EXPECT_STREQ(lua_tostring(h.L, -2), "function");
    // Clearing the stack leaves the harness state as it was before the check.
    lua_settop(h.L, 0);
  });
}

}  // namespace
