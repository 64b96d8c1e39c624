// Mirrors of the host's own Lua-like value type (nil, boolean, number, text
// or a table of such values), which the host passes between its code and its
// game scripts. luaVXR::Value has the Linux host's layout (a standard variant
// of five alternatives), luaVXR_Win::Value the Windows host's (a union and a
// type byte). Both builds compile both.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>

namespace luaVXR {

struct Value;

struct Nil {
  uint8_t m_nil = 0;
};

struct Table {
  Table();
  ~Table();
  Table(const Table& other);
  Table& operator=(const Table& other);
  bool operator<(const Table& other) const;

  std::map<Value, Value> daten;
};

// Alternatives in the host's order: 0 nil, 1 bool, 2 double, 3 string, 4 table.
using ValueVariant = std::variant<Nil, bool, double, std::string, Table>;

struct Value {
  Value() = default;
  Value(const Value& other) = default;
  Value(const std::string& s) : vari(s) {}
  Value(double d) : vari(d) {}
  Value& operator=(const Value& other);
  bool operator<(const Value& other) const;

  void setNil() { vari = Nil{}; }
  void set(bool b) { vari = b; }
  void set(double d) { vari = d; }
  void set(std::string s) { vari = std::move(s); }
  // A text literal is a text, not the boolean its pointer would convert to.
  void set(const char* s) { set(std::string(s ? s : "")); }
  // Makes a non-table value an empty table, then adds the key unless the
  // table has it already (an existing entry keeps its value).
  void set(std::string k, double v);
  void set(std::string k, std::string v);

  bool get(bool& out) const;
  bool get(double& out) const;
  bool get(std::string& out) const;
  bool get(std::string k, Value& out) const;

  bool isBool() const { return vari.index() == 1; }
  bool isDouble() const { return vari.index() == 2; }
  bool isString() const { return vari.index() == 3; }
  bool isTable() const { return vari.index() == 4; }

  bool getBool() const;
  // Throw the text (as a character pointer) when the value is of another kind.
  double getDouble() const;
  std::string getString() const;
  std::string toStringDebug() const;

  ValueVariant vari;
};

}  // namespace luaVXR

namespace luaVXR_Win {

struct Value;

struct Table {
  Table();
  ~Table();
  Table(const Table& other);
  Table& operator=(const Table& other);
  bool operator<(const Table& other) const;

  std::map<Value, Value> daten;
};

struct Value {
  enum Type : uint8_t { kNil = 0, kBool = 1, kDouble = 2, kString = 3, kTable = 4 };

  Value();
  Value(const Value& other);
  Value(const std::string& s);
  Value(double d);
  ~Value();
  Value& operator=(const Value& other);
  bool operator<(const Value& other) const;

  void setNil();
  void set(bool b);
  void set(double d);
  void set(std::string s);
  void set(const char* s) { set(std::string(s ? s : "")); }
  void set(std::string k, double v);
  void set(std::string k, std::string v);

  bool get(bool& out) const;
  bool get(double& out) const;
  bool get(std::string& out) const;
  bool get(std::string k, Value& out) const;

  bool isBool() const { return type == kBool; }
  bool isDouble() const { return type == kDouble; }
  bool isString() const { return type == kString; }
  bool isTable() const { return type == kTable; }

  bool getBool() const;
  double getDouble() const;
  std::string getString() const;
  std::string toStringDebug() const;

  // Destroys the text or table the value holds and leaves it nil.
  void destructUnion();

  union {
    char m_nil[32];
    bool m_bool;
    double m_double;
    std::string m_str;
    Table m_table;
  };
  uint8_t type;

 private:
  void copyFrom(const Value& other);
  Table& makeTable();
};

}  // namespace luaVXR_Win
