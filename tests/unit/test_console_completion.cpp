// Tab completion of the console line, run on a real Lua state and a real
// Dear ImGui input-text callback: what the line becomes, what is listed,
// and that the chosen state's stack is left as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GUI/Console.h"
#include "StdOutBuffer.h"
#include "imgui.h"
#include "states_fixture.h"

namespace {

struct CompletionCase {
  const char* name;
  std::string line;      // typed, cursor at its end
  std::string expected;  // the line after Tab
  std::vector<std::string> listed;  // candidates listed (in any order), empty: none
};

std::ostream& operator<<(std::ostream& os, const CompletionCase& c) { return os << c.name; }

const char* const kGlobals = R"lua(
  uniq_fn = function() end
  alpha_one, alpha_two = 1, 2
  config = {width = 1, window = {title = "x"}, [1] = "first", [12] = "twelfth"}
  config[{}] = "a table key"   -- keys without a text form are passed over
  obj = {}
  function obj:move() end
  function obj:mark() end
)lua";

const CompletionCase kCases[] = {
    {"UniquePrefix", "uniq_f", "uniq_fn", {}},
    {"ExactFunction", "uniq_fn", "uniq_fn(", {}},
    {"FieldPrefix", "config.wid", "config.width", {}},
    {"ExactNumberField", "config.width", "config.width=", {}},
    {"ExactTableField", "config.window", "config.window.", {}},
    {"NestedTable", "config.window.ti", "config.window.title", {}},
    {"Method", "obj:mo", "obj:move", {}},
    {"AmbiguousGlobals", "alpha_", "alpha_", {"alpha_one", "alpha_two"}},
    {"AmbiguousFields", "config.w", "config.wi", {"width", "window"}},
    {"NumberKey", "config.1", "config[1]=", {}},
    {"BracketedIndex", "config[12]", "config[12]", {}},
    {"AfterAnOperator", "x = uniq_f", "x = uniq_fn", {}},
    {"TableKeysListed", "config.", "config.", {"width", "window", "[1]", "[12]"}},
    {"NothingToComplete", "nothing_here", "nothing_here", {}},
    {"NotATable", "config.width.x", "config.width.x", {}},
    {"EmptyLine", "", "", {}},
    {"DoubleDot", "a..b", "a..b", {}},
    {"OpenBracket", "config[1", "config[1", {}},
};

class ConsoleCompletion : public ::testing::TestWithParam<CompletionCase> {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the working folder
    console = Console::getInstance();
    console->stdoutbuffer->clearLines();
    ASSERT_EQ(state.run(kGlobals), "");
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // Runs Tab on the line with the cursor at its end; the line afterwards.
  std::string complete(const std::string& line, int bufSize = 1023) {
    std::vector<char> buf(1024, 0);
    line.copy(buf.data(), line.size());
    ImGuiInputTextCallbackData data{};
    data.EventFlag = ImGuiInputTextFlags_CallbackCompletion;
    data.UserData = console;
    data.Buf = buf.data();
    data.BufTextLen = int(line.size());
    data.BufSize = bufSize;
    data.CursorPos = int(line.size());
    int top = lua_gettop(state.L);
    ConsoleCompleteAt(*console, state.L, &data);
    EXPECT_EQ(lua_gettop(state.L), top) << "stack top moved";
    return std::string(data.Buf, size_t(data.BufTextLen));
  }

  std::string output() {
    std::lock_guard<std::mutex> lock(console->stdoutbuffer->getLockRef());
    std::string all;
    for (const std::string& l : console->stdoutbuffer->getLinesNoLock()) all += l + "\n";
    return all;
  }

  states_fixture::HostState state;
  Console* console = nullptr;
};

TEST_P(ConsoleCompletion, CompletesTheExpressionBeforeTheCursor) {
  const CompletionCase& c = GetParam();
  EXPECT_EQ(complete(c.line), c.expected);
  std::string out = output();
  if (c.listed.empty()) {
    EXPECT_EQ(out.find("Possible matches"), std::string::npos) << out;
  } else {
    EXPECT_NE(out.find("Possible matches for "), std::string::npos) << out;
    EXPECT_EQ(console->Autocomplete.size(), c.listed.size()) << out;
    for (const std::string& l : c.listed) EXPECT_NE(out.find("\n- " + l + "\n"), std::string::npos) << l << "\n" << out;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ConsoleCompletion, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CompletionCase>& info) { return info.param.name; });

TEST_F(ConsoleCompletion, TokenizerErrorIsReportedAndChangesNothing) {
  EXPECT_EQ(complete("a..b"), "a..b");
  std::string out = output();
  EXPECT_NE(out.find("DoAutocompleteSearchTokenizer:a..b with error at: a.\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DebugTokens:\na 0\n. 99\n"), std::string::npos) << out;
  EXPECT_NE(out.find("DoAutocompleteSearchNew: parsing incomplete?\n"), std::string::npos) << out;
}

// A completion that would not fit the line leaves what was typed.
TEST_F(ConsoleCompletion, CompletionThatDoesNotFitLeavesTheLine) {
  std::string line = std::string(1016, 'x') + " uniq_f";
  ASSERT_EQ(line.size(), 1023u);
  EXPECT_EQ(complete(line, 1024), line);
  std::string shorter = std::string(1015, 'x') + " uniq_f";
  EXPECT_EQ(complete(shorter, 1024), std::string(1015, 'x') + " uniq_fn");
}

// A long chain of names descends one table per name without running out of
// stack: each step is checked before it pushes.
TEST_F(ConsoleCompletion, LongSelfReferencingChain) {
  std::string chain;
  for (int i = 0; i < 250; i++) chain += "_G.";
  EXPECT_EQ(complete(chain + "uniq_f"), chain + "uniq_fn");
  EXPECT_EQ(complete(chain + "_G"), chain + "_G.");
}

TEST(ConsoleFindFullStart, WalksBackOverNamesDotsColonsAndIndexes) {
  struct {
    const char* text;
    const char* expression;
  } cases[] = {
      {"x = a.b:c", "a.b:c"}, {"f(t[12].x", "t[12].x"}, {"t[a].x", "].x"}, {"(]", "]"}, {"a b", "b"}, {"", ""},
      {"1+ [3]", "[3]"},
  };
  for (const auto& c : cases) {
    std::string s = c.text;
    const char* start = FindFullStart(s.data(), s.data() + s.size());
    EXPECT_EQ(std::string(start), c.expression) << c.text;
  }
}

}  // namespace
