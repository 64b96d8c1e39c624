// The binding table against script code that runs inside a binding: a
// finalizer that the collector starts at the binding's first allocation
// and that calls the bindings itself. What it frees, moves or opens must
// not reach the binding that was interrupted: no read of freed memory, no
// Dear ImGui call on a state the binding checked before it changed, and
// the values given back are those of the call itself. Also the calls a
// script can make with names and sizes that Dear ImGui would only assert
// on.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "../harness/imgui_harness.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "test_support.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

// soon(fn): fn runs from a finalizer at the second collector check from
// now, with every check a whole collection until then (the pace takes
// effect after one). The first check is the call of the binding itself
// (Lua checks when it enters a function), the second the binding's first
// allocation. A check inside a finalizer only puts the collector's debt
// back a little below zero: the finalizer that re-arms allocates enough
// after it for the next check to collect again.
const char* const kSoon = R"lua(
function soon(fn)
  collectgarbage("setpause", 0)
  collectgarbage("setstepmul", 1000000)
  collectgarbage()
  local function arm(checks)
    setmetatable({}, {__gc = function()
      if checks > 1 then
        arm(checks - 1)
        local debt = string.rep(" ", 100000)
        return
      end
      collectgarbage("setpause", 200)
      collectgarbage("setstepmul", 200)
      fn()
    end})
  end
  arm(2)
end
)lua";

struct Case {
  const char* setup;      // before the finalizer is armed
  const char* finalizer;  // the finalizer's body
  const char* call;       // the binding it interrupts, and checks of its results
};

TEST(BindingReentry, AFinalizerInsideABindingChangesNothingUnderIt) {
  const Case cases[] = {
      // the table pool grows and moves the table whose sort specs are read
      {"I.BeginTable('sorted', 2, C.TableFlags.Sortable); I.TableSetupColumn('A', C.TableColumnFlags.DefaultSort);"
       "I.TableSetupColumn('B'); I.TableNextRow(); I.TableNextCell()",
       "for i = 1, 40 do I.BeginTable('grown' .. i, 1); I.EndTable() end",
       "local s = I.TableGetSortSpecs();"
       "assert(s.count == 1 and s.specs[1].columnIndex == 0 and s.specs[1].sortDirection == 1)"},
      // the names of the table's columns grow and move
      {"I.BeginTable('named', 2); I.TableSetupColumn('A')", "I.TableSetupColumn(string.rep('B', 5000))",
       "assert(I.TableGetColumnName(0) == 'A')"},
      // the clipboard's text is replaced
      {"I.SetClipboardText('short')", "I.SetClipboardText(string.rep('y', 100000))",
       "assert(I.GetClipboardText() == 'short')"},
      // the settings text is written again, longer
      {"K = (K or 0) + 1",
       "for i = 1, 20 do I.Begin('fin' .. K .. string.rep('w', 1000) .. i); I.End() end;"
       "assert(#I.SaveIniSettingsToMemory() > 20000)",
       "local ini = I.SaveIniSettingsToMemory();"
       "assert(ini:find('[Window][harness]', 1, true) and not ini:find('fin' .. K, 1, true))"},
      // checked before the text of a number argument was made: legacy
      // columns begun inside a table the finalizer opened
      {"", "I.BeginTable('t', 2)", "I.Columns(2, 12345)"},
  };
  for (const Case& c : cases) {
    ImGuiHarness h;
    ASSERT_EQ(luaL_dostring(h.L, kSoon), LUA_OK) << lua_tostring(h.L, -1);
    LogCapture log;
    std::string code = std::string(c.setup) + "\nsoon(function() " + c.finalizer + " end)\n" + c.call +
                       "\ncollectgarbage()";  // the finalizer has run, inside the call or after it
    for (int frame = 0; frame < 2; frame++) {  // popups and tables draw from their second frame
      ImGuiHarness::Frame f = h.frame(code);
      EXPECT_EQ(f.error, "") << c.call;
      EXPECT_TRUE(f.balanced) << c.call;
    }
    EXPECT_FALSE(log.contains("ImGui assertion failed")) << c.call << "\n" << log.all();
  }
}

// A number given where text is read is written as Lua writes it, though
// not on the stack: the same text, the same identifier.
TEST(BindingReentry, NumbersGivenAsTextReadAsLuaWritesThem) {
  ImGuiHarness h;
  ImGuiHarness::Frame f = h.frame(R"lua(
    for _, v in ipairs({0, -0.0, 1/3, -2^53, 1e300, math.huge, -math.huge, 0/0, 4294967295}) do
      I.SetClipboardText(v)
      assert(I.GetClipboardText() == tostring(v), tostring(v) .. " read as " .. I.GetClipboardText())
      assert(I.GetID(v) == I.GetID(tostring(v)), tostring(v))
    end
    local _, text = I.InputTextWithHint(1, 2, 0.5, 10)
    assert(text == "0.5", text)
  )lua");
  EXPECT_EQ(f.error, "");
  EXPECT_TRUE(f.balanced);
}

// ---- what Dear ImGui would only assert on ---------------------------------------------

// More vertices in one window than 16-bit indices reach: a long wrapped
// text, and the same in small print.
TEST(BindingLimits, AWindowOfMoreThanSixtyFiveThousandVertices) {
  const char* const scripts[] = {
      "I.TextWrapped(string.rep('x', 70000))",
      "I.SetWindowFontScale(0.05); I.TextWrapped(string.rep('x ', 40000))",
      "for i = 1, 300 do I.Text(string.rep('y', 80)) end",
  };
  for (const char* script : scripts) {
    ImGuiHarness h;
    LogCapture log;
    for (int frame = 0; frame < 2; frame++) EXPECT_EQ(h.frame(script).error, "") << script;
    EXPECT_FALSE(log.contains("ImGui assertion failed")) << script << "\n" << log.all();
  }
}

// File names: one that cannot be opened for the log is the script's error;
// a zero byte is refused, not taken as the end of the name.
TEST(BindingLimits, FileNamesThatCannotBeOpenedOrHoldAZeroByte) {
  ImGuiHarness h;
  LogCapture log;
  std::string dir = ::testing::TempDir();
  std::string cut = dir + "/imgui_cut_name";
  std::remove(cut.c_str());
  struct Refused {
    std::string code;
    const char* message;
  };
  const Refused cases[] = {
      {"I.LogToFile(1, '/nonexistent/dir/log.txt')", "LogToFile: cannot open '/nonexistent/dir/log.txt'"},
      {"I.LogToFile(1, '" + cut + "\\0.txt')", "bad argument #2 to 'LogToFile' (path contains a zero byte)"},
      {"I.SaveIniSettingsToDisk('" + cut + "\\0.ini')",
       "bad argument #1 to 'SaveIniSettingsToDisk' (path contains a zero byte)"},
      {"I.LoadIniSettingsFromDisk('" + cut + "\\0.ini')",
       "bad argument #1 to 'LoadIniSettingsFromDisk' (path contains a zero byte)"},
  };
  for (const Refused& c : cases) {
    ImGuiHarness::Frame f = h.frame(c.code);
    EXPECT_NE(f.error.find(c.message), std::string::npos) << c.code << "\n  gave: " << f.error;
    EXPECT_TRUE(f.balanced) << c.code;
  }
  EXPECT_EQ(std::fopen(cut.c_str(), "r"), nullptr) << "a file was written under the name cut at its zero byte";
  // A log that runs already is left as it is, whatever name is given.
  std::string logFile = dir + "/imgui_log_once.txt";
  std::remove(logFile.c_str());
  ImGuiHarness::Frame f = h.frame("I.LogToFile(-1, '" + logFile + "'); I.LogToFile(-1, '/nonexistent/dir/log.txt');"
                                  "I.LogText('once'); I.LogFinish()");
  EXPECT_EQ(f.error, "");
  FILE* written = std::fopen(logFile.c_str(), "r");
  ASSERT_NE(written, nullptr);
  char buf[16] = {};
  size_t got = std::fread(buf, 1, sizeof buf - 1, written);
  std::fclose(written);
  EXPECT_EQ(std::string(buf, got).rfind("once", 0), 0u) << buf;
  EXPECT_FALSE(log.contains("ImGui assertion failed")) << log.all();
}

}  // namespace
