// Shared fixtures of the unit tests: the log captured through the sink, and
// the error dialogs the module asked for.
#pragma once

#include <string>
#include <vector>

struct lua_State;

// Runs code in L with the stack emptied first and its results left on it;
// returns "" or the error message (the stack is then empty).
std::string runLuaChunk(lua_State* L, const std::string& code);

// A state of the module's own interpreter with the standard libraries.
class ModuleLuaState {
 public:
  ModuleLuaState();
  ~ModuleLuaState();
  ModuleLuaState(const ModuleLuaState&) = delete;
  ModuleLuaState& operator=(const ModuleLuaState&) = delete;

  // Runs code with the stack emptied first and its results left on it;
  // returns "" or the error message (the stack is then empty).
  std::string run(const std::string& code);
  // Makes a C function the global name.
  void setGlobal(const char* name, int (*fn)(lua_State*));

  lua_State* L;
};

struct RecordedDialog {
  std::string title;
  std::string text;
};

// Every SDL_ShowSimpleMessageBox the code under test asked for.
std::vector<RecordedDialog>& recordedDialogs();

// Captures what msglog hands to the sink while it lives; each message is one
// entry (the sink's separate newline call is folded in).
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  const std::vector<std::string>& messages() const;
  bool contains(const std::string& needle) const;
  std::string all() const;

 private:
  void (*previousSink)(char*);
  int previousLevel;
};
