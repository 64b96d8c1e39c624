// The stand-in's user profile as the game lays it out (Microsoft's texts),
// and a second thread for scenarios that must see locks released.
//
//   --set profile_texts=short|long|huge   the profile's folder and language
//       texts: in place (up to 15 bytes), on the heap, or on the heap in the
//       allocator's aligned form (4096 bytes and more)
//
// host.profile_texts(): the folder and the language the profile holds.
// host.runthread(code, ms): runs code in a new host state on another thread
//   and waits up to ms milliseconds; true and the first result as text, false
//   and the error, or nil and "timeout" when the thread is still running.
#include <windows.h>

#include <string>

#include "host.h"
#include "msvc.h"

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

constexpr int kMaiLayoutBuild = 28772;

std::string g_folder, g_language;

// The texts of each form.
void chooseTexts(const std::string& form) {
  if (form == "long") {
    g_folder = "C:\\Users\\Player With A Long Name\\Documents\\Vexmoor 2 Saved Games\\Profile";
    g_language = "en-GB-x-longlang";  // 16 bytes: the first that does not fit in place
  } else if (form == "huge") {
    g_folder = "C:\\Users\\";
    while (g_folder.size() < 5000) g_folder += "very-deep-folder\\";
    g_folder += "end";
    g_language.assign(4096, 'l');  // the first size the allocator aligns
  } else {
    g_folder = "C:\\Profile";
    g_language = "de";
  }
}

void putText(uint8_t* profile, size_t at, const std::string& text) {
  msvcStringInit(reinterpret_cast<MsvcString*>(profile + at), text);
}

void prepareProfile() {
  uint8_t* profile = hostProfile();
  if (!profile) return;
  const char* form = hostSetting("profile_texts");
  chooseTexts(form ? form : "short");
  // Folder, height maps, saves, scenarios, settings file; then the mod
  // repository (another part of the stand-in puts it in) and, in later
  // builds, the language text. The rest of the profile stays zero.
  const bool mai = hostBuildNumber() >= kMaiLayoutBuild;
  const size_t first = mai ? 72 : 80;
  putText(profile, first, g_folder);
  putText(profile, first + 32, g_folder + "\\heightmaps");
  putText(profile, first + 64, g_folder + "\\save");
  putText(profile, first + 96, g_folder + "\\scenarios");
  putText(profile, first + 128, g_folder + "\\settings.lua");
  if (mai) putText(profile, 320, g_language);
}

int host_profile_texts(lua_State* L) {
  if (!hostProfile()) return 0;
  lua_pushlstring(L, g_folder.data(), g_folder.size());
  lua_pushlstring(L, g_language.data(), g_language.size());
  return 2;
}

// ---- a second thread ----------------------------------------------------------------

struct ThreadRun {
  std::string code, cpath;
  bool ok = false;
  std::string result;
};

DWORD WINAPI runThread(void* arg) {
  auto* run = static_cast<ThreadRun*>(arg);
  lua_State* S = luaL_newstate();
  luaL_openlibs(S);
  lua_getglobal(S, "package");
  lua_pushlstring(S, run->cpath.data(), run->cpath.size());
  lua_setfield(S, -2, "cpath");
  lua_pop(S, 1);
  int status = luaL_loadbuffer(S, run->code.data(), run->code.size(), "=runthread");
  if (status == LUA_OK) status = lua_pcall(S, 0, 1, 0);
  size_t len = 0;
  const char* text = luaL_tolstring(S, -1, &len);
  run->ok = status == LUA_OK;
  run->result.assign(text ? text : "", len);
  // The state stays open, as the game's states do.
  return 0;
}

}  // namespace

std::string hostRunThread(const std::string& code, const std::string& cpath) {
  ThreadRun run;
  run.code = code;
  run.cpath = cpath;
  HANDLE thread = CreateThread(nullptr, 0, runThread, &run, 0, nullptr);
  if (!thread) return "CreateThread failed";
  WaitForSingleObject(thread, INFINITE);
  CloseHandle(thread);
  return run.ok ? "ok" : run.result;
}

namespace {

int host_runthread(lua_State* L) {
  size_t len = 0;
  const char* code = luaL_checklstring(L, 1, &len);
  const DWORD ms = static_cast<DWORD>(luaL_optinteger(L, 2, 10000));
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "cpath");
  // Left to the thread if it never ends.
  auto* run = new ThreadRun;
  run->code.assign(code, len);
  run->cpath = lua_tostring(L, -1) ? lua_tostring(L, -1) : "";
  lua_pop(L, 2);
  HANDLE thread = CreateThread(nullptr, 0, runThread, run, 0, nullptr);
  if (!thread) {
    delete run;
    return luaL_error(L, "CreateThread failed");
  }
  const DWORD waited = WaitForSingleObject(thread, ms);
  CloseHandle(thread);
  if (waited != WAIT_OBJECT_0) {
    lua_pushnil(L);
    lua_pushliteral(L, "timeout");
    return 2;
  }
  lua_pushboolean(L, run->ok);
  lua_pushlstring(L, run->result.data(), run->result.size());
  delete run;
  return 2;
}

const luaL_Reg kFunctions[] = {
    {"profile_texts", host_profile_texts},
    {"runthread", host_runthread},
    {nullptr, nullptr},
};

HostExtension g_extension(kFunctions, prepareProfile);

}  // namespace
