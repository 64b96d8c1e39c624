// The host's Lua-like value type in both hosts' layouts: construction, deep
// copies, the value order that keys its tables, and the accessors.
#include "VXR2/LuaVXRValue.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

namespace {

// getDouble and getString throw these pointers, so a caller catches them as const char*.
const char* const kNoDouble = "Zelvix2 can't get double from luaVXR::Value";
const char* const kNoString = "Zelvix2 can't get string from luaVXR::Value";

// The %f format gives six decimals, e.g. 2.5 becomes "luaVXR::Value(double) = 2.500000"; 512 bytes
// also hold the roughly 300 integer digits of the largest doubles.
std::string numberText(double d) {
  char buf[512];
  snprintf(buf, sizeof buf, "%f", d);
  return std::string("luaVXR::Value(double) = ") + buf;
}

// Tables compare their (key, value) pairs in key order, keys first; a table
// that is a prefix of the other is less.
template <typename Map>
bool mapLess(const Map& a, const Map& b) {
  // The two maps are walked side by side, e.g. {a:1} against {a:1, b:2}: the first pair is equal,
  // a runs out first, and a is less.
  auto i = a.begin(), j = b.begin();
  for (; i != a.end() && j != b.end(); ++i, ++j) {
    if (i->first < j->first) return true;
    if (j->first < i->first) return false;
    if (i->second < j->second) return true;
    if (j->second < i->second) return false;
  }
  // Two tables of equal pairs and equal length end both iterators together and compare as not
  // less, so neither is less than the other.
  return i == a.end() && j != b.end();
}

}  // namespace

// ---- luaVXR (Linux host) ---------------------------------------------------------

namespace luaVXR {

#ifndef _WIN32
// The host reads these objects field for field.
static_assert(sizeof(std::string) == 32, "the host's texts are 32 bytes");
// These checks only apply to non-Windows builds, where the variant of a 48-byte table must come to
// the host's 56 bytes.
static_assert(sizeof(Table) == 48, "luaVXR::Table layout");
static_assert(sizeof(Value) == 56, "luaVXR::Value layout");
#endif

Table::Table() = default;
Table::~Table() = default;
Table::Table(const Table& other) = default;
Table& Table::operator=(const Table& other) = default;
bool Table::operator<(const Table& other) const { return mapLess(daten, other.daten); }

// Copying into a temporary makes self-assignment harmless as well, so no identity check is needed
// here.
Value& Value::operator=(const Value& other) {
  // The other value may live inside this one's table: copy it out first.
  ValueVariant copy(other.vari);
  vari = std::move(copy);
  return *this;
}

// Values of different kinds order by variant index alone, so every nil is less than every bool,
// every bool less than every double, and so on; e.g. Value(1.0) < Value("a") because 2 < 3.
bool Value::operator<(const Value& other) const {
  const size_t a = vari.index(), b = other.vari.index();
  if (a != b) return a < b;
  switch (a) {
    case 1: return std::get<bool>(vari) < std::get<bool>(other.vari);
    case 2: return std::get<double>(vari) < std::get<double>(other.vari);
    case 3: return std::get<std::string>(vari) < std::get<std::string>(other.vari);
    case 4: return std::get<Table>(vari) < std::get<Table>(other.vari);
    default: return false;  // two nils are equal
  }
}

// The key is stored as a text Value, so it only ever collides with another text key, never with a
// number.
void Value::set(std::string k, double v) {
  if (!isTable()) vari = Table{};
  std::get<Table>(vari).daten.emplace(Value(k), Value(v));
}

void Value::set(std::string k, std::string v) {
  if (!isTable()) vari = Table{};
  std::get<Table>(vari).daten.emplace(Value(k), Value(v));
}

bool Value::get(bool& out) const {
  if (!isBool()) return false;
  out = std::get<bool>(vari);
  return true;
}

bool Value::get(double& out) const {
  if (!isDouble()) return false;
  out = std::get<double>(vari);
  return true;
}

bool Value::get(std::string& out) const {
  if (!isString()) return false;
  out = std::get<std::string>(vari);
  return true;
}

// The lookup key is a text Value, so an entry keyed by the number 1 is not found under "1": kinds
// differ, and the index order keeps them apart.
bool Value::get(std::string k, Value& out) const {
  if (!isTable()) return false;
  const auto& daten = std::get<Table>(vari).daten;
  auto it = daten.find(Value(k));
  if (it == daten.end()) return false;
  out = it->second;
  return true;
}

// Unlike getDouble and getString, this never throws: nil and every other kind read as false.
bool Value::getBool() const { return isBool() && std::get<bool>(vari); }

double Value::getDouble() const {
  if (!isDouble()) throw kNoDouble;
  return std::get<double>(vari);
}

std::string Value::getString() const {
  if (!isString()) throw kNoString;
  return std::get<std::string>(vari);
}

std::string Value::toStringDebug() const {
  switch (vari.index()) {
    case 1: return std::get<bool>(vari) ? "luaVXR::Value = true" : "luaVXR::Value = false";
    case 2: return numberText(std::get<double>(vari));
    case 3: return "luaVXR::Value(string) = " + std::get<std::string>(vari);
    case 4: return "luaVXR::Value(Table) = !!!!!!!!!!!! TABLE NOT ALLOWED";
    default: return "luaVXR::Value = NIL";
  }
}

}  // namespace luaVXR

// ---- luaVXR_Win (Windows host) ----------------------------------------------------

namespace luaVXR_Win {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// The type byte follows the union at byte 48, and padding rounds the whole value to 56. The
// warning is silenced because offsetof is used on a type that has constructors.
static_assert(offsetof(Value, type) == 48, "luaVXR_Win::Value layout");
static_assert(sizeof(Value) == 56, "luaVXR_Win::Value layout");
#pragma GCC diagnostic pop

Table::Table() = default;
Table::~Table() = default;
Table::Table(const Table& other) = default;
Table& Table::operator=(const Table& other) = default;
bool Table::operator<(const Table& other) const { return mapLess(daten, other.daten); }

// Zeroing the 32 nil bytes, the union's first member, makes a default value byte for byte the same
// as one that destructUnion leaves.
Value::Value() : m_nil{}, type(kNil) {}

// Starting as nil lets copyFrom assume that the union holds nothing it would have to destroy.
Value::Value(const Value& other) : m_nil{}, type(kNil) { copyFrom(other); }

// A union's string member is never constructed implicitly, so it is built in place here and
// destroyed in destructUnion.
Value::Value(const std::string& s) : type(kString) { new (&m_str) std::string(s); }

Value::Value(double d) : type(kDouble) { m_double = d; }

Value::~Value() { destructUnion(); }

// Without the copy, destructUnion could destroy the very entry that other refers to before
// copyFrom reads it.
Value& Value::operator=(const Value& other) {
  if (this != &other) {
    // The other value may live inside this one's table: copy it out first.
    Value copy(other);
    destructUnion();
    copyFrom(copy);
  }
  return *this;
}

// The caller must have left this value nil; the type byte is written only after the member is
// built, so it never names a member that doesn't exist yet.
void Value::copyFrom(const Value& other) {
  switch (other.type) {
    case kBool: m_bool = other.m_bool; break;
    case kDouble: m_double = other.m_double; break;
    case kString: new (&m_str) std::string(other.m_str); break;
    case kTable: new (&m_table) Table(other.m_table); break;
    default: break;
  }
  type = other.type;
}

// Only text and table need a destructor; bool and double bytes are simply overwritten by the
// zeroing.
void Value::destructUnion() {
  if (type == kString) m_str.~basic_string();
  if (type == kTable) m_table.~Table();
  type = kNil;
  memset(m_nil, 0, sizeof m_nil);
}

// A value that already holds a table keeps its entries; any other kind is discarded first.
Table& Value::makeTable() {
  if (type != kTable) {
    destructUnion();
    new (&m_table) Table();
    type = kTable;
  }
  return m_table;
}

// The Type enumerators equal the Linux variant's indices, so both layouts order values the same
// way.
bool Value::operator<(const Value& other) const {
  if (type != other.type) return type < other.type;
  switch (type) {
    case kBool: return m_bool < other.m_bool;
    case kDouble: return m_double < other.m_double;
    case kString: return m_str < other.m_str;
    case kTable: return m_table < other.m_table;
    default: return false;
  }
}

void Value::setNil() { destructUnion(); }

void Value::set(bool b) {
  destructUnion();
  m_bool = b;
  type = kBool;
}

void Value::set(double d) {
  destructUnion();
  m_double = d;
  type = kDouble;
}

void Value::set(std::string s) {
  destructUnion();
  new (&m_str) std::string(std::move(s));
  type = kString;
}

void Value::set(std::string k, double v) { makeTable().daten.emplace(Value(k), Value(v)); }

void Value::set(std::string k, std::string v) { makeTable().daten.emplace(Value(k), Value(v)); }

bool Value::get(bool& out) const {
  if (type != kBool) return false;
  out = m_bool;
  return true;
}

bool Value::get(double& out) const {
  if (type != kDouble) return false;
  out = m_double;
  return true;
}

bool Value::get(std::string& out) const {
  if (type != kString) return false;
  out = m_str;
  return true;
}

bool Value::get(std::string k, Value& out) const {
  if (type != kTable) return false;
  auto it = m_table.daten.find(Value(k));
  if (it == m_table.daten.end()) return false;
  out = it->second;
  return true;
}

bool Value::getBool() const { return type == kBool && m_bool; }

double Value::getDouble() const {
  if (type != kDouble) throw kNoDouble;
  return m_double;
}

std::string Value::getString() const {
  if (type != kString) throw kNoString;
  return m_str;
}

// A type byte outside 0 to 4, e.g. 7, yields "luaVXR::Value unknown type(7)" and is not treated as
// nil.
std::string Value::toStringDebug() const {
  switch (type) {
    case kNil: return "luaVXR::Value = NIL";
    case kBool: return m_bool ? "luaVXR::Value = true" : "luaVXR::Value = false";
    case kDouble: return numberText(m_double);
    case kString: return "luaVXR::Value(string) = " + m_str;
    case kTable: return "luaVXR::Value(Table) = !!!!!!!!!!!! TABLE NOT ALLOWED";
    default: {
      char buf[64];
      snprintf(buf, sizeof buf, "luaVXR::Value unknown type(%d)", static_cast<int>(type));
      return buf;
    }
  }
}

}  // namespace luaVXR_Win
