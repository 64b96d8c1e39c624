// The console's history: each text held once, newest last, browsed with Up
// and Down through the input line's history callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "GUI/Console.h"
#include "imgui.h"

namespace {

// Clears the history and sets HistoryPos to -1 before each test, so each test starts from an empty
// history with no entry being browsed.
class ConsoleHistory : public ::testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGui::GetIO().IniFilename = nullptr;  // no imgui.ini in the working folder
    console = Console::getInstance();
    console->ClearHistory();
    console->HistoryPos = -1;
  }
  void TearDown() override { ImGui::DestroyContext(); }

  // Copies each entry's text in stored order, oldest first, so a test can compare the whole list
  // at once.
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (const ConsoleHistoryLine& l : console->History) out.push_back(l.ptr);
    return out;
  }

  // Presses a key in the input line holding `line`; the line afterwards.
  std::string press(ImGuiKey key, std::string line) {
    // The buffer holds 1024 zeroed bytes while BufSize says 1023, so the copied line always stays
    // NUL-terminated.
    char buf[1024] = {};
    line.copy(buf, line.size());
    ImGuiInputTextCallbackData data{};
    data.EventFlag = ImGuiInputTextFlags_CallbackHistory;
    data.EventKey = key;
    data.UserData = console;
    data.Buf = buf;
    data.BufTextLen = int(line.size());
    data.BufSize = 1023;
    data.CursorPos = int(line.size());
    // Calls the callback stub directly, as the input widget would; it must return 0, and the
    // cursor it leaves is kept in `cursor` for the test to check.
    EXPECT_EQ(Console::CmdEditCallbackStub(&data), 0);
    cursor = data.CursorPos;
    return std::string(data.Buf, size_t(data.BufTextLen));
  }

  Console* console = nullptr;
  int cursor = 0;
};

// Adding a text that is already held moves it to the end and keeps the newer cursor position, 2
// here rather than 5, and adding never starts browsing.
TEST_F(ConsoleHistory, EachTextOnceNewestLast) {
  console->AddToHistory("x = 1", 5);
  console->AddToHistory("y = 2", 5);
  console->AddToHistory("x = 1", 2);
  console->AddToHistory("", 0);  // empty lines are kept like any other
  EXPECT_EQ(texts(), (std::vector<std::string>{"y = 2", "x = 1", ""}));
  EXPECT_EQ(console->History[1].cursorPos, 2);
  EXPECT_EQ(console->HistoryPos, -1);
}

// HistoryPos -1 means the typed line is being edited: Up jumps to the newest entry with its saved
// cursor, later Ups go older, and Down from the newest returns to an empty line and -1.
TEST_F(ConsoleHistory, UpAndDown) {
  EXPECT_EQ(press(ImGuiKey_UpArrow, "typed"), "typed") << "Up on an empty history changes nothing";
  EXPECT_EQ(press(ImGuiKey_DownArrow, "typed"), "typed") << "Down while editing changes nothing";
  console->AddToHistory("first", 5);
  console->AddToHistory("second line", 3);
  EXPECT_EQ(press(ImGuiKey_UpArrow, "typed"), "second line");
  EXPECT_EQ(cursor, 3) << "cursor where it was when entered";
  EXPECT_EQ(console->ConsoleCmdInputBufCursorPos, 3);
  EXPECT_EQ(press(ImGuiKey_UpArrow, "second line"), "first");
  EXPECT_EQ(press(ImGuiKey_UpArrow, "first"), "first") << "Up stays at the oldest";
  EXPECT_EQ(press(ImGuiKey_DownArrow, "first"), "second line");
  EXPECT_EQ(press(ImGuiKey_DownArrow, "second line"), "") << "Down past the newest empties the line";
  EXPECT_EQ(console->HistoryPos, -1);
}

}  // namespace
