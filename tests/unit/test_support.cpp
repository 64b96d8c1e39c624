/*
 * Backs the shared test fixtures: a Lua state that owns its interpreter, a chunk runner that
 * reports errors as text, and a process-wide capture of log messages and message-box requests.
 * LogCapture swaps the module's log sink for captureSink. captureSink appends to a list guarded by
 * the same mutex that the replacement SDL_ShowSimpleMessageBox uses for its dialog list.
 * Constructing a capture empties both lists, and destroying it restores the previous sink and log
 * level.
 */
#include "test_support.h"

#include <SDL2/SDL.h>

#include <mutex>

#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

ModuleLuaState::ModuleLuaState() : L(luaL_newstate()) { luaL_openlibs(L); }

ModuleLuaState::~ModuleLuaState() { lua_close(L); }

std::string runLuaChunk(lua_State* L, const std::string& code) {
  // Emptying the stack first means a successful chunk's results are the only values the caller
  // finds on it.
  lua_settop(L, 0);
  if (luaL_loadstring(L, code.c_str()) != LUA_OK || lua_pcall(L, 0, LUA_MULTRET, 0) != LUA_OK) {
    // lua_tostring gives null for an error object that is neither string nor number, such as a
    // table, and that case becomes "(no message)".
    std::string msg = lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)";
    lua_settop(L, 0);
    return msg;
  }
  return "";
}

std::string ModuleLuaState::run(const std::string& code) { return runLuaChunk(L, code); }

void ModuleLuaState::setGlobal(const char* name, int (*fn)(lua_State*)) {
  lua_pushcfunction(L, fn);
  lua_setglobal(L, name);
}

namespace {
std::mutex supportLock;
std::vector<std::string> captured;

void captureSink(char* text) {
  std::lock_guard<std::mutex> guard(supportLock);
  std::string s = text ? text : "";
  // A lone newline arrives as its own call; dropping it keeps each message as one entry.
  if (s == "\n") return;
  captured.push_back(s);
}
}  // namespace

std::vector<RecordedDialog>& recordedDialogs() {
  // A function-local static is built on first use, so recording a dialog never depends on static
  // initialization order.
  static std::vector<RecordedDialog> dialogs;
  return dialogs;
}

// Takes the place of the library's message box for the whole test binary:
// no dialog blocks, every one is recorded.
extern "C" int SDL_ShowSimpleMessageBox(Uint32, const char* title, const char* message, SDL_Window*) {
  std::lock_guard<std::mutex> guard(supportLock);
  recordedDialogs().push_back({title ? title : "", message ? message : ""});
  return 0;
}

// The level is saved here so tests may change msg_loglevel freely; the destructor puts it back.
LogCapture::LogCapture() : previousSink(msglogsink), previousLevel(msg_loglevel) {
  std::lock_guard<std::mutex> guard(supportLock);
  captured.clear();
  recordedDialogs().clear();
  msglogsink = captureSink;
}

LogCapture::~LogCapture() {
  msglogsink = previousSink;
  msg_loglevel = previousLevel;
}

const std::vector<std::string>& LogCapture::messages() const { return captured; }

bool LogCapture::contains(const std::string& needle) const {
  for (const auto& m : captured)
    if (m.find(needle) != std::string::npos) return true;
  return false;
}

std::string LogCapture::all() const {
  std::string out;
  for (const auto& m : captured) out += m + "\n";
  return out;
}
