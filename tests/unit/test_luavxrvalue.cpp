// The host's Lua-like value type in both hosts' layouts: sizes, the value
// order, set and get, and what the accessors refuse.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "VXR2/LuaVXRValue.h"

namespace {

// Both sizes are fixed numbers, so adding, removing or reordering members of Table or of the
// variant fails here before the index byte is checked.
TEST(LuaVXRValueLayout, LinuxMirrorHasTheHostsSizesAndIndexByte) {
  EXPECT_EQ(sizeof(luaVXR::Table), 48u);
  EXPECT_EQ(sizeof(luaVXR::Value), 56u);
  // The variant's index byte sits at 48 and counts the alternatives in the host's order.
  const std::vector<std::pair<luaVXR::Value, int>> kinds = {
      {luaVXR::Value(), 0}, {[] { luaVXR::Value v; v.set(true); return v; }(), 1},
      {luaVXR::Value(2.5), 2}, {luaVXR::Value(std::string("x")), 3},
      {[] { luaVXR::Value v; v.set("k", 1.0); return v; }(), 4}};
  for (const auto& k : kinds) {
    // Reading the object through unsigned char is allowed by the aliasing rules, so this
    // inspection of byte 48 is defined whatever the value holds.
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&k.first);
    EXPECT_EQ(raw[48], k.second);
  }
}

TEST(LuaVXRValueLayout, WindowsMirrorHasTheHostsSizesAndTypeByte) {
  EXPECT_EQ(sizeof(luaVXR_Win::Value), 56u);
  // The Windows mirror keeps an explicit type byte at 48: a text gives 3, a keyed set turns it
  // into a table (4), and destructUnion clears it to 0, after which the value reads as nil.
  luaVXR_Win::Value v(std::string("text"));
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&v)[48], 3);
  v.set("k", 1.0);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(&v)[48], 4);
  v.destructUnion();
  EXPECT_EQ(v.type, 0);
  EXPECT_EQ(v.toStringDebug(), "luaVXR::Value = NIL");
}

template <typename V>
class LuaVXRValue : public ::testing::Test {};
using ValueTypes = ::testing::Types<luaVXR::Value, luaVXR_Win::Value>;
// Each TYPED_TEST below runs once per listed type, so both layouts must behave alike in order,
// access, errors and debug text.
TYPED_TEST_SUITE(LuaVXRValue, ValueTypes);

template <typename V>
V boolean(bool b) {
  // Built through set(bool), since set with a string literal makes a text, not a boolean.
  V v;
  v.set(b);
  return v;
}

// The first entry's value inside a table value.
const luaVXR::Value& firstEntry(const luaVXR::Value& v) { return std::get<luaVXR::Table>(v.vari).daten.begin()->second; }
// Both overloads return a reference into the value's own table, which the self-assignment test
// needs.
const luaVXR_Win::Value& firstEntry(const luaVXR_Win::Value& v) { return v.m_table.daten.begin()->second; }

TYPED_TEST(LuaVXRValue, OrderByKindThenWithinKind) {
  using V = TypeParam;
  V nil;
  // Ascending order is nil, false, true, then numbers by value, then texts ("" < "a" < "ab" <
  // "b"), then tables.
  V f = boolean<V>(false), t = boolean<V>(true);
  V zero(0.0), one(1.0);
  V empty(std::string("")), a(std::string("a")), ab(std::string("ab")), b(std::string("b"));
  V t1, t2, t12;
  t1.set("a", 1.0);
  t2.set("a", 2.0);
  // t12 starts as a copy of t1 and gains b, so it sorts after t1 (longer with the same first
  // entry) and before t2 (first value 2 exceeds 1).
  t12 = t1;
  t12.set("b", 1.0);
  // Each value is less than the next.
  const std::vector<const V*> ascending = {&nil, &f, &t, &zero, &one, &empty, &a, &ab, &b, &t1, &t12, &t2};
  for (size_t i = 0; i < ascending.size(); i++) {
    for (size_t j = 0; j < ascending.size(); j++) {
      // Every pair is checked, so equal indices also prove that no value is less than itself.
      EXPECT_EQ(*ascending[i] < *ascending[j], i < j) << i << " < " << j;
    }
  }
  V nil2;
  EXPECT_FALSE(nil < nil2);
  EXPECT_FALSE(nil2 < nil);
}

TYPED_TEST(LuaVXRValue, KeyedSetMakesATableAndKeepsAnExistingEntry) {
  using V = TypeParam;
  V v(std::string("text"));
  v.set("id", 5.0);
  EXPECT_TRUE(v.isTable());
  // Setting an existing key is ignored: id keeps 5, not 7.
  v.set("id", 7.0);
  v.set("name", std::string("bus"));
  V out;
  ASSERT_TRUE(v.get("id", out));
  EXPECT_EQ(out.getDouble(), 5.0);
  ASSERT_TRUE(v.get("name", out));
  EXPECT_EQ(out.getString(), "bus");
  EXPECT_FALSE(v.get("missing", out));
  EXPECT_EQ(out.getString(), "bus") << "a failed get leaves the target";
  V number(3.0);
  EXPECT_FALSE(number.get("id", out)) << "not a table";
}

TYPED_TEST(LuaVXRValue, GettersCopyOnlyTheirOwnKind) {
  using V = TypeParam;
  V number(1.5), text(std::string("t")), yes = boolean<V>(true);
  bool b = false;
  double d = -1;
  std::string s = "unchanged";
  // A getter of the wrong kind returns false and leaves its target as it was; getBool gives false
  // for a number instead of throwing.
  EXPECT_FALSE(number.get(b));
  EXPECT_FALSE(number.get(s));
  EXPECT_TRUE(number.get(d));
  EXPECT_EQ(d, 1.5);
  EXPECT_FALSE(text.get(d));
  EXPECT_EQ(d, 1.5);
  EXPECT_TRUE(text.get(s));
  EXPECT_EQ(s, "t");
  EXPECT_TRUE(yes.get(b));
  EXPECT_TRUE(b);
  EXPECT_TRUE(yes.getBool());
  EXPECT_FALSE(number.getBool()) << "a number is not true";
  EXPECT_TRUE(number.isDouble() && text.isString() && yes.isBool());
}

TYPED_TEST(LuaVXRValue, NumberAndTextAccessorsThrowTheirTexts) {
  using V = TypeParam;
  struct Case {
    V value;
    bool askDouble;
    const char* thrown;
  };
  const std::vector<Case> cases = {
      {V(std::string("x")), true, "Zelvix2 can't get double from luaVXR::Value"},
      {V(), true, "Zelvix2 can't get double from luaVXR::Value"},
      {V(2.0), false, "Zelvix2 can't get string from luaVXR::Value"},
      {boolean<V>(true), false, "Zelvix2 can't get string from luaVXR::Value"},
  };
  for (const auto& c : cases) {
    // getDouble and getString throw a plain const char*, so the catch must take that type; a call
    // that returns reaches ADD_FAILURE.
    try {
      if (c.askDouble)
        c.value.getDouble();
      else
        c.value.getString();
      ADD_FAILURE() << "no exception for " << c.value.toStringDebug();
    } catch (const char* text) {
      EXPECT_STREQ(text, c.thrown);
    }
  }
}

TYPED_TEST(LuaVXRValue, DebugTexts) {
  using V = TypeParam;
  V t;
  t.set("a", 1.0);
  const std::vector<std::pair<V, std::string>> cases = {
      {V(), "luaVXR::Value = NIL"},
      {boolean<V>(true), "luaVXR::Value = true"},
      {boolean<V>(false), "luaVXR::Value = false"},
      {V(1.5), "luaVXR::Value(double) = 1.500000"},
      {V(-0.25), "luaVXR::Value(double) = -0.250000"},
      {V(std::string("bus")), "luaVXR::Value(string) = bus"},
      {t, "luaVXR::Value(Table) = !!!!!!!!!!!! TABLE NOT ALLOWED"},
  };
  // Doubles use six decimals, as %f does; a table prints a fixed refusal instead of its contents.
  for (const auto& c : cases) EXPECT_EQ(c.first.toStringDebug(), c.second);
  // The largest number is written whole, not cut off.
  const std::string big = V(1.7e308).toStringDebug();
  // 1.7e308 in %f has 309 integer digits plus the point and six decimals (7 characters), so this
  // length shows the text is not cut short.
  EXPECT_EQ(big.size(), std::string("luaVXR::Value(double) = ").size() + 309 + 7) << big;
}

TYPED_TEST(LuaVXRValue, CopiesAreDeepAndSettersReplaceTheKind) {
  using V = TypeParam;
  V inner;
  inner.set("x", 1.0);
  V outer = inner;
  outer.set("y", 2.0);
  V probe;
  // A copy gets its own table, so adding y to outer leaves inner without it.
  EXPECT_FALSE(inner.get("y", probe)) << "the copy's table is its own";
  V assigned;
  assigned = outer;
  assigned = assigned;  // self-assignment keeps the value
  EXPECT_TRUE(assigned.get("y", probe));
  // A value assigned from an entry of its own table: the entry goes with
  // the table that is replaced.
  V self;
  self.set("x", 1.0);
  // The source is an entry of the table this assignment replaces, so its value must be taken
  // before the table goes; the long text makes a read of freed storage show up.
  self = firstEntry(self);
  EXPECT_EQ(self.getDouble(), 1.0);
  V nested;
  nested.set("x", std::string("a text long enough to live on the heap"));
  nested = firstEntry(nested);
  EXPECT_EQ(nested.getString(), "a text long enough to live on the heap");
  self.set(std::string("now text"));
  EXPECT_EQ(self.getString(), "now text");
  self.set("a literal");
  EXPECT_TRUE(self.isString()) << "a literal is a text, not a boolean";
  EXPECT_EQ(self.getString(), "a literal");
  self.setNil();
  EXPECT_FALSE(self.isString() || self.isTable() || self.isDouble() || self.isBool());
}

}  // namespace
