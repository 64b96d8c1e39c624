// Translations and the host's language.
#include "Translation.h"

#include <cstdio>
#include <iostream>
#include <mutex>
#include <utility>
#include <vector>

#include "ModuleParts.h"
#include "VXR2/UserProfile.h"
#include "VXRLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

// The map and its lock live until the process ends (allocated once, never
// destroyed): a host may close states or set translations from its exit
// handlers, after the module's static objects are gone.
std::shared_mutex& translatedstringlock = *new std::shared_mutex;

std::map<std::string, std::string>& _GetTranslationData() {
  static auto* data = new std::map<std::string, std::string>;
  return *data;
}

namespace {
// The text form of the value at idx as Lua gives it for strings and numbers;
// false for every other type. Converts a number in place: call it on copies
// only while a traversal is running.
bool textOf(lua_State* L, int idx, std::string* out) {
  int type = lua_type(L, idx);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return false;
  size_t len = 0;
  const char* s = lua_tolstring(L, idx, &len);
  if (!s) return false;
  out->assign(s, len);
  return true;
}
}  // namespace

namespace {
int setTranslationBody(lua_State* L) {
  if (!lua_istable(L, 1)) {
    fputs("LUA_SetTranslations please pass a table\n", stderr);
    fflush(stderr);
    return luaL_argerror(L, 1, "table required");
  }
  // Every conversion (which may raise) happens before the lock is taken.
  luaL_checkstack(L, 4, "setTranslations");
  std::vector<std::pair<std::string, std::string>> pairs;
  lua_pushnil(L);
  while (lua_next(L, 1) != 0) {
    std::string key, value;
    lua_pushvalue(L, -2);  // a copy: converting the key itself would upset lua_next
    bool keep = textOf(L, -1, &key) && textOf(L, -2, &value);
    lua_pop(L, 2);
    if (keep) pairs.emplace_back(std::move(key), std::move(value));
  }

  std::unique_lock<std::shared_mutex> lock(translatedstringlock);
  auto& data = _GetTranslationData();
  for (auto& p : pairs) data[std::move(p.first)] = std::move(p.second);
  return 0;
}

int getLanguageBody(lua_State* L) {
  luaL_checkstack(L, 1, "getLanguage");  // before the text exists
  std::string language = "en";
  if (UserProfile* profile = GetUserProfile()) language = UserProfile_GetLanguageCodeShort(profile);
  lua_pushlstring(L, language.data(), language.size());
  return 1;
}
}  // namespace

// The texts read so far, and the language's text, live while numbers are
// turned into texts and while the result is pushed.
int LUA_SetTranslation(lua_State* L) { return VXRLUA_CallUnwindSafe(L, setTranslationBody); }
int LUA_GetLanguage(lua_State* L) { return VXRLUA_CallUnwindSafe(L, getLanguageBody); }

std::string TranslateString(const char* strkey) {
  std::shared_lock<std::shared_mutex> lock(translatedstringlock);
  const auto& data = _GetTranslationData();
  auto it = data.find(strkey);
  return it != data.end() ? it->second : std::string(strkey);
}

std::string TranslateString(std::string& strkey) {
  std::shared_lock<std::shared_mutex> lock(translatedstringlock);
  const auto& data = _GetTranslationData();
  auto it = data.find(strkey);
  return it != data.end() ? it->second : strkey;
}

int findVXRTranslation() { return 0; }

void DumpTranslationData() {
  std::map<std::string, std::string> copy;
  {
    std::shared_lock<std::shared_mutex> lock(translatedstringlock);
    copy = _GetTranslationData();
  }
  std::cout << "DumpTranslationData: \n" << copy.size();
  for (const auto& entry : copy) std::cout << entry.first << " = " << entry.second << "\n";
}
