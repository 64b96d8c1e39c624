// setTranslations from Lua, read back through TranslateString, and the
// host's language through getLanguage.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "test_support.h"
#include "Translation.h"
#include "VXR2/UserProfile.h"
#include "Zelvix2Native.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

struct State : ModuleLuaState {
  State() {
    setGlobal("setTranslations", LUA_SetTranslation);
    setGlobal("getLanguage", LUA_GetLanguage);
  }
};

// The map only grows and is shared by the whole process: every test uses
// keys of its own.
TEST(Translations, StringsAndNumbersReadBack) {
  State s;
  ASSERT_EQ(s.run("setTranslations({File = 'Datei', [1] = 'x', [2.5] = 3, Quit = 7})"), "");
  EXPECT_EQ(TranslateString("File"), "Datei");
  EXPECT_EQ(TranslateString("Edit"), "Edit");
  EXPECT_EQ(TranslateString("1"), "x");
  EXPECT_EQ(TranslateString("2.5"), "3");
  EXPECT_EQ(TranslateString("Quit"), "7");
  std::string key = "File";
  EXPECT_EQ(TranslateString(key), "Datei");
  std::string missing = "Help";
  EXPECT_EQ(TranslateString(missing), "Help");
}

TEST(Translations, LaterTablesAddAndReplace) {
  State s;
  ASSERT_EQ(s.run("setTranslations({Open = 'Oeffnen', Save = 'Sichern'})"), "");
  ASSERT_EQ(s.run("setTranslations({Save = 'Speichern', Close = 'Schliessen'})"), "");
  ASSERT_EQ(s.run("setTranslations({})"), "");
  EXPECT_EQ(TranslateString("Open"), "Oeffnen");
  EXPECT_EQ(TranslateString("Save"), "Speichern");
  EXPECT_EQ(TranslateString("Close"), "Schliessen");
}

// Pairs without a text form are skipped, the others kept; number keys are
// converted on copies, so the walk over the table goes on.
TEST(Translations, PairsWithoutTextAreSkipped) {
  State s;
  ASSERT_EQ(s.run("setTranslations({SkipBool = true, SkipTable = {}, [true] = 'no', [10] = 'ten', [11] = 'eleven',"
                  " [12] = 'twelve', Kept = 'yes'})"),
            "");
  EXPECT_EQ(TranslateString("SkipBool"), "SkipBool");
  EXPECT_EQ(TranslateString("SkipTable"), "SkipTable");
  EXPECT_EQ(TranslateString("true"), "true");
  EXPECT_EQ(TranslateString("10"), "ten");
  EXPECT_EQ(TranslateString("11"), "eleven");
  EXPECT_EQ(TranslateString("12"), "twelve");
  EXPECT_EQ(TranslateString("Kept"), "yes");
  EXPECT_EQ(TranslateString("Key\x01with\x02bytes"), "Key\x01with\x02bytes");
}

TEST(Translations, BadArgumentsRaiseAndLeaveTheLockFree) {
  const char* calls[] = {"setTranslations('File')", "setTranslations()", "setTranslations(nil)",
                         "setTranslations(5)"};
  State s;
  for (const char* call : calls) {
    SCOPED_TRACE(call);
    testing::internal::CaptureStderr();
    std::string err = s.run(call);
    std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("bad argument #1 to 'setTranslations' (table required)"), std::string::npos) << err;
    EXPECT_EQ(stderrText, "LUA_SetTranslations please pass a table\n");
  }
  // The lock was not left taken: a reader and a writer still get through.
  EXPECT_EQ(TranslateString("AfterErrors"), "AfterErrors");
  ASSERT_EQ(s.run("setTranslations({AfterErrors = 'ok'})"), "");
  EXPECT_EQ(TranslateString("AfterErrors"), "ok");
}

// An allocator that refuses to grow anything while `failing` is set.
bool failing = false;
void* failingAlloc(void*, void* ptr, size_t osize, size_t nsize) {
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  if (failing && (!ptr || nsize > osize)) return nullptr;
  return realloc(ptr, nsize);
}

// Converting the number keys to text needs memory: when that fails the
// call raises a memory error, and no pair of that table reaches the map
// (nor is the lock left taken).
TEST(Translations, AMemoryErrorWhileConvertingChangesNothing) {
  lua_State* L = lua_newstate(failingAlloc, nullptr);
  ASSERT_NE(L, nullptr);
  luaL_openlibs(L);
  ASSERT_EQ(luaL_dostring(L, "t = {OomText = 'kept?', [4242] = 'n', [4243.5] = 'm'}"), LUA_OK);
  lua_pushcfunction(L, LUA_SetTranslation);
  lua_getglobal(L, "t");
  failing = true;
  int status = lua_pcall(L, 1, 0, 0);
  failing = false;
  EXPECT_EQ(status, LUA_ERRMEM);
  lua_settop(L, 0);
  EXPECT_EQ(TranslateString("OomText"), "OomText");
  EXPECT_EQ(TranslateString("4242"), "4242");
  {
    std::unique_lock<std::shared_mutex> writer(translatedstringlock, std::try_to_lock);
    EXPECT_TRUE(writer.owns_lock());
  }
  lua_pushcfunction(L, LUA_SetTranslation);
  lua_getglobal(L, "t");
  ASSERT_EQ(lua_pcall(L, 1, 0, 0), LUA_OK);
  EXPECT_EQ(TranslateString("OomText"), "kept?");
  EXPECT_EQ(TranslateString("4242"), "n");
  EXPECT_EQ(TranslateString("4243.5"), "m");
  lua_close(L);
}

// Nothing to find on this host: the start-up's finder succeeds at once and
// leaves the map as it is.
TEST(Translations, FinderReturnsZero) {
  State s;
  ASSERT_EQ(s.run("setTranslations({Finder = 'Sucher'})"), "");
  EXPECT_EQ(findVXRTranslation(), 0);
  EXPECT_EQ(TranslateString("Finder"), "Sucher");
}

UserProfile* noProfile() { return nullptr; }

TEST(Translations, GetLanguageWithoutProfileIsEnglish) {
  auto savedGetter = GetUserProfilePtr;
  State s;
  GetUserProfilePtr = nullptr;
  ASSERT_EQ(s.run("assert(getLanguage() == 'en', getLanguage())"), "");
  GetUserProfilePtr = noProfile;
  ASSERT_EQ(s.run("assert(getLanguage(1, 2) == 'en')"), "");
  GetUserProfilePtr = savedGetter;
}

}  // namespace
