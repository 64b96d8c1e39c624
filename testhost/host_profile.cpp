// The stand-in host's user profile and mod repository: the profile objects
// in both layouts (builds up to 28771 and from 28772 on), the functions the
// planted sites of sites_profile.S call, and the scenario controls.
//
// Options (--set KEY=VALUE):
//   profile=none           no profile yet: the getter returns null
//   profile_layout=old|mai the layout (default: by --build, mai from 28772 on)
//   userdata=PATH          the profile's user data folder (may be empty)
//   language=TEXT          the language text of the 28772 layout
//   langcode=N             the language code number of the older layout
//   modpath=PATH           the repository's mod folder
//
// Host table:
//   host.profile()                -> {layout, address, userdata, language, langcode} or nil
//   host.set_profile(bool)        gives or takes away the current profile
//   host.profile_caller()         -> which getter the module last called, or nil
//   host.moddir(name, version [, with_repository])
//       -> the module's ModRep_GetModDir result for the host's repository
//          (or a null one), the name and version the host received (nil
//          when the host was not called)
#include <dlfcn.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"

// ---- the mod repository ------------------------------------------------------

class ModRep {
 public:
  std::string m_modPath;
  std::string m_dlcPath;
  std::string m_stagingPath;
  std::string m_modLocalPath;
  std::list<std::pair<int, std::string>> m_workshopId2path;
  // the host's further members
  int m_generation = 0;

  std::string GetModDir(std::string name, int version);
  std::string GetModDirSummer(std::string name, int version);
};

// The layouts are checked field by field (offsetof on these classes is
// what g++ gives for the host's standard-library members).
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(std::string) == 32, "the host's texts are 32 bytes");
static_assert(offsetof(ModRep, m_modPath) == 0 && offsetof(ModRep, m_dlcPath) == 32 &&
                  offsetof(ModRep, m_stagingPath) == 64 && offsetof(ModRep, m_modLocalPath) == 96 &&
                  offsetof(ModRep, m_workshopId2path) == 128 && offsetof(ModRep, m_generation) == 152,
              "ModRep layout");

// ---- the user profile, both layouts ---------------------------------------------

// Builds up to 28771: 248 bytes.
struct HostProfileOld {
  uint64_t header = 0x50524f46494c4531ull;
  int32_t langcode = 0;
  char gapA[68];
  std::string userdatafolder;  // 80
  std::string heightmaps;      // 112
  std::string save;            // 144
  std::string scenarios;       // 176
  std::string settings_lua;    // 208
  ModRep* modrep = nullptr;    // 240
};
static_assert(offsetof(HostProfileOld, langcode) == 8 && offsetof(HostProfileOld, userdatafolder) == 80 &&
                  offsetof(HostProfileOld, settings_lua) == 208 && offsetof(HostProfileOld, modrep) == 240 &&
                  sizeof(HostProfileOld) == 248,
              "profile layout up to build 28771");

// Builds from 28772 on: 344 bytes.
struct HostProfileMai {
  uint64_t header = 0x50524f46494c4532ull;
  int32_t langcode_old = 0;
  char gapA[60];
  std::string userdatafolder;  // 72
  std::string heightmaps;      // 104
  std::string save;            // 136
  std::string scenarios;       // 168
  std::string settings_lua;    // 200
  ModRep* modrep = nullptr;    // 232
  ModRep* oldModrepSlot = nullptr;  // 240: where the older layout keeps its repository
  char gap_modrep_languagerep[64];
  std::string language_str;  // 312
};
static_assert(offsetof(HostProfileMai, userdatafolder) == 72 && offsetof(HostProfileMai, settings_lua) == 200 &&
                  offsetof(HostProfileMai, modrep) == 232 && offsetof(HostProfileMai, language_str) == 312 &&
                  sizeof(HostProfileMai) == 344,
              "profile layout from build 28772 on");

namespace {

const char* const kLanguages[] = {"en", "fr", "de", "es", "it", "pl", "ru", "zh"};
constexpr int kLanguageCount = int(sizeof kLanguages / sizeof kLanguages[0]);

struct ProfileState {
  std::mutex mutex;
  bool mai = true;
  bool present = true;
  HostProfileOld* old = nullptr;
  HostProfileMai* current = nullptr;
  ModRep repository;
  ModRep decoy;  // reachable only through a wrong offset
  std::string lastCaller;
  bool moddirCalled = false;
  std::string moddirName;
  int moddirVersion = 0;
};

ProfileState& state() {
  static ProfileState* s = new ProfileState;  // lives until the process ends
  return *s;
}

std::string settingOr(const char* key, const char* fallback) {
  const char* v = hostSetting(key);
  return v ? v : fallback;
}

// The --build option as the stand-in's command line gives it (33872 without one).
int commandLineBuild() {
  int build = 33872;
  FILE* f = fopen("/proc/self/cmdline", "rb");
  if (!f) return build;
  std::string all;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
  fclose(f);
  bool next = false;
  for (size_t at = 0; at < all.size();) {
    std::string arg = all.c_str() + at;
    at += arg.size() + 1;
    if (next) {
      build = atoi(arg.c_str());
      next = false;
    } else if (arg == "--build") {
      next = true;
    }
  }
  return build;
}

void prepareProfile() {
  ProfileState& s = state();
  std::string layout = settingOr("profile_layout", commandLineBuild() >= 28772 ? "mai" : "old");
  if (layout != "old" && layout != "mai") {
    fprintf(stderr, "testhost: --set profile_layout=%s: old or mai\n", layout.c_str());
    hostQuickExit(1);
  }
  s.mai = layout == "mai";
  s.present = settingOr("profile", "yes") != "none";

  s.repository.m_modPath = settingOr("modpath", "/games/vexmoor2/mods");
  s.repository.m_dlcPath = "/games/vexmoor2/dlc";
  s.repository.m_stagingPath = "/games/vexmoor2/staging";
  s.repository.m_modLocalPath = "/home/player/.vexmoor2/mods";
  s.decoy.m_modPath = "/wrong/offset/mods";

  std::string userdata = settingOr("userdata", "/home/player/.local/share/Vexmoor 2");
  int langcode = atoi(settingOr("langcode", "2").c_str());

  s.old = new HostProfileOld;
  memset(s.old->gapA, 0xA5, sizeof s.old->gapA);
  s.old->langcode = langcode;
  s.old->userdatafolder = userdata;
  s.old->heightmaps = userdata + "/heightmaps";
  s.old->save = userdata + "/save";
  s.old->scenarios = userdata + "/scenarios";
  s.old->settings_lua = userdata + "/settings.lua";
  s.old->modrep = &s.repository;

  s.current = new HostProfileMai;
  memset(s.current->gapA, 0x5A, sizeof s.current->gapA);
  memset(s.current->gap_modrep_languagerep, 0x5A, sizeof s.current->gap_modrep_languagerep);
  s.current->langcode_old = 1;  // "fr": never the answer on these builds
  s.current->userdatafolder = userdata;
  s.current->heightmaps = userdata + "/heightmaps";
  s.current->save = userdata + "/save";
  s.current->scenarios = userdata + "/scenarios";
  s.current->settings_lua = userdata + "/settings.lua";
  s.current->modrep = &s.repository;
  s.current->oldModrepSlot = &s.decoy;
  s.current->language_str = settingOr("language", "de");
}

void* currentProfile(const char* caller) {
  ProfileState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.lastCaller = caller;
  if (!s.present) return nullptr;
  return s.mai ? static_cast<void*>(s.current) : static_cast<void*>(s.old);
}

}  // namespace

// ---- host functions the planted sites call --------------------------------------

extern "C" {
__attribute__((noinline)) void* host_GetUserProfile() { return currentProfile("GetUserProfile"); }
__attribute__((noinline)) void* host_GetUserProfileVukanDec() { return currentProfile("VukanDec"); }
// The game's global state; the module stores it and never calls it.
__attribute__((noinline)) void* host_GetGlobalUserProfile() { return currentProfile("GetGlobalUserProfile"); }
}

// The text of a language code number (older builds).
__attribute__((noinline)) std::string hostGetLanguageCode(int code) asm("host_GetLanguageCode");
std::string hostGetLanguageCode(int code) {
  if (code < 0 || code >= kLanguageCount) return "??";
  return kLanguages[code];
}

__attribute__((noinline)) std::string ModRep::GetModDir(std::string name, int version) {
  ProfileState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.moddirCalled = true;
    s.moddirName = name;
    s.moddirVersion = version;
  }
  return m_modPath + "/" + name + "_" + std::to_string(version);
}

__attribute__((noinline)) std::string ModRep::GetModDirSummer(std::string name, int version) {
  return GetModDir(name + "@summer", version);
}

// The host's mod repository, which its mod-selection models hold.
void* hostModRepository() { return &state().repository; }

// ---- scenario controls --------------------------------------------------------------

namespace {

void setStringField(lua_State* L, const char* key, const std::string& v) {
  lua_pushlstring(L, v.data(), v.size());
  lua_setfield(L, -2, key);
}

int host_profile(lua_State* L) {
  ProfileState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.present) {
    lua_pushnil(L);
    return 1;
  }
  lua_createtable(L, 0, 5);
  setStringField(L, "layout", s.mai ? "mai" : "old");
  lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(s.mai ? static_cast<void*>(s.current)
                                                                  : static_cast<void*>(s.old))));
  lua_setfield(L, -2, "address");
  setStringField(L, "userdata", s.mai ? s.current->userdatafolder : s.old->userdatafolder);
  setStringField(L, "language", s.mai ? s.current->language_str : hostGetLanguageCode(s.old->langcode));
  lua_pushinteger(L, s.old->langcode);
  lua_setfield(L, -2, "langcode");
  return 1;
}

int host_set_profile(lua_State* L) {
  ProfileState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.present = lua_toboolean(L, 1) != 0;
  return 0;
}

int host_profile_caller(lua_State* L) {
  ProfileState& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.lastCaller.empty())
    lua_pushnil(L);
  else
    lua_pushstring(L, s.lastCaller.c_str());
  return 1;
}

// The module's accessor, as the module exports it.
using ModDirFn = std::string (*)(void*, std::string, int);
const char kModDirSymbol[] = "_Z16ModRep_GetModDirPvNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEi";

int host_moddir(lua_State* L) {
  size_t len = 0;
  const char* name = luaL_checklstring(L, 1, &len);
  int version = int(luaL_checkinteger(L, 2));
  bool withRepository = lua_isnoneornil(L, 3) || lua_toboolean(L, 3);
  auto fn = reinterpret_cast<ModDirFn>(dlsym(RTLD_DEFAULT, kModDirSymbol));
  if (!fn) return luaL_error(L, "the module's ModRep_GetModDir is not loaded");
  ProfileState& s = state();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.moddirCalled = false;
  }
  std::string dir = fn(withRepository ? &s.repository : nullptr, std::string(name, len), version);
  lua_pushlstring(L, dir.data(), dir.size());
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.moddirCalled) return 1;
  lua_pushlstring(L, s.moddirName.data(), s.moddirName.size());
  lua_pushinteger(L, s.moddirVersion);
  return 3;
}

const luaL_Reg kProfileFunctions[] = {
    {"profile", host_profile},
    {"set_profile", host_set_profile},
    {"profile_caller", host_profile_caller},
    {"moddir", host_moddir},
    {nullptr, nullptr},
};

HostExtension profileExtension(kProfileFunctions, prepareProfile);

}  // namespace
