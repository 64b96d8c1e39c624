// The overlay's Lua console: captured standard output, a list of every
// registered Lua state to run code in, an input line with history and Tab
// completion.
#pragma once

#include <string>
#include <vector>

#include "LUAObject.h"
#include "imgui.h"

struct lua_State;
class StdOutBuffer;

struct ConsoleHistoryLine {
  char* ptr;  // heap copy, owned by the history
  int cursorPos;
};

class Console {
 public:
  static Console* createInstance();
  static Console* getInstance();
  static int CmdEditCallbackStub(ImGuiInputTextCallbackData* data);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;
  virtual ~Console();

  virtual void Render();
  virtual void ClearLog();
  virtual void ClearHistory();
  virtual void AddToHistory(const char* newEntry, int cursorPos);
  virtual bool Execute(char* cmd);
  virtual int CmdEditCallback(ImGuiInputTextCallbackData* data);
  virtual void DoAutocompleteSearch(void* L, const char* str);
  virtual bool DoAutocompleteSearchNew(void* L, std::string& completestr);
  virtual LUARef GetUserSelectedLuaStateRef();

  bool is_open = false;
  char ConsoleCmdInputBuf[1024] = {};
  int ConsoleCmdInputBufCursorPos = -1;
  StdOutBuffer* stdoutbuffer = nullptr;
  ImVector<ConsoleHistoryLine> History;
  std::vector<std::string> Autocomplete;
  int HistoryPos = -1;
  bool AutoScroll = true;
  bool ScrollToBottom = true;
  bool AutocompleteWindow = false;
  void* curLuaState = nullptr;
  std::string curLuaStateName;

 protected:
  Console();

 private:
  // The captured lines as last copied for the log view; copied again only
  // when the capture has new lines.
  std::vector<std::string> logView;
  bool logViewStale = true;
};

// The console's part of an overlay frame: made on first use, drawn when open.
void Console_RenderFrame();

// ---- completion ---------------------------------------------------------------------
enum AutocompleteTokenType {
  identifer = 0,
  string = 5,
  number = 6,
  leftbracket = 90,
  rightbracket = 95,
  dot = 99,
};

struct AutocompleteToken {
  AutocompleteToken(std::string s, AutocompleteTokenType t, int p) : type(t), pos(p), str(std::move(s)) {}
  AutocompleteTokenType type;
  int pos;
  std::string str;
};

const char* FindFullStart(char* buffer, const char* endptr);
bool DoAutocompleteSearchTokenizer(const char* str, std::vector<AutocompleteToken>& tokens);
void DebugTokens(std::vector<AutocompleteToken>& tokens);
bool FindMatchInToken(lua_State* L, std::string& tokenstr);
int FindPartialMatchInToken(lua_State* L, std::string& tokenstr, std::vector<std::string>& Autocomplete);
size_t GetPartialMatch(std::vector<std::string>& Autocomplete);
bool DoAutoCompleteReplacement(std::vector<AutocompleteToken>& tokens, int tokenidx, std::string replacement,
                               std::string& str);
// The Tab step on an input buffer with its cursor: completes the expression
// before the cursor in state L and edits the buffer. The candidates are
// left in candidates (listed on standard output when not empty).
void ConsoleCompleteAt(Console& console, lua_State* L, ImGuiInputTextCallbackData* data);
