// The text of an error value as the module reads it where no protected call
// is around: the value is left as it was, since Lua's own conversion of a
// number would create a string there (and could run a finaliser).
#include <gtest/gtest.h>

#include <string>

#include "ZelvixLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

struct ErrorTextCase {
  const char* value;  // Lua expression
  const char* text;
  int type;  // the value's type, still, after the read
};

const ErrorTextCase kCases[] = {
    {"'plain text'", "plain text", LUA_TSTRING},
    {"'with\\0zero'", nullptr, LUA_TSTRING},  // nine bytes, the zero kept
    {"42", "42", LUA_TNUMBER},
    {"-0.5", "-0.5", LUA_TNUMBER},
    {"1e300", "1e+300", LUA_TNUMBER},
    {"2^53", "9.007199254741e+15", LUA_TNUMBER},
    {"{}", "(error object is a table value)", LUA_TTABLE},
    {"nil", "(error object is a nil value)", LUA_TNIL},
    {"true", "(error object is a boolean value)", LUA_TBOOLEAN},
};

TEST(ErrorText, EachKindIsReadWithoutChangingTheValue) {
  lua_State* L = luaL_newstate();
  ASSERT_NE(L, nullptr);
  for (const ErrorTextCase& c : kCases) {
    ASSERT_EQ(luaL_loadstring(L, (std::string("return ") + c.value).c_str()), LUA_OK) << c.value;
    ASSERT_EQ(lua_pcall(L, 0, 1, 0), LUA_OK) << c.value;
    std::string expected = c.text ? c.text : std::string("with\0zero", 9);
    EXPECT_EQ(VXRLUA_ErrorText(L, -1), expected) << c.value;
    EXPECT_EQ(lua_type(L, -1), c.type) << c.value << ": the value itself is left as it was";
    lua_pop(L, 1);
  }
  lua_close(L);
}

}  // namespace
