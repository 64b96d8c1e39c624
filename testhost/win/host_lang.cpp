// The game's language getter of builds up to 28771, which returns the short
// language code of a code number as a text by value (Microsoft's layout:
// the result's storage comes first, the number second, the storage is
// returned), and the profile's code number.
//
//   --set language_code=N   the number in the profile (offset 8); 1 when not
//       given. The texts of the numbers are in kLanguages below: in place,
//       at the in-place limit, the first on the heap, and one in the
//       allocator's aligned form.
//
// host.language(): what the game itself gets for its profile's number,
//   through its own call at the language site (sites_lang.S); nil while
//   the host has no profile.
// host.language_calls(): how often the language getter ran (the host's own
//   calls included).
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "host.h"
#include "msvc.h"

#include "lauxlib.h"
#include "lua.h"

extern "C" MsvcString* host_language_site(MsvcString* out);

namespace {

constexpr size_t kLanguageCodeOffset = 8;

std::string languageText(int code) {
  switch (code) {
    case 0: return "en";
    case 1: return "de";
    case 2: return "ja";
    case 3: return "zh_TW";
    case 4: return "en-GB-x-fifteen";   // 15 bytes: the most the text holds in place
    case 5: return "en-GB-x-sixteens";  // 16 bytes: the first on the heap
    case 6: return "x-" + std::string(4094, 'l');  // 4096 bytes: an aligned block
    default: return "??";
  }
}

volatile LONG g_calls = 0;

void prepareLanguage() {
  uint8_t* profile = hostProfile();
  if (!profile) return;
  const char* setting = hostSetting("language_code");
  const int code = setting ? atoi(setting) : 1;
  memcpy(profile + kLanguageCodeOffset, &code, sizeof code);
}

int host_language(lua_State* L) {
  if (!hostProfile()) return 0;
  MsvcString text;
  if (host_language_site(&text) != &text) return luaL_error(L, "the language getter returned another address");
  const std::string got = msvcStringRead(&text);
  msvcStringFree(&text);
  lua_pushlstring(L, got.data(), got.size());
  return 1;
}

int host_language_calls(lua_State* L) {
  lua_pushinteger(L, static_cast<lua_Integer>(g_calls));
  return 1;
}

const luaL_Reg kFunctions[] = {
    {"language", host_language},
    {"language_calls", host_language_calls},
    {nullptr, nullptr},
};

HostExtension g_extension(kFunctions, prepareLanguage);

}  // namespace

extern "C" {

// The game's global state: the profile itself, whose code number and mod
// repository the site reads. The module stores it and never calls it.
__attribute__((noinline)) void* host_get_global_state() { return hostProfile(); }

// std::string GetLanguageCode(int code): constructs the text in result.
__attribute__((noinline)) MsvcString* host_language_code(MsvcString* result, int code) {
  InterlockedIncrement(&g_calls);
  msvcStringInit(result, languageText(code));
  return result;
}

}  // extern "C"
