// The value serialisation format and the marshal table, on
// states of the module's own interpreter.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "test_support.h"
#include "lua-marshal/marshal.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

#if defined(__SANITIZE_ADDRESS__)
#define MAR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MAR_UNDER_ASAN 1
#endif
#endif

namespace {

// A state of the module's interpreter with the standard libraries and the
// marshal table as the global `marshal`.
struct LuaState : ModuleLuaState {
  LuaState() {
    luaopen_marshal(L);
    lua_setglobal(L, "marshal");
  }
  // Runs code that returns one string.
  std::string str(const std::string& code) {
    std::string err = run(code);
    EXPECT_EQ(err, "") << code;
    size_t len = 0;
    const char* s = lua_tolstring(L, -1, &len);
    EXPECT_NE(s, nullptr) << code;
    return s ? std::string(s, len) : std::string();
  }
  void setBlob(const std::string& bytes) {
    lua_pushlstring(L, bytes.data(), bytes.size());
    lua_setglobal(L, "blob");
  }
  // marshal.decode(bytes) through pcall: "" or the error message.
  std::string decodeError(const std::string& bytes) {
    setBlob(bytes);
    std::string err = run("local ok, e = pcall(marshal.decode, blob); return ok and '' or e");
    EXPECT_EQ(err, "");
    return lua_tostring(L, -1) ? lua_tostring(L, -1) : "(not a string)";
  }
};

std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out.push_back(static_cast<char>(b));
  return out;
}

std::string u32(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string run(uint32_t count, const std::string& values) { return "\x8E" + u32(count) + values; }
std::string num(double d) { return "\x03" + std::string(reinterpret_cast<const char*>(&d), 8); }
std::string str(const std::string& s) { return "\x04" + u32(uint32_t(s.size())) + s; }
std::string tbl(const std::string& body) { return std::string("\x05\x02", 2) + u32(uint32_t(body.size())) + body; }
std::string ref(unsigned char type, uint32_t n) { return std::string{char(type), 1} + u32(n); }
std::string chunk(const std::string& c) { return std::string("\x06\x02", 2) + u32(uint32_t(c.size())) + c; }
std::string ctor(unsigned char type, const std::string& body) {
  return std::string{char(type), 3} + u32(uint32_t(body.size())) + body;
}

// A run of one table nested depth levels deep: each level holds the next at key 1.
std::string nested(int depth) {
  std::string v = tbl("");
  for (int i = 1; i < depth; i++) v = tbl(num(1) + v);
  return run(1, v);
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

uint64_t bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}
double fromBits(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

// The compiled chunk of `function() end` (no upvalues).
std::string dumpEmptyFunction(lua_State* L) {
  EXPECT_EQ(luaL_dostring(L, "return function() end"), LUA_OK);
  MarBuffer b(L);
  lua_dump(L, [](lua_State* L, const void* p, size_t sz, void* ud) {
    return mar_buffer_write(L, static_cast<const char*>(p), sz, static_cast<mar_buffer*>(ud));
  }, b.get());
  lua_pop(L, 1);
  return std::string(b.data(), b.length());
}

}  // namespace

// ---- golden bytes ------------------------------------------------------------------

TEST(Marshal, GoldenBytesOfTheTextsExamples) {
  LuaState s;
  EXPECT_EQ(s.str("return marshal.encode()"), "");
  EXPECT_EQ(s.str("return marshal.encode(nil)"), bytes({0x8E, 1, 0, 0, 0, 0}));
  EXPECT_EQ(s.str("return marshal.encode(true)"), bytes({0x8E, 1, 0, 0, 0, 1, 1}));
  EXPECT_EQ(s.str("return marshal.encode(false)"), bytes({0x8E, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(s.str("return marshal.encode('ab')"), bytes({0x8E, 1, 0, 0, 0, 4, 2, 0, 0, 0, 0x61, 0x62}));
  EXPECT_EQ(s.str("return marshal.encode(1.5)"),
            bytes({0x8E, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  EXPECT_EQ(s.str("local t = {}; t.self = t; return marshal.encode(t)"),
            bytes({0x8E, 1, 0, 0, 0, 5, 2, 0x0F, 0, 0, 0, 4, 4, 0, 0, 0, 0x73, 0x65, 0x6C, 0x66, 5, 1, 1, 0, 0, 0}));
  EXPECT_EQ(s.str("local a = {}; return marshal.encode(a, a)"),
            bytes({0x8E, 2, 0, 0, 0, 5, 2, 0, 0, 0, 0, 5, 1, 1, 0, 0, 0}));
  // A table's body with a nested table: lengths patched at both levels.
  EXPECT_EQ(s.str("return marshal.encode({x = {}})"),
            run(1, tbl(str("x") + tbl(""))));
}

TEST(Marshal, ValuesTheFormatCannotCarryAreWrittenAsNil) {
  LuaState s;
  std::string nil = bytes({0x8E, 1, 0, 0, 0, 0});
  EXPECT_EQ(s.str("return marshal.encode(print)"), nil);                // C function
  EXPECT_EQ(s.str("return marshal.encode(io.stdout)"), nil);            // userdata
  EXPECT_EQ(s.str("return marshal.encode(load('return 1'))"), nil);     // main chunk
  // The pair holding one is written as a nil pair and dropped by the reader.
  EXPECT_EQ(s.str("return marshal.encode({f = print})"), run(1, tbl(str("f") + bytes({0}))));
  EXPECT_EQ(s.run("local t = marshal.clone({f = print, u = io.stdout, [io.stdout] = 1, k = 2})\n"
                  "assert(next(t) == 'k' and next(t, 'k') == nil, 'only k survives')\n"
                  "local a, b, c = marshal.decode(marshal.encode(1, print, 3))\n"
                  "assert(a == 1 and b == nil and c == 3)"),
            "");
}

TEST(Marshal, WritingALightUserdataOrAThreadRaises) {
  LuaState s;
  EXPECT_TRUE(endsWith(s.run("marshal.encode({co = coroutine.create(print)})"), "invalid value type (thread)"));
  std::string err = s.run("local ok, e = pcall(function() return marshal.encode(coroutine.create(print)) end)\n"
                          "return e");
  ASSERT_EQ(err, "");
  std::string msg = lua_tostring(s.L, -1);
  EXPECT_TRUE(endsWith(msg, ":1: invalid value type (thread)")) << msg;  // position of the Lua caller

  lua_settop(s.L, 0);
  lua_pushcfunction(s.L, [](lua_State* L) {
    lua_pushlightuserdata(L, L);
    MarBuffer b(L);
    lua_serialize(L, 1, b.get());
    return 0;
  });
  ASSERT_NE(lua_pcall(s.L, 0, 0, 0), LUA_OK);
  EXPECT_TRUE(endsWith(lua_tostring(s.L, -1), "invalid value type (userdata)")) << lua_tostring(s.L, -1);
}

// ---- round trips -------------------------------------------------------------------

TEST(Marshal, RoundTripsKeepCyclesSharedSubTablesAndStrings) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    local a, b = {name = "a"}, {name = "b"}
    a.b, b.a = b, a
    local shared = {1, 2, 3}
    local t = {x = shared, y = shared, a = a, [shared] = "key", s = "a\0b\0", e = "", [true] = false}
    t.me = t
    local c = marshal.decode(marshal.encode(t))
    assert(c ~= t and c.me == c, "cycle to itself")
    assert(c.x == c.y and c.x ~= shared and #c.x == 3 and c.x[3] == 3, "shared sub-table")
    assert(c[c.x] == "key", "table key is the shared table")
    assert(c.a.b.a == c.a and c.a.name == "a" and c.a.b.name == "b", "cycle through two tables")
    assert(c.s == "a\0b\0" and #c.s == 4 and c.e == "", "embedded zeros")
    assert(c[true] == false, "boolean key and value")
    -- the same table given twice in one run decodes to one new table
    local p, q = marshal.decode(marshal.encode(a, a))
    assert(p == q and p ~= a)
    local p2, q2 = marshal.clone(a, a)
    assert(p2 == q2 and p2.b.a == p2)
  )"),
            "");
}

// Thousands of tables and functions, each written once in full and met
// again later as a reference: the numbers the writer keeps by address and
// the reader by number grow many times over and must still agree.
TEST(Marshal, ReferencesToThousandsOfObjectsStayPaired) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    local n = 5000
    local list, again = {}, {}
    for i = 1, n do
      list[2 * i - 1] = {i}
      list[2 * i] = function() return i end
    end
    for i = 1, 2 * n do again[i] = list[2 * n + 1 - i] end
    local run = marshal.encode(list, again)
    local l, a = marshal.decode(run)
    for i = 1, n do
      assert(l[2 * i - 1][1] == i, "table " .. i)
      assert(type(l[2 * i]) == "function", "function " .. i)
    end
    for i = 1, 2 * n do assert(a[i] == l[2 * n + 1 - i], "reference " .. i) end
    -- the second list is references only: six bytes each, after the two
    -- keys' numbers and its own header
    local one = #marshal.encode(list)
    assert(#run == one + 6 + 2 * n * (9 + 6), "run of " .. #run .. " bytes")
  )"),
            "");
}

TEST(Marshal, NumbersKeepAllTheirBits) {
  LuaState s;
  const uint64_t samples[] = {
      0x7FF8000000000123ull,  // quiet NaN with a payload
      0xFFF8000000000000ull,  // negative NaN
      0x7FF0000000000001ull,  // signalling NaN
      bits(-0.0), bits(0.0), bits(HUGE_VAL), bits(-HUGE_VAL), bits(std::numeric_limits<double>::denorm_min()),
      bits(std::numeric_limits<double>::max()), bits(-1.5), bits(1e300), bits(3.141592653589793)};
  for (uint64_t b : samples) {
    lua_settop(s.L, 0);
    lua_pushnumber(s.L, fromBits(b));
    MarBuffer buf(s.L);
    ASSERT_EQ(lua_serialize(s.L, 1, buf.get()), 0);
    ASSERT_EQ(buf.length(), 14u);
    EXPECT_EQ(mar_decode_append(s.L, buf.data(), buf.length()), 1);
    ASSERT_EQ(lua_gettop(s.L), 2);
    EXPECT_EQ(bits(lua_tonumber(s.L, 2)), b);
  }
  EXPECT_EQ(s.run(R"(
    local nan, nz, inf = marshal.clone(0/0, -0.0, math.huge)
    assert(nan ~= nan, "NaN")
    assert(nz == 0 and 1/nz == -math.huge, "-0")
    assert(inf == math.huge and select(1, marshal.clone(-math.huge)) == -math.huge, "infinities")
  )"),
            "");
}

TEST(Marshal, LuaFunctionsTravelAsChunksWithoutUpvalues) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    local mul = function(a, b) return a * b end
    local g = marshal.decode(marshal.encode(mul))
    assert(type(g) == "function" and g ~= mul and g(6, 7) == 42, "function round trip")
    local x, y = 1, 2
    local up = function() return x, y end
    local u = marshal.clone(up)
    local ux, uy = u()
    assert(ux == nil and uy == nil, "upvalues are not kept")
    -- the same function twice: written once, then referenced
    local t = marshal.clone({f = mul, g = mul, [mul] = true})
    assert(t.f == t.g and t[t.f] == true and t.f(2, 3) == 6, "shared function")
    local f1, f2 = marshal.decode(marshal.encode(mul, mul))
    assert(f1 == f2)
  )"),
            "");
  // A function's bytes: type 6, sub-tag 2, length, then its dump.
  std::string enc = s.str("return marshal.encode(function() end)");
  ASSERT_GT(enc.size(), 11u + 18u);
  EXPECT_EQ(enc.substr(0, 11), run(1, std::string("\x06\x02", 2) + u32(uint32_t(enc.size() - 11))));
  EXPECT_EQ(enc.substr(11, 4), "\x1bLua");  // lua_dump's signature
}

TEST(Marshal, MultiValueRunsKeepOrderAndNils) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    local e = marshal.encode(1, nil, "x", {}, nil)
    assert(e:byte(2) == 5, "count")
    local n = select("#", marshal.decode(e))
    assert(n == 5, "five values, got " .. n)
    local a, b, c, d, z = marshal.decode(e)
    assert(a == 1 and b == nil and c == "x" and type(d) == "table" and z == nil)
    assert(select("#", marshal.clone(nil, nil)) == 2)
  )"),
            "");
}

TEST(Marshal, ArgumentsOfTheMarshalFunctions) {
  LuaState s;
  std::string err = s.run("marshal.clone()");
  EXPECT_NE(err.find("bad argument #1 to 'clone'"), std::string::npos) << err;
  err = s.run("marshal.decode({})");
  EXPECT_NE(err.find("bad argument #1 to 'decode'"), std::string::npos) << err;
  EXPECT_EQ(s.decodeError(""), "bad header");
  EXPECT_EQ(s.decodeError("x"), "bad magic");
  // A Lua caller gives the position prefix.
  err = s.run("marshal.decode('x')");
  EXPECT_TRUE(endsWith(err, ":1: bad magic")) << err;
}

// ---- the C interface -----------------------------------------------------------------

TEST(Marshal, BufferGrowsByDoublingAndReadsOnce) {
  LuaState s;
  mar_buffer b;
  mar_buffer_init(s.L, &b);
  EXPECT_EQ(b.size, 128u);
  EXPECT_EQ(b.head, 0u);
  EXPECT_EQ(b.seek, 0u);
  std::string text(1000, 'q');
  EXPECT_EQ(mar_buffer_write(s.L, text.data(), 100, &b), 0);
  EXPECT_EQ(b.size, 128u);
  EXPECT_EQ(mar_buffer_write(s.L, text.data(), 1000, &b), 0);
  EXPECT_EQ(b.size, 2048u);  // 256, 512, 1024 (1024 - 100 <= 1000), 2048
  EXPECT_EQ(b.head, 1100u);
  size_t len = 0;
  EXPECT_EQ(mar_buffer_read(s.L, &b, &len), b.data);
  EXPECT_EQ(len, 1100u);
  EXPECT_EQ(mar_buffer_read(s.L, &b, &len), nullptr);
  EXPECT_EQ(len, 0u);
  mar_buffer_free(s.L, &b);
  EXPECT_EQ(b.data, nullptr);
}

TEST(Marshal, FailedGrowthKeepsTheOldBlock) {
  LuaState s;
  lua_pushcfunction(s.L, [](lua_State* L) {
    auto* b = static_cast<mar_buffer*>(lua_touserdata(L, 1));
    mar_buffer_write(L, "x", 1, b);
    return 0;
  });
  mar_buffer b;
  mar_buffer_init(s.L, &b);
  char* block = b.data;
  // Doubling would pass the largest size_t.
  b.size = b.head = SIZE_MAX / 2 + 2;
  lua_pushvalue(s.L, -1);
  lua_pushlightuserdata(s.L, &b);
  ASSERT_NE(lua_pcall(s.L, 1, 0, 0), LUA_OK);
  EXPECT_STREQ(lua_tostring(s.L, -1), "Out of memory!");
  lua_pop(s.L, 1);
  EXPECT_EQ(b.data, block);
#ifndef MAR_UNDER_ASAN
  // realloc itself fails (128 TiB): the old block is kept.
  b.size = b.head = size_t(1) << 46;
  lua_pushvalue(s.L, -1);
  lua_pushlightuserdata(s.L, &b);
  ASSERT_NE(lua_pcall(s.L, 1, 0, 0), LUA_OK);
  EXPECT_STREQ(lua_tostring(s.L, -1), "Out of memory!");
  EXPECT_EQ(b.data, block);
  EXPECT_EQ(b.size, size_t(1) << 46);
#endif
  mar_buffer_free(s.L, &b);
}

TEST(Marshal, SerialiseIndicesAndTheOneItemVariant) {
  LuaState s;
  lua_settop(s.L, 0);
  lua_pushinteger(s.L, 1);
  lua_pushinteger(s.L, 2);
  lua_pushinteger(s.L, 3);
  {
    MarBuffer b(s.L);
    EXPECT_EQ(lua_serialize(s.L, -2, b.get()), 0);
    EXPECT_EQ(std::string(b.data(), b.length()), run(2, num(2) + num(3)));
    EXPECT_EQ(lua_gettop(s.L), 3);
    // appended, not reset
    EXPECT_EQ(lua_serializeOneItem(s.L, 1, b.get()), 0);
    EXPECT_EQ(std::string(b.data(), b.length()), run(2, num(2) + num(3)) + run(1, num(1)));
  }
  {
    MarBuffer b(s.L);
    EXPECT_EQ(lua_serialize(s.L, 4, b.get()), -2);
    EXPECT_EQ(lua_serializeOneItem(s.L, -4, b.get()), -2);
    EXPECT_EQ(b.length(), 0u);
  }
}

TEST(Marshal, DeserializeCutsTheStackAndAppendDoesNot) {
  LuaState s;
  lua_settop(s.L, 0);
  lua_pushinteger(s.L, 1);
  lua_pushinteger(s.L, 2);
  lua_pushinteger(s.L, 3);
  MarBuffer b(s.L);
  lua_pushstring(s.L, "v");
  lua_pushboolean(s.L, 1);
  lua_serialize(s.L, -2, b.get());
  lua_pop(s.L, 2);

  mar_buffer view = *b.get();
  view.size = view.head;  // lua_deserialize reads size bytes
  EXPECT_EQ(lua_deserialize(s.L, &view), 2);
  ASSERT_EQ(lua_gettop(s.L), 3);
  EXPECT_EQ(lua_tointeger(s.L, 1), 1);
  EXPECT_STREQ(lua_tostring(s.L, 2), "v");
  EXPECT_TRUE(lua_toboolean(s.L, 3));

  EXPECT_EQ(mar_decode_append(s.L, b.data(), b.length()), 2);
  EXPECT_EQ(lua_gettop(s.L), 5);
  EXPECT_STREQ(lua_tostring(s.L, 4), "v");

  lua_settop(s.L, 0);
  EXPECT_EQ(lua_deserialize(s.L, &view), 2);
  EXPECT_EQ(lua_gettop(s.L), 3);
  EXPECT_TRUE(lua_isnil(s.L, 1));
}

TEST(Marshal, OwningBufferFreesOnAFailedEncode) {
  // Many failed encodes of a large value: a leak would show in the heap.
  LuaState s;
  ASSERT_EQ(s.run("big = string.rep('x', 1048576)"), "");
#if !defined(MAR_UNDER_ASAN)
  struct mallinfo2 before = mallinfo2();
#endif
  for (int i = 0; i < 300; i++) {
    ASSERT_TRUE(endsWith(s.run("marshal.encode(big, {coroutine.create(print)})"), "invalid value type (thread)"));
    ASSERT_TRUE(endsWith(s.run("marshal.clone(big, {coroutine.create(print)})"), "invalid value type (thread)"));
  }
#if !defined(MAR_UNDER_ASAN)
  struct mallinfo2 after = mallinfo2();
  size_t used0 = before.uordblks + before.hblkhd, used1 = after.uordblks + after.hblkhd;
  EXPECT_LT(used1, used0 + (64u << 20)) << "600 failed encodes of 1 MiB kept their buffers";
#endif
  // MarBuffer: moves hand the block over, release gives it away.
  MarBuffer a(s.L);
  mar_buffer_write(s.L, "abc", 3, a.get());
  const char* block = a.data();
  MarBuffer b(std::move(a));
  EXPECT_EQ(a.data(), nullptr);
  EXPECT_EQ(b.data(), block);
  EXPECT_EQ(b.length(), 3u);
  mar_buffer raw = b.release();
  EXPECT_EQ(b.data(), nullptr);
  EXPECT_EQ(raw.data, block);
  mar_buffer_free(s.L, &raw);
}

// ---- the reader's errors --------------------------------------------------------------

TEST(Marshal, EveryDecoderErrorText) {
  LuaState s;
  EXPECT_EQ(s.decodeError(""), "bad header");
  EXPECT_EQ(s.decodeError("\x7F"), "bad magic");
  EXPECT_EQ(s.decodeError("\x8E"), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError("\x8E\x01\x00"), "bad code (mar_incr_ptr)");
  // a run of count 3 holding only two values
  EXPECT_EQ(s.decodeError(run(3, num(1) + num(2))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(3, num(1) + num(2) + num(3))), "");
  EXPECT_EQ(s.decodeError(run(1, bytes({2}))), "bad code");
  EXPECT_EQ(s.decodeError(run(1, bytes({9}))), "bad code");
  EXPECT_EQ(s.decodeError(run(1, bytes({0xFF}))), "bad code");
  EXPECT_EQ(s.decodeError(run(1, bytes({5, 4}))), "bad encoded data");
  EXPECT_EQ(s.decodeError(run(1, bytes({5, 0}) + u32(0))), "bad encoded data");
  // fields passing the end of their region
  EXPECT_EQ(s.decodeError(run(1, bytes({1}))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, num(1).substr(0, 8))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, bytes({4}) + u32(5) + "abcd")), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, bytes({4, 1, 0}))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, bytes({5}))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, bytes({5, 1, 1, 0}))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, bytes({5, 2}) + u32(10) + num(1))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, bytes({6}))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, bytes({6, 2}) + u32(100) + "return")), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1, bytes({7}))), "bad code (mar_incr_ptr)");
  // a body's last value passing the end of the body (not of the run)
  EXPECT_EQ(s.decodeError(run(1, bytes({5, 2}) + u32(9) + num(1) + num(2))), "bad code (mar_incr_ptr)");
  // a key without its value
  EXPECT_EQ(s.decodeError(run(1, tbl(num(1)))), "bad code (mar_incr_ptr)");
}

TEST(Marshal, EveryTruncationOfValidRunsRaisesAndNeverReadsOutside) {
  LuaState s;
  std::string full = s.str(R"(
    local shared = {1, "two", 3.5, false}
    local t = {shared = shared, again = shared, f = function(a) return a end, s = "x\0y"}
    t.t = t
    return marshal.encode(t, "tail", 7, nil, true, {})
  )");
  ASSERT_GT(full.size(), 50u);
  ASSERT_EQ(s.decodeError(full), "");
  for (size_t n = 0; n < full.size(); n++) {
    // A copy exactly n bytes long, so that a read past it is seen by the sanitizer.
    std::string cut = full.substr(0, n);
    std::string err = s.decodeError(cut);
    EXPECT_TRUE(err == "bad header" || err == "bad code (mar_incr_ptr)") << n << ": " << err;
  }
}

TEST(Marshal, UnknownReferencesAreNil) {
  LuaState s;
  s.setBlob(run(2, tbl("") + ref(5, 7)));
  EXPECT_EQ(s.run("local a, b = marshal.decode(blob); assert(type(a) == 'table' and b == nil)"), "");
  s.setBlob(run(1, ref(6, 0)));
  EXPECT_EQ(s.run("assert(marshal.decode(blob) == nil)"), "");
  // types 7 and 8: a reference, a constructor or nil
  s.setBlob(run(4, tbl("") + ref(7, 1) + bytes({7, 9}) + bytes({8})));
  EXPECT_EQ(s.run("local a, b, c, d = marshal.decode(blob); assert(a == b and c == nil and d == nil)"), "");
}

// Only numbers from 1 up name a value; anything else is nil, as a value and
// as a key, for every type that can carry a reference.
TEST(Marshal, ReferencesBelowOneAreNil) {
  LuaState s;
  const uint32_t refs[] = {0, 0x80000000u, 0xFFFFFFFFu, 0xC0000000u};
  const unsigned char types[] = {5, 6, 7};
  for (uint32_t n : refs) {
    for (unsigned char type : types) {
      SCOPED_TRACE(testing::Message() << "type " << int(type) << " reference " << n);
      // a table numbered 1 comes first, so that only the number decides
      s.setBlob(run(3, tbl("") + ref(type, n) + tbl(ref(type, n) + num(1) + num(2) + ref(type, n))));
      EXPECT_EQ(s.run("local a, b, c = marshal.decode(blob)\n"
                      "assert(type(a) == 'table' and b == nil and next(c) == nil)"),
                "");
    }
  }
}

// A table's pairs may be held back until its body ends: the table must
// still be the one object its body refers to, and a repeated key keep its
// last value, whenever the table comes into being.
TEST(Marshal, TablesReferredToWhileTheirBodyIsReadAndRepeatedKeys) {
  struct Case {
    const char* what;
    std::string value;
    const char* check;  // on the decoded value v
  };
  const std::string k = str("k"), me = str("me");
  std::string smallRepeated;
  for (int i = 1; i <= 5; i++) smallRepeated += bytes({1, 1}) + num(i);
  const Case cases[] = {
      {"itself as its first key", tbl(ref(5, 1) + str("v")), "v[v] == 'v'"},
      {"itself as its last value", tbl(k + num(1) + me + ref(5, 1)), "v.me == v and v.k == 1"},
      {"the outermost table from two levels down",
       tbl(str("c") + tbl(str("g") + tbl(str("up") + ref(5, 1)))), "v.c.g.up == v"},
      {"the parent from a child, the child from a later pair",
       tbl(str("c") + tbl(str("up") + ref(5, 1)) + str("again") + ref(5, 2)), "v.c.up == v and v.again == v.c"},
      {"a number not given yet", tbl(k + ref(5, 2) + str("n") + num(1)), "v.k == nil and v.n == 1"},
      {"a repeated key", tbl(k + num(1) + k + num(2)), "v.k == 2"},
      {"a repeated key around a reference to the table", tbl(k + num(1) + me + ref(5, 1) + k + num(3)),
       "v.k == 3 and v.me == v"},
      {"a repeated small key", tbl(smallRepeated), "v[true] == 5 and next(v, next(v)) == nil"},
      {"array keys in and out of order", tbl(num(2) + str("b") + num(1) + str("a") + num(3) + str("c") + num(1) + str("z")),
       "#v == 3 and v[1] == 'z' and v[2] == 'b' and v[3] == 'c'"},
      {"a constructor's table", ctor(5, num(1) + chunk("return {made = true}") + k + num(1)), "v.made == true"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LuaState s;
    s.setBlob(run(1, c.value));
    EXPECT_EQ(s.run(std::string("local v = marshal.decode(blob); assert(") + c.check + ")"), "");
  }
}

// encode and clone lend their buffer to nobody else while they run: a
// finalizer that encodes in the middle of one gets a buffer of its own.
TEST(Marshal, FinalizersEncodingDuringAnEncodeOrAClone) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    collectgarbage("setpause", 0); collectgarbage("setstepmul", 1000000)
    local inner = {}
    local function arm()
      setmetatable({}, {__gc = function()
        local n = #inner + 1
        inner[n] = marshal.decode(marshal.encode({n = n, s = string.rep("y", 300 + n)}))
        if n < 200 then arm() end
      end})
    end
    arm()
    for round = 1, 20 do
      local big = {}
      for j = 1, 40 do big[j] = {s = string.rep("x", 100) .. j, round = round} end
      local d = marshal.decode(marshal.encode(big))
      local c = marshal.clone(big)
      for j = 1, 40 do
        assert(d[j].s == string.rep("x", 100) .. j and d[j].round == round, "encoded")
        assert(c[j].s == big[j].s and c[j].round == round, "cloned")
      end
    end
    collectgarbage("setpause", 200); collectgarbage("setstepmul", 200)
    assert(#inner > 10, #inner)
    for n, v in ipairs(inner) do assert(v.n == n and v.s == string.rep("y", 300 + n), n) end
  )"),
            "");
}

TEST(Marshal, ConstructorTablesCallTheirFirstEntry) {
  LuaState s;
  // {[1] = function: return {made = true}} -> the table it returns, numbered
  // after its contents (the function is 1, the result 2).
  std::string body = num(1) + chunk("return {made = true}");
  s.setBlob(run(3, ctor(5, body) + ref(5, 2) + ref(6, 1)));
  EXPECT_EQ(s.run("local a, b, f = marshal.decode(blob)\n"
                  "assert(a.made == true and a == b and type(f) == 'function')"),
            "");
  s.setBlob(run(1, ctor(7, num(1) + chunk("return 42"))));
  EXPECT_EQ(s.run("assert(marshal.decode(blob) == 42)"), "");
  // errors of the call propagate
  s.setBlob(run(1, ctor(5, num(1) + chunk("error('ctor failed', 0)"))));
  EXPECT_EQ(s.run("marshal.decode(blob)"), "ctor failed");
  s.setBlob(run(1, ctor(5, "")));
  EXPECT_NE(s.run("marshal.decode(blob)").find("attempt to call"), std::string::npos);
}

TEST(Marshal, ChunksThatFailToLoadGiveTheirMessage) {
  LuaState s;
  s.setBlob(run(1, chunk("return +")));
  EXPECT_EQ(s.run("local m = marshal.decode(blob); assert(type(m) == 'string' and m:find('^marshal:'), m)"), "");

  std::string dump = dumpEmptyFunction(s.L);
  ASSERT_GT(dump.size(), 40u);
  s.setBlob(run(1, chunk(dump)));
  EXPECT_EQ(s.run("assert(type(marshal.decode(blob)) == 'function')"), "");

  auto decodedString = [&](const std::string& c) {
    s.setBlob(run(1, chunk(c)));
    std::string err = s.run("return (marshal.decode(blob))");
    EXPECT_EQ(err, "");
    const char* m = lua_tostring(s.L, -1);
    return std::string(m ? m : "(not a string)");
  };
  // a code count far beyond the chunk: refused before lua_load allocates
  std::string big = dump;
  uint32_t huge = 0x7FFFFFFF;
  std::memcpy(&big[29], &huge, 4);
  EXPECT_EQ(decodedString(big), "marshal: truncated precompiled chunk");
  std::string negative = dump;
  uint32_t minus = 0xFFFFFFFF;
  std::memcpy(&negative[29], &minus, 4);
  EXPECT_EQ(decodedString(negative), "marshal: corrupted precompiled chunk");
  // more upvalue names than upvalues: lundump would write past its array
  std::string names = dump;
  uint32_t five = 5;
  std::memcpy(&names[names.size() - 4], &five, 4);
  names += std::string(8, '\0');
  EXPECT_EQ(decodedString(names), "marshal: corrupted precompiled chunk");
  // an empty string constant: lundump would store a null string
  {
    ASSERT_EQ(luaL_dostring(s.L, "return function() return 's' end"), LUA_OK);
    MarBuffer b(s.L);
    lua_dump(s.L, [](lua_State* L, const void* p, size_t sz, void* ud) {
      return mar_buffer_write(L, static_cast<const char*>(p), sz, static_cast<mar_buffer*>(ud));
    }, b.get());
    lua_pop(s.L, 1);
    std::string c(b.data(), b.length());
    uint32_t ncode;
    std::memcpy(&ncode, &c[29], 4);
    size_t at = 29 + 4 + 4 * size_t(ncode);  // the constant count
    uint32_t nk;
    std::memcpy(&nk, &c[at], 4);
    ASSERT_EQ(nk, 1u);
    ASSERT_EQ(c[at + 4], LUA_TSTRING);
    size_t size;
    std::memcpy(&size, &c[at + 5], sizeof size);
    ASSERT_EQ(size, 2u);  // "s" and its zero
    size = 0;
    std::memcpy(&c[at + 5], &size, sizeof size);
    EXPECT_EQ(decodedString(c), "marshal: corrupted precompiled chunk");
  }
  // every truncation gives a message, never a crash
  for (size_t n = 1; n < dump.size(); n++) {
    std::string m = decodedString(dump.substr(0, n));
    EXPECT_NE(m.find("precompiled chunk"), std::string::npos) << n << ": " << m;
  }
}

// ---- stack and nesting -------------------------------------------------------------------

TEST(Marshal, NestingLimitWhenWriting) {
  LuaState s;
  EXPECT_EQ(s.run(R"(
    local t = {}
    for i = 2, 200 do t = {t} end
    local c = marshal.clone(t)
    local depth = 0
    while c do depth = depth + 1; c = c[1] end
    assert(depth == 200, depth)
    deep = {t}
  )"),
            "");
  EXPECT_TRUE(endsWith(s.run("marshal.encode(deep)"), MAR_NESTING_ERROR));
  // as a key too
  EXPECT_TRUE(endsWith(s.run("marshal.encode({[deep] = 1})"), MAR_NESTING_ERROR));
  // the 200-level table gives the same bytes as the crafted run
  EXPECT_EQ(s.str("return marshal.encode(deep[1])"), nested(200));
  // far deeper: an error, not a crash
  EXPECT_TRUE(endsWith(s.run("local t = {}; for i = 1, 100000 do t = {t} end; marshal.encode(t)"), MAR_NESTING_ERROR));
}

TEST(Marshal, NestingLimitWhenReading) {
  LuaState s;
  EXPECT_EQ(s.decodeError(nested(200)), "");
  EXPECT_EQ(s.decodeError(nested(201)), MAR_NESTING_ERROR);
  EXPECT_EQ(s.decodeError(nested(5000)), MAR_NESTING_ERROR);
  // a kilobyte of nested table headers whose lengths all claim the rest
  std::string crafted = run(1, "");
  while (crafted.size() < 1024) {
    crafted += bytes({5, 2});
    crafted += u32(0);
  }
  for (size_t at = 5; at + 6 <= crafted.size(); at += 6) {
    uint32_t rest = uint32_t(crafted.size() - at - 6);
    std::memcpy(&crafted[at + 2], &rest, 4);
  }
  std::string err = s.decodeError(crafted);
  EXPECT_TRUE(err == "bad code (mar_incr_ptr)" || err == MAR_NESTING_ERROR) << err;
  // constructor tables count as levels too
  std::string v = tbl("");
  for (int i = 0; i < 300; i++) v = ctor(5, num(2) + v);
  EXPECT_EQ(s.decodeError(run(1, v)), MAR_NESTING_ERROR);
}

// A table is pre-sized from its body before the body is decoded: crafted
// bodies of pairs the table cannot keep (nil pairs, a small key repeated)
// must not make an empty or one-entry table hold many times the run's size.
TEST(Marshal, PreSizeFollowsWhatTheBodyCanKeep) {
  struct Case {
    const char* what;
    std::string pair;  // repeated to fill the body
    int entries;       // what the decoded table holds
    size_t maxBytes;   // what it may hold in memory
  };
  constexpr size_t kBody = 2u << 20;
  const Case cases[] = {
      {"nil pairs", bytes({0, 0}), 0, 64u << 10},
      {"nil values", num(0.5) + bytes({0}), 0, 64u << 10},
      {"thread keys", bytes({8, 1, 1}), 0, 64u << 10},
      {"userdata without constructor", bytes({1, 1, 7, 0}), 0, 64u << 10},
      {"references below 1", bytes({1, 1}) + ref(5, 0x80000000u), 0, 64u << 10},
      {"one boolean key", bytes({1, 1, 1, 1}), 1, 64u << 10},
      {"the empty string key", str("") + bytes({1, 1}), 1, 64u << 10},
      // 8 bytes can hold a distinct key: bounded like ordinary data
      {"one short string key", str("k") + bytes({1, 1}), 1, 12 * kBody},
      {"distinct number keys", "", 0, 12 * kBody},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LuaState s;
    std::string body;
    body.reserve(kBody + 16);
    int entries = c.entries;
    if (c.pair.empty()) {
      for (int i = 0; body.size() < kBody; i++) body += num(0.5 + i) + bytes({1, 1});
      entries = int(body.size() / 11);
    } else {
      while (body.size() < kBody) body += c.pair;
    }
    s.setBlob(run(1, tbl(body)));
    lua_gc(s.L, LUA_GCCOLLECT, 0);
    size_t before = size_t(lua_gc(s.L, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(s.L, LUA_GCCOUNTB, 0));
    ASSERT_EQ(s.run("kept = marshal.decode(blob)"), "");
    lua_gc(s.L, LUA_GCCOLLECT, 0);
    size_t after = size_t(lua_gc(s.L, LUA_GCCOUNT, 0)) * 1024 + size_t(lua_gc(s.L, LUA_GCCOUNTB, 0));
    EXPECT_LE(after - before, c.maxBytes) << "for a body of " << body.size() << " bytes";
    ASSERT_EQ(s.run("local n = 0; for _ in pairs(kept) do n = n + 1 end; return n"), "");
    EXPECT_EQ(lua_tointeger(s.L, -1), entries);
  }
}

TEST(Marshal, ManyValuesAndACraftedCount) {
  LuaState s;
  // a kilobyte of values: each one checked against the stack
  s.setBlob(run(1024, std::string(1024, '\0')));
  EXPECT_EQ(s.run("assert(select('#', marshal.decode(blob)) == 1024)"), "");
  std::string bools;
  for (int i = 0; i < 5000; i++) bools += bytes({1, i & 1});
  s.setBlob(run(5000, bools));
  EXPECT_EQ(s.run("local t = {marshal.decode(blob)}; assert(#t == 5000 and t[2] == true and t[1] == false)"), "");
  // a count larger than the bytes left is refused before anything is pushed
  EXPECT_EQ(s.decodeError(run(0xFFFFFFFF, bytes({0}))), "bad code (mar_incr_ptr)");
  EXPECT_EQ(s.decodeError(run(1025, std::string(1024, '\0'))), "bad code (mar_incr_ptr)");
  // more values than a Lua stack holds: an error, not a crash
  std::string err = s.decodeError(run(1200000, std::string(1200000, '\0')));
  EXPECT_NE(err.find("stack overflow"), std::string::npos) << err;
}

TEST(Marshal, EncodeTablesTheWholeStackDeep) {
  // The encoder checks the stack for every value, also when called with
  // the stack nearly full.
  LuaState s;
  EXPECT_EQ(s.run(R"(
    local t = {}
    for i = 2, 190 do t = {t, {x = {y = {}}}} end
    local function f(n, ...)
      if n == 0 then return marshal.encode(t) end
      return f(n - 1, n, ...)
    end
    local e = f(150)
    assert(#e > 1000)
    local c = marshal.decode(e)
    assert(c[1][1][2].x.y)
  )"),
            "");
}

// ---- mutations --------------------------------------------------------------------------

namespace {
int callHookRefuses(lua_State* L) { return luaL_error(L, "call refused"); }
void refuseCalls(lua_State* L, lua_Debug*) { callHookRefuses(L); }

int decodeBlobNoCalls(lua_State* L) {
  size_t len;
  const char* s = lua_tolstring(L, 1, &len);
  // Mutated runs may carry mutated bytecode: nothing decoded is run.
  lua_sethook(L, refuseCalls, LUA_MASKCALL, 0);
  return mar_decode_append(L, s, len);
}
}  // namespace

TEST(Marshal, MutatedRunsDecodeOrRaiseAKnownError) {
  LuaState s;
  std::string seed = s.str(R"(
    local shared = {1, 2, {deep = {er = "x"}}}
    local t = {shared, shared, name = "mod", n = 1.25, f = function(a, b) local c = {a, b} return c end}
    t.self = t
    return marshal.encode(t, "s", false)
  )");
  std::string seed2 = run(2, ctor(5, num(1) + chunk("return {}")) + ref(5, 2));
  const char* known[] = {"bad header", "bad magic", "bad code", "bad encoded data", "bad code (mar_incr_ptr)",
                         MAR_NESTING_ERROR, "table index is NaN", "call refused", "attempt to call",
                         "stack overflow"};
  std::mt19937 rng(20241212);
  for (int i = 0; i < 20000; i++) {
    std::string m = (i & 1) ? seed : seed2;
    int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; e++) {
      size_t at = rng() % m.size();
      switch (rng() % 4) {
        case 0: m[at] = char(rng()); break;
        case 1: m[at] = char(m[at] ^ (1 << (rng() % 8))); break;
        case 2: m.erase(at, 1 + rng() % 4); break;
        default: m.insert(at, 1, char(rng() % 10)); break;
      }
      if (m.empty()) m = "\x8E";
    }
    lua_settop(s.L, 0);
    lua_pushcfunction(s.L, decodeBlobNoCalls);
    lua_pushlstring(s.L, m.data(), m.size());
    if (lua_pcall(s.L, 1, 0, 0) != LUA_OK) {
      std::string err = lua_tostring(s.L, -1) ? lua_tostring(s.L, -1) : "";
      bool ok = false;
      for (const char* k : known) ok = ok || err.find(k) != std::string::npos;
      EXPECT_TRUE(ok) << "mutation " << i << ": " << err;
    }
    lua_sethook(s.L, nullptr, 0, 0);
  }
}

// ---- copies between states without the byte format --------------------------------------

namespace {

lua_State* targetOf(lua_State* A) { return static_cast<lua_State*>(lua_touserdata(A, lua_upvalueindex(1))); }

// copy(v [, unpack]) in the source state: deep_copy to the target state,
// whose globals `got` (the values pushed, as a list) and `gotn` (their count)
// then hold the result. Returns the count.
int copyToTarget(lua_State* A) {
  lua_State* B = targetOf(A);
  int unpack = lua_toboolean(A, 2);
  lua_settop(A, 1);
  int top = lua_gettop(B);
  int n = deep_copy(A, 1, B, unpack);
  if (lua_gettop(B) != top + n) return luaL_error(A, "returned %d, pushed %d", n, lua_gettop(B) - top);
  lua_createtable(B, n, 0);
  lua_insert(B, top + 1);
  for (int i = n; i >= 1; i--) lua_rawseti(B, top + 1, i);
  lua_setglobal(B, "got");
  lua_pushinteger(B, n);
  lua_setglobal(B, "gotn");
  lua_pushinteger(A, n);
  return 1;
}

// copyself(v [, unpack]): the copies made in the same state.
int copySelf(lua_State* L) {
  int unpack = lua_toboolean(L, 2);
  lua_settop(L, 1);
  return deep_copy(L, 1, L, unpack);
}

// A source state with `copy` and `copyself`, and its target state.
struct CopyStates {
  LuaState from, to;
  CopyStates() {
    lua_pushlightuserdata(from.L, to.L);
    lua_pushcclosure(from.L, copyToTarget, 1);
    lua_setglobal(from.L, "copy");
    from.setGlobal("copyself", copySelf);
  }
};

}  // namespace

TEST(DeepCopy, CopiesValuesAndTablesIntoAnotherState) {
  CopyStates s;
  ASSERT_EQ(s.from.run(R"(
    local shared = {1}
    local v = {10, "two", x = {y = {z = true}}, [2.5] = false, s = "a\0b", [{k = 1}] = "table key",
               p = shared, q = shared, n = -0.0}
    assert(copy(v) == 1)
  )"), "");
  EXPECT_EQ(s.to.run(R"(
    local c = got[1]
    assert(gotn == 1 and type(c) == "table")
    assert(c[1] == 10 and c[2] == "two" and c.x.y.z == true and c[2.5] == false)
    assert(c.s == "a\0b" and #c.s == 3 and 1 / c.n == -math.huge)
    local tk
    for k, v in pairs(c) do if type(k) == "table" then tk = k; assert(v == "table key") end end
    assert(tk and tk.k == 1, "table key copied")
    assert(c.p ~= c.q and c.p[1] == 1 and c.q[1] == 1, "a shared table is copied once per occurrence")
  )"), "");
  for (const char* scalar : {"nil", "true", "3.5", "'text'"}) {
    SCOPED_TRACE(scalar);
    ASSERT_EQ(s.from.run(std::string("assert(copy(") + scalar + ") == 1)"), "");
    EXPECT_EQ(s.to.run(std::string("assert(gotn == 1 and got[1] == ") + scalar + ")"), "");
  }
  // a light userdata keeps its address
  lua_settop(s.from.L, 0);
  lua_pushlightuserdata(s.from.L, &s);
  EXPECT_EQ(deep_copy(s.from.L, -1, s.to.L, 0), 1);
  EXPECT_EQ(lua_touserdata(s.to.L, -1), &s);
  EXPECT_EQ(lua_gettop(s.from.L), 1);
}

TEST(DeepCopy, UnpackCopiesTheEntriesOneToTheLength) {
  CopyStates s;
  ASSERT_EQ(s.from.run("assert(copy({10, 'b', {c = 1}, x = 'not an entry'}, true) == 3)"), "");
  EXPECT_EQ(s.to.run("assert(gotn == 3 and got[1] == 10 and got[2] == 'b' and got[3].c == 1)"), "");
  ASSERT_EQ(s.from.run("assert(copy({}, true) == 0)"), "");
  EXPECT_EQ(s.to.run("assert(gotn == 0)"), "");
  // the raw length and entries: no metamethod runs
  ASSERT_EQ(s.from.run("assert(copy(setmetatable({7}, {__len = error, __index = error}), true) == 1)"), "");
  EXPECT_EQ(s.to.run("assert(gotn == 1 and got[1] == 7)"), "");
  EXPECT_EQ(s.from.run("local t = {{1}, 'x'}; local a, b = copyself(t, true); assert(a[1] == 1 and a ~= t[1] and b == 'x')"),
            "");
  std::string err = s.from.run("copy('abc', true)");
  EXPECT_TRUE(endsWith(err, "deep copy: cannot unpack a string value")) << err;
}

TEST(DeepCopy, OtherValuesBecomeTheirDescription) {
  CopyStates s;
  ASSERT_EQ(s.from.run(R"(
    local co = coroutine.create(print)
    local f = function() end
    copy({print, f, co, io.stdout, [print] = 1,
          want = {"Unsupported value: " .. tostring(print), "Unsupported value: " .. tostring(f),
                  "Unsupported value: " .. tostring(co)}})
  )"), "");
  EXPECT_EQ(s.to.run(R"(
    local c = got[1]
    for i = 1, 3 do assert(c[i] == c.want[i], tostring(c[i])) end
    assert(c[4]:match("^Unsupported value: userdata: 0x%x+$"), c[4])
    assert(c[c.want[1]] == 1, "a function key becomes its description")
  )"), "");
}

// At most 9 levels of tables; deeper (and any cycle) raises in the source
// state, and what the copy had pushed on the target is taken off again.
TEST(DeepCopy, NestingLimitAndCycles) {
  CopyStates s;
  ASSERT_EQ(s.from.run(R"(
    function nest(n) local t = {} for i = 2, n do t = {t} end return t end
    assert(copy(nest(9)) == 1)
  )"), "");
  EXPECT_EQ(s.to.run("local t, d = got[1], 0; while t do d = d + 1; t = t[1] end; assert(d == 9, d)"), "");
  lua_settop(s.to.L, 0);
  lua_pushstring(s.to.L, "below");
  const char* raising[] = {"copy(nest(10))", "copy({1, 2, {3, nest(8)}})", "local t = {}; t.t = t; copy(t)",
                           "copy({nest(5), nest(10)}, true)", "copyself(nest(12))"};
  for (const char* code : raising) {
    SCOPED_TRACE(code);
    std::string err = s.from.run(code);
    EXPECT_TRUE(endsWith(err, ":1: Too many levels of recursion in deep copy")) << err;
    ASSERT_EQ(lua_gettop(s.to.L), 1);
    EXPECT_STREQ(lua_tostring(s.to.L, 1), "below");
  }
  EXPECT_EQ(s.from.run("local c = copyself({a = {b = 1}}); assert(c.a.b == 1)"), "");
}

namespace {
// Fills the calling state's stack until two more values no longer fit,
// then copies its argument to the target.
int copyWithFullStack(lua_State* A) {
  lua_settop(A, 1);
  while (lua_checkstack(A, 2)) lua_pushnil(A);
  deep_copy(A, 1, targetOf(A), 0);
  return 0;
}
}  // namespace

TEST(DeepCopy, FullStacksRaiseInTheSourceState) {
  CopyStates s;
  // the target's stack full but for two slots
  lua_State* B = s.to.L;
  lua_settop(B, 0);
  while (lua_checkstack(B, 3)) lua_pushboolean(B, 1);
  int top = lua_gettop(B);
  for (const char* code : {"copy({})", "copy({1, 2, 3}, true)", "copy({{}}, true)"}) {
    SCOPED_TRACE(code);
    std::string err = s.from.run(code);
    EXPECT_TRUE(endsWith(err, ":1: To stack overflow")) << err;
    EXPECT_EQ(lua_gettop(B), top);
  }
  // a scalar still fits
  EXPECT_EQ(s.from.run("assert(copy(1) == 1)"), "");
  lua_settop(B, 0);

  lua_pushlightuserdata(s.from.L, B);
  lua_pushcclosure(s.from.L, copyWithFullStack, 1);
  lua_setglobal(s.from.L, "copyfull");
  // formatting the message needs more than is left: the interpreter's own
  // overflow error may come instead, but an error it is
  std::string err = s.from.run("copyfull({})");
  EXPECT_TRUE(endsWith(err, "stack overflow")) << err;
  EXPECT_EQ(lua_gettop(B), 0);
}

// The source a coroutine, the target a thread of another state, the call
// made by a finalizer.
TEST(DeepCopy, CoroutinesAndFinalizers) {
  CopyStates s;
  lua_State* thread = lua_newthread(s.to.L);
  lua_setglobal(s.to.L, "thread");
  lua_pushlightuserdata(s.from.L, thread);
  lua_pushcclosure(s.from.L, copyToTarget, 1);
  lua_setglobal(s.from.L, "copytothread");
  EXPECT_EQ(s.from.run(R"(
    local co = coroutine.wrap(function(v) coroutine.yield(copytothread(v)); return copy({again = v}) end)
    assert(co({n = 1}) == 1)
    assert(co() == 1)
  )"), "");
  EXPECT_EQ(s.to.run("assert(got[1].again.n == 1)"), "");
  lua_getglobal(s.to.L, "got");  // copytothread set the thread's globals, which are the state's
  lua_pop(s.to.L, 1);
  EXPECT_EQ(s.from.run(R"(
    setmetatable({payload = {"kept"}}, {__gc = copy})
    collectgarbage(); collectgarbage()
  )"), "");
  EXPECT_EQ(s.to.run("assert(gotn == 1 and got[1].payload[1] == 'kept')"), "");
}
