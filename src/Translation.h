// Translations that scripts give the module (one process-wide map shared by
// every Lua state) and the host's language.
#pragma once

#include <map>
#include <shared_mutex>
#include <string>

struct lua_State;

// The map from text key to translation; guarded by translatedstringlock
// (exclusive to write, shared to read). It only grows.
std::map<std::string, std::string>& _GetTranslationData();
extern std::shared_mutex& translatedstringlock;

// Lua setTranslations(t): stores every pair of t whose key and value have a
// text form (strings and numbers); other pairs are skipped.
int LUA_SetTranslation(lua_State* L);
// Lua getLanguage(): the host's language code, "en" without a user profile.
int LUA_GetLanguage(lua_State* L);

// The translation of the key, or the key itself. The key must not be null.
std::string TranslateString(const char* strkey);
std::string TranslateString(std::string& strkey);

// Nothing to find for translations on this host: returns 0.
int findVXRTranslation();
void DumpTranslationData();
