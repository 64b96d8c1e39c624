// The value serialisation format: the growable buffer, the
// writer, the reader and the marshal table.
//
// Robustness beyond what the format itself asks:
// - the Lua stack is checked before every value is pushed (once for a run's
//   values, once per table for its pairs), and tables are nested at most
//   MAR_MAX_DEPTH levels in both directions;
// - the reader rejects a value count larger than the bytes left, checks
//   every field against the end of its region before reading it, and checks
//   a precompiled function chunk's counts against the chunk's length before
//   handing it to lua_load (Lua 5.2's undump trusts them: it allocates what
//   a count says and writes upvalue names past their array);
// - a table is pre-sized only for the pairs its body can keep (nil pairs
//   and repeated small keys are not counted), and a reference below 1
//   decodes as nil;
// - values the format cannot carry (C functions, main chunks, userdata) are
//   written as nil, so a pair holding one is dropped as a nil pair is;
// - a table's body is written in place behind a length field patched
//   afterwards, which gives the same bytes as writing each body into a
//   buffer of its own and copying it in, without copying each level again.
#include "lua-marshal/marshal.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "ModuleParts.h"
#include "VXRLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

constexpr unsigned char MAR_MAGIC = 0x8E;
constexpr unsigned char MAR_TREF = 1;  // sub-tag: reference number
constexpr unsigned char MAR_TVAL = 2;  // sub-tag: value written in full
constexpr unsigned char MAR_TUSR = 3;  // sub-tag: constructor table
constexpr size_t MAR_INITIAL_SIZE = 128;
// Stack slots one value, or one pair of a table, may use above the current
// top; checked before each run's values and before each table's pairs.
constexpr int MAR_SLOTS = 6;
constexpr const char* MAR_STACK_MSG = "marshal: values nested too deep for the stack";

[[noreturn]] void raise(lua_State* L, const char* text) {
  luaL_error(L, "%s", text);
  // luaL_error does not return; keep the compiler convinced.
  std::abort();
}

void checkStack(lua_State* L, int slots) { luaL_checkstack(L, slots, MAR_STACK_MSG); }

// ---- buffer ------------------------------------------------------------------------

// Makes room for len more bytes (capacity doubles, as often as needed). A
// failed realloc keeps the old block.
void grow(lua_State* L, mar_buffer* buf, size_t len) {
  size_t newsize = buf->size ? buf->size : MAR_INITIAL_SIZE;
  do {
    if (newsize > SIZE_MAX / 2) raise(L, "Out of memory!");
    newsize *= 2;
  } while (newsize - buf->head <= len);
  char* p = static_cast<char*>(std::realloc(buf->data, newsize));
  if (!p) raise(L, "Out of memory!");
  buf->data = p;
  buf->size = newsize;
}

inline void reserve(lua_State* L, mar_buffer* buf, size_t len) {
  if (buf->size - buf->head < len || !buf->data) grow(L, buf, len);
}

inline void putBytes(lua_State* L, mar_buffer* buf, const void* p, size_t len) {
  reserve(L, buf, len);
  std::memcpy(buf->data + buf->head, p, len);
  buf->head += len;
}

inline void putByte(lua_State* L, mar_buffer* buf, unsigned char b) {
  reserve(L, buf, 1);
  buf->data[buf->head++] = static_cast<char>(b);
}

inline void putU32(lua_State* L, mar_buffer* buf, uint32_t v) { putBytes(L, buf, &v, sizeof v); }

int dumpWriter(lua_State* L, const void* p, size_t sz, void* ud) {
  return mar_buffer_write(L, static_cast<const char*>(p), sz, static_cast<mar_buffer*>(ud));
}

const char* chunkReader(lua_State* L, void* ud, size_t* sz) {
  return mar_buffer_read(L, static_cast<mar_buffer*>(ud), sz);
}

// ---- writer --------------------------------------------------------------------------

// The reference numbers of the tables and functions a run has written, by
// their addresses: an open-addressing table of the module's own, which
// grows without the interpreter's rehash of a table keyed by objects. An
// address names its object for the whole run: nothing the writer calls
// during it runs the collector (lua_next, raw reads, lua_tolstring of a
// string, lua_dump, stack growth), so no object met can be freed and its
// address given to another.
class SeenObjects {
 public:
  SeenObjects() = default;
  SeenObjects(const SeenObjects&) = delete;
  SeenObjects& operator=(const SeenObjects&) = delete;
  ~SeenObjects() { std::free(slots_); }

  // The number of the object at p, 0 when it has none yet.
  int32_t find(const void* p) const {
    if (!slots_) return 0;
    for (size_t i = hash(p) & mask_;; i = (i + 1) & mask_) {
      if (slots_[i].object == p) return slots_[i].number;
      if (!slots_[i].object) return 0;
    }
  }

  // Gives the object at p, which has no number yet, the number n.
  void add(lua_State* L, const void* p, int32_t n) {
    if (2 * (used_ + 1) > capacity()) grow(L);
    size_t i = hash(p) & mask_;
    while (slots_[i].object) i = (i + 1) & mask_;
    slots_[i] = Slot{p, n};
    used_++;
  }

 private:
  struct Slot {
    const void* object;
    int32_t number;
  };
  static constexpr size_t kFirstCapacity = 64;

  size_t capacity() const { return slots_ ? mask_ + 1 : 0; }
  static size_t hash(const void* p) {
    // Objects are at least 16-byte aligned: the low bits carry nothing.
    return size_t((uint64_t(reinterpret_cast<uintptr_t>(p)) >> 4) * 0x9E3779B97F4A7C15ull >> 16);
  }
  void grow(lua_State* L) {
    size_t n = slots_ ? 2 * capacity() : kFirstCapacity;
    if (n > SIZE_MAX / 2 / sizeof(Slot)) raise(L, "Out of memory!");
    Slot* fresh = static_cast<Slot*>(std::calloc(n, sizeof(Slot)));
    if (!fresh) raise(L, "Out of memory!");
    Slot* old = slots_;
    size_t oldCapacity = capacity();
    slots_ = fresh;
    mask_ = n - 1;
    for (size_t j = 0; j < oldCapacity; j++) {
      if (!old[j].object) continue;
      size_t i = hash(old[j].object) & mask_;
      while (slots_[i].object) i = (i + 1) & mask_;
      slots_[i] = old[j];
    }
    std::free(old);
  }

  Slot* slots_ = nullptr;
  size_t mask_ = 0;
  size_t used_ = 0;
};

struct Encoder {
  lua_State* L;
  mar_buffer* buf;
  SeenObjects& seen;
  int counter;  // next reference number

  // Writes a reference when the object at idx has a number; returns whether it did.
  bool writeReference(int idx, unsigned char type) {
    int32_t ref = seen.find(lua_topointer(L, idx));
    if (!ref) return false;
    unsigned char head[2] = {type, MAR_TREF};
    putBytes(L, buf, head, 2);
    putBytes(L, buf, &ref, sizeof ref);
    return true;
  }

  void number(int idx) { seen.add(L, lua_topointer(L, idx), counter++); }

  // Starts a full body: type, sub-tag 2 and a length field patched by endBody.
  size_t beginBody(unsigned char type) {
    unsigned char head[2] = {type, MAR_TVAL};
    putBytes(L, buf, head, 2);
    size_t at = buf->head;
    putU32(L, buf, 0);
    return at;
  }

  void endBody(size_t at) {
    size_t len = buf->head - at - sizeof(uint32_t);
    if (len > UINT32_MAX) raise(L, "buffer too long");
    uint32_t v = static_cast<uint32_t>(len);
    std::memcpy(buf->data + at, &v, sizeof v);
  }

  // The caller has checked MAR_SLOTS free stack slots for this value (a
  // table checks again for its pairs).
  void value(int idx, int depth) {
    int t = lua_type(L, idx);
    switch (t) {
      case LUA_TNIL:
        putByte(L, buf, LUA_TNIL);
        break;
      case LUA_TBOOLEAN: {
        unsigned char b[2] = {LUA_TBOOLEAN, static_cast<unsigned char>(lua_toboolean(L, idx) ? 1 : 0)};
        putBytes(L, buf, b, 2);
        break;
      }
      case LUA_TNUMBER: {
        lua_Number n = lua_tonumber(L, idx);
        reserve(L, buf, 1 + sizeof n);
        buf->data[buf->head] = LUA_TNUMBER;
        std::memcpy(buf->data + buf->head + 1, &n, sizeof n);
        buf->head += 1 + sizeof n;
        break;
      }
      case LUA_TSTRING: {
        size_t len;
        const char* s = lua_tolstring(L, idx, &len);
        if (len > UINT32_MAX) raise(L, "buffer too long");
        uint32_t l32 = static_cast<uint32_t>(len);
        reserve(L, buf, 1 + sizeof l32 + len);
        char* out = buf->data + buf->head;
        out[0] = LUA_TSTRING;
        std::memcpy(out + 1, &l32, sizeof l32);
        std::memcpy(out + 1 + sizeof l32, s, len);
        buf->head += 1 + sizeof l32 + len;
        break;
      }
      case LUA_TTABLE:
        table(idx, depth);
        break;
      case LUA_TFUNCTION:
        function(idx);
        break;
      case LUA_TUSERDATA:
        // The format cannot carry it: nil in its place.
        putByte(L, buf, LUA_TNIL);
        break;
      case LUA_TLIGHTUSERDATA:
      case LUA_TTHREAD:
        putByte(L, buf, static_cast<unsigned char>(t));
        luaL_error(L, "invalid value type (%s)", lua_typename(L, t));
        break;
      default:
        putByte(L, buf, LUA_TNIL);
        break;
    }
  }

  void table(int idx, int depth) {
    if (writeReference(idx, LUA_TTABLE)) return;
    if (depth >= MAR_MAX_DEPTH) raise(L, MAR_NESTING_ERROR);
    number(idx);
    size_t at = beginBody(LUA_TTABLE);
    checkStack(L, MAR_SLOTS);  // key and value of one pair, and what writing them pushes
    lua_pushnil(L);
    while (lua_next(L, idx)) {
      int top = lua_gettop(L);
      value(top - 1, depth + 1);
      value(top, depth + 1);
      lua_pop(L, 1);
    }
    endBody(at);
  }

  void function(int idx) {
    if (writeReference(idx, LUA_TFUNCTION)) return;
    lua_Debug ar;
    lua_pushvalue(L, idx);
    lua_getinfo(L, ">S", &ar);  // pops the copy
    if (!ar.what || ar.what[0] != 'L') {
      // A C function or a main chunk: not carried, nil in its place.
      putByte(L, buf, LUA_TNIL);
      return;
    }
    number(idx);
    size_t at = beginBody(LUA_TFUNCTION);
    lua_pushvalue(L, idx);
    lua_dump(L, dumpWriter, buf);
    lua_pop(L, 1);
    endBody(at);
  }
};

// Writes one run of the values first..last (absolute indices, first <= last
// + 1 for the empty run is never asked for).
void writeRun(lua_State* L, mar_buffer* buf, int first, int last) {
  checkStack(L, MAR_SLOTS);
  SeenObjects seen;
  Encoder e{L, buf, seen, 1};
  putByte(L, buf, MAR_MAGIC);
  putU32(L, buf, static_cast<uint32_t>(last - first + 1));
  for (int i = first; i <= last; i++) e.value(i, 0);
}

// Normalises a serialising function's index; 0 when it names no value.
int serialIndex(lua_State* L, int index) {
  int top = lua_gettop(L);
  if (index < 0 && index > LUA_REGISTRYINDEX) index = top + index + 1;
  if (index < 1 || index > top) return 0;
  return index;
}

// ---- precompiled chunks ------------------------------------------------------------------

// Walks a precompiled chunk the way Lua 5.2.4's lundump.c reads it, checking
// each count against the bytes left, so that lua_load never allocates more
// than the chunk can fill, each function's upvalue-name count against its
// upvalue count (lundump writes names past that array otherwise), and that
// string constants and local names are not empty (lundump would store a
// null string).
// Returns null when the chunk may be loaded, or the reason for refusing it.
class ChunkWalk {
 public:
  ChunkWalk(const unsigned char* p, size_t n) : p_(p), end_(p + n) {}

  const char* check() {
    static const unsigned char header[] = {
        0x1B, 'L', 'u', 'a', 0x52, 0x00, 0x01, sizeof(int), sizeof(size_t), 4, sizeof(lua_Number), 0,
        0x19, 0x93, '\r', '\n', 0x1A, '\n'};
    static_assert(sizeof(int) == 4, "chunk layout assumes 32-bit int");
    // A header other than this interpreter's: lua_load refuses it before
    // it allocates anything.
    if (size_t(end_ - p_) < sizeof header || std::memcmp(p_, header, sizeof header) != 0) return nullptr;
    p_ += sizeof header;
    function(0);
    return why_;
  }

 private:
  bool take(size_t n) {
    if (why_) return false;
    if (size_t(end_ - p_) < n) {
      why_ = "truncated";
      return false;
    }
    p_ += n;
    return true;
  }
  size_t left() const { return size_t(end_ - p_); }
  int readInt() {
    int x = 0;
    if (why_ || left() < sizeof x) {
      take(sizeof x);
      return 0;
    }
    std::memcpy(&x, p_, sizeof x);
    p_ += sizeof x;
    if (x < 0) {
      why_ = "corrupted";
      return 0;
    }
    return x;
  }
  // A count of elements of at least minsize bytes each.
  int readCount(size_t minsize) {
    int n = readInt();
    if (!why_ && size_t(n) > left() / minsize) why_ = "truncated";
    return why_ ? 0 : n;
  }
  // A string: size_t size (its length + 1, or 0 for none), then size bytes.
  // lundump gives a null string for size 0, which it stores unchecked as a
  // string constant (and a local's name): those must not be empty.
  void string(bool required = false) {
    size_t size = 0;
    if (left() < sizeof size) {
      take(sizeof size);
      return;
    }
    std::memcpy(&size, p_, sizeof size);
    p_ += sizeof size;
    if (required && size == 0 && !why_) {
      why_ = "corrupted";
      return;
    }
    take(size);
  }
  void function(int depth) {
    if (why_) return;
    if (depth > MAR_MAX_DEPTH) {
      why_ = "corrupted";
      return;
    }
    readInt();                   // linedefined
    readInt();                   // lastlinedefined
    take(3);                     // numparams, is_vararg, maxstacksize
    take(size_t(readCount(4)) * 4);  // code
    int n = readCount(1);        // constants
    for (int i = 0; i < n && !why_; i++) {
      if (!take(1)) break;
      switch (static_cast<signed char>(p_[-1])) {
        case LUA_TBOOLEAN: take(1); break;
        case LUA_TNUMBER: take(sizeof(lua_Number)); break;
        case LUA_TSTRING: string(true); break;
        default: break;  // nil, and what lundump ignores
      }
    }
    n = readCount(1);  // nested functions
    for (int i = 0; i < n && !why_; i++) function(depth + 1);
    int upvalues = readCount(2);
    take(size_t(upvalues) * 2);
    string();                        // source
    take(size_t(readCount(4)) * 4);  // line info
    n = readCount(sizeof(size_t) + 2 * sizeof(int));  // local variables
    for (int i = 0; i < n && !why_; i++) {
      string(true);
      readInt();
      readInt();
    }
    n = readInt();  // upvalue names
    if (!why_ && n > upvalues) why_ = "corrupted";
    for (int i = 0; i < n && !why_; i++) string();
  }

  const unsigned char* p_;
  const unsigned char* end_;
  const char* why_ = nullptr;
};

// ---- reader --------------------------------------------------------------------------

struct Region {
  const unsigned char* p;
  const unsigned char* end;
};

// What the pre-count of a body makes of one value.
enum class Scanned { Nil, ArrayKey, Other, Malformed };

// Skips one value of a body without decoding it (a nested body is skipped
// by its length). Nil is what certainly decodes as nil: types 0 and 8, a
// userdata with neither a reference nor a constructor, and a reference
// below 1. ArrayKey is a number that would go to the array part.
Scanned scanValue(const unsigned char*& p, const unsigned char* end) {
  auto skipLength = [&p, end]() {
    uint32_t n;
    if (size_t(end - p) < 4) return false;
    std::memcpy(&n, p, 4);
    p += 4;
    if (size_t(end - p) < n) return false;
    p += n;
    return true;
  };
  if (p >= end) return Scanned::Malformed;
  unsigned char t = *p++;
  switch (t) {
    case LUA_TNIL:
    case LUA_TTHREAD:
      return Scanned::Nil;
    case LUA_TBOOLEAN:
      if (p >= end) return Scanned::Malformed;
      p++;
      return Scanned::Other;
    case LUA_TNUMBER: {
      lua_Number d;
      if (size_t(end - p) < sizeof d) return Scanned::Malformed;
      std::memcpy(&d, p, sizeof d);
      p += sizeof d;
      return d >= 1 && d <= INT_MAX / 2 && d == lua_Number(int(d)) ? Scanned::ArrayKey : Scanned::Other;
    }
    case LUA_TSTRING:
      return skipLength() ? Scanned::Other : Scanned::Malformed;
    case LUA_TTABLE:
    case LUA_TFUNCTION:
    case LUA_TUSERDATA: {
      if (p >= end) return Scanned::Malformed;
      unsigned char sub = *p++;
      if (sub == MAR_TREF) {
        int32_t ref;
        if (size_t(end - p) < sizeof ref) return Scanned::Malformed;
        std::memcpy(&ref, p, sizeof ref);
        p += sizeof ref;
        return ref < 1 ? Scanned::Nil : Scanned::Other;
      }
      if (t == LUA_TFUNCTION || sub == MAR_TUSR || (t == LUA_TTABLE && sub == MAR_TVAL))
        return skipLength() ? Scanned::Other : Scanned::Malformed;
      return t == LUA_TUSERDATA ? Scanned::Nil : Scanned::Malformed;  // a table: bad encoded data
    }
    default:
      return Scanned::Malformed;  // bad code
  }
}

// Sizes a table for its body, counting only pairs the table can keep, so
// that crafted bodies cannot make it hold far more than their bytes can fill:
// - a pair whose key or value is certainly nil is dropped by the decoder
//   and not counted;
// - a pair of fewer than 8 bytes can only have the key true, false or "" (any
//   other key takes at least 6 bytes and the smallest value 2), so such
//   pairs count at most 3 together: repeating them adds no entries.
// Numbers that fit the array part count apart from the rest. Nested bodies
// are skipped by their lengths, so this pass costs one step per pair.
// Malformed bytes end the count early; the decoder then raises.
void countPairs(const unsigned char* p, const unsigned char* end, int* narr, int* nrec) {
  constexpr size_t kSmallestDistinctPair = 8;
  constexpr int kSmallKeys = 3;  // true, false, ""
  int arr = 0, rec = 0, small = 0;
  while (p < end && arr < INT_MAX / 2 && rec < INT_MAX / 2) {
    const unsigned char* pair = p;
    Scanned key = scanValue(p, end);
    if (key == Scanned::Malformed) break;
    Scanned value = scanValue(p, end);
    if (value == Scanned::Malformed) break;
    if (key == Scanned::Nil || value == Scanned::Nil) continue;
    if (size_t(p - pair) < kSmallestDistinctPair) {
      if (small == kSmallKeys) continue;
      small++;
    }
    (key == Scanned::ArrayKey ? arr : rec)++;
  }
  *narr = arr;
  *nrec = rec;
}

// Slots the table of numbered values starts with: a run that holds a few
// tables numbers them without growing it, and one that holds only strings
// and numbers makes none.
constexpr int kFirstSeen = 16;

struct Decoder {
  lua_State* L;
  int seen = 0;     // absolute index of the table: reference number -> value
                    // (nil until the first table or function is read)
  int counter = 1;  // next reference number

  void need(const Region& r, size_t n) {
    if (size_t(r.end - r.p) < n) raise(L, "bad code (mar_incr_ptr)");
  }
  unsigned char byte(Region& r) {
    need(r, 1);
    return *r.p++;
  }
  uint32_t u32(Region& r) {
    need(r, 4);
    uint32_t v;
    std::memcpy(&v, r.p, 4);
    r.p += 4;
    return v;
  }
  // A length field and the region of that many bytes after it.
  Region sub(Region& r) {
    uint32_t n = u32(r);
    need(r, n);
    Region s{r.p, r.p + n};
    r.p += n;
    return s;
  }
  // Gives the value at the top the next reference number.
  void number() {
    if (counter == 1) {
      // A run of strings and numbers needs no table at all.
      lua_createtable(L, kFirstSeen, 0);
      lua_replace(L, seen);
    }
    lua_pushvalue(L, -1);
    lua_rawseti(L, seen, counter++);
  }
  // Numbers start at 1: anything below names no value (and INT_MIN would
  // overflow the interpreter's index arithmetic). Returns whether the value
  // pushed is not nil.
  bool reference(Region& r) {
    int32_t ref;
    need(r, 4);
    std::memcpy(&ref, r.p, 4);
    r.p += 4;
    if (ref < 1) {
      lua_pushnil(L);
      return false;
    }
    if (ref >= counter) {
      lua_pushnil(L);
      return false;
    }
    lua_rawgeti(L, seen, ref);
    return !lua_isnil(L, -1);
  }

  // Pushes the next value and returns whether it is not nil (a pair with a
  // nil on either side is dropped), which spares the caller asking the
  // stack. The caller has checked MAR_SLOTS free stack slots for this value
  // (a table body checks again for its pairs).
  bool value(Region& r, int depth) {
    unsigned char t = byte(r);
    switch (t) {
      case LUA_TNIL:
      case LUA_TTHREAD:
        lua_pushnil(L);
        return false;
      case LUA_TBOOLEAN:
        lua_pushboolean(L, byte(r) != 0);
        return true;
      case LUA_TNUMBER: {
        lua_Number n;
        need(r, sizeof n);
        std::memcpy(&n, r.p, sizeof n);
        r.p += sizeof n;
        lua_pushnumber(L, n);
        return true;
      }
      case LUA_TSTRING: {
        Region s = sub(r);
        lua_pushlstring(L, reinterpret_cast<const char*>(s.p), size_t(s.end - s.p));
        return true;
      }
      case LUA_TTABLE:
        switch (byte(r)) {
          case MAR_TREF: return reference(r);
          case MAR_TVAL: {
            Region body = sub(r);
            if (depth >= MAR_MAX_DEPTH) raise(L, MAR_NESTING_ERROR);
            int narr, nrec;
            countPairs(body.p, body.end, &narr, &nrec);
            lua_createtable(L, narr, nrec);
            number();
            tableBody(body, depth + 1);
            return true;
          }
          case MAR_TUSR: return constructor(r, depth);
          default: raise(L, "bad encoded data");
        }
      case LUA_TFUNCTION:
        if (byte(r) == MAR_TREF) return reference(r);
        load(sub(r));
        number();
        return true;
      case LUA_TUSERDATA:
        switch (byte(r)) {
          case MAR_TREF: return reference(r);
          case MAR_TUSR: return constructor(r, depth);
          default: lua_pushnil(L); return false;
        }
      default:  // light userdata and anything above 8
        raise(L, "bad code");
    }
  }

  // Decodes the pairs of a body into the table at the top, which the body's
  // count has sized. A whole-number key is set by its integer, which stores
  // the same key as lua_rawset without pushing it.
  void tableBody(Region body, int depth) {
    checkStack(L, MAR_SLOTS);  // key and value of one pair, and what reading them pushes
    int t = lua_gettop(L);
    while (body.p < body.end) {
      if (*body.p == LUA_TNUMBER && size_t(body.end - body.p) > sizeof(lua_Number)) {
        lua_Number k;
        std::memcpy(&k, body.p + 1, sizeof k);
        if (k >= 1 && k <= INT_MAX && k == lua_Number(int(k))) {
          body.p += 1 + sizeof k;
          if (value(body, depth))
            lua_rawseti(L, t, int(k));
          else
            lua_pop(L, 1);
          continue;
        }
      }
      bool key = value(body, depth);
      if (value(body, depth) && key)
        lua_rawset(L, t);
      else
        lua_pop(L, 2);
    }
  }

  // Builds the table of the body, calls its entry 1 with no arguments, one
  // result (unprotected); the result replaces the table and is numbered.
  bool constructor(Region& r, int depth) {
    Region body = sub(r);
    if (depth >= MAR_MAX_DEPTH) raise(L, MAR_NESTING_ERROR);
    lua_createtable(L, 0, 0);
    tableBody(body, depth + 1);
    checkStack(L, MAR_SLOTS);
    lua_rawgeti(L, -1, 1);
    lua_call(L, 0, 1);
    lua_remove(L, -2);
    number();
    return !lua_isnil(L, -1);
  }

  void load(Region chunk) {
    size_t n = size_t(chunk.end - chunk.p);
    if (n > 0 && chunk.p[0] == 0x1B) {
      const char* why = ChunkWalk(chunk.p, n).check();
      if (why) {
        // What lua_load would have said had it read that far.
        lua_pushfstring(L, "marshal: %s precompiled chunk", why);
        return;
      }
    }
    mar_buffer in{n, 0, n, const_cast<char*>(reinterpret_cast<const char*>(chunk.p))};
    // On failure lua_load leaves its message, which becomes the value.
    lua_load(L, chunkReader, &in, "=marshal", nullptr);
  }
};

int readRun(lua_State* L, const char* data, size_t len) {
  if (len == 0) raise(L, "bad header");
  const unsigned char* p = reinterpret_cast<const unsigned char*>(data);
  if (p[0] != MAR_MAGIC) raise(L, "bad magic");
  Region r{p + 1, p + len};
  Decoder d{L};
  uint32_t count = d.u32(r);
  // Every value takes at least its type byte.
  if (count > size_t(r.end - r.p)) raise(L, "bad code (mar_incr_ptr)");
  if (count > INT_MAX - 2 * MAR_SLOTS) raise(L, "stack overflow (marshal: too many values)");
  luaL_checkstack(L, int(count) + MAR_SLOTS + 1, "marshal: too many values");
  lua_pushnil(L);  // the table of numbered values, made by the first
  d.seen = lua_gettop(L);
  for (uint32_t i = 0; i < count; i++) d.value(r, 0);
  lua_remove(L, d.seen);
  return int(count);
}

// ---- marshal table ----------------------------------------------------------------------

// One spare run buffer for the whole process, so that encode and clone of
// large values write into pages already mapped instead of faulting in a
// fresh block at every call. A call takes it (the slot is then empty: a
// finalizer that encodes in the middle of the call, or another thread, gets
// a block of its own) and hands a buffer back when it is done. The lock is
// held only to move the block, never across a Lua call.
class SpareRun {
 public:
  // Takes the spare, or a fresh 128-byte buffer when there is none.
  explicit SpareRun(lua_State* L) {
    {
      std::lock_guard<std::mutex> lock(spareLock());
      std::swap(buf_, spare());
    }
    if (!buf_.data) mar_buffer_init(L, &buf_);
    buf_.head = 0;
    buf_.seek = 0;
  }
  // Keeps the larger of this buffer and the spare, unless this run filled
  // less than a quarter of a large block: a single huge value does not pin
  // its block for the smaller ones after it.
  ~SpareRun() {
    if (buf_.size <= kAlwaysKept || buf_.head >= buf_.size / 4) {
      std::lock_guard<std::mutex> lock(spareLock());
      if (spare().size < buf_.size) std::swap(buf_, spare());
    }
    std::free(buf_.data);
  }
  SpareRun(const SpareRun&) = delete;
  SpareRun& operator=(const SpareRun&) = delete;

  mar_buffer* get() { return &buf_; }
  const char* data() const { return buf_.data; }
  size_t length() const { return buf_.head; }

 private:
  static constexpr size_t kAlwaysKept = 64 << 10;
  static std::mutex& spareLock() {
    static auto* m = new std::mutex();  // also for encodes at exit
    return *m;
  }
  static mar_buffer& spare() {
    static mar_buffer b{0, 0, 0, nullptr};
    return b;
  }
  mar_buffer buf_{0, 0, 0, nullptr};
};

// The buffer goes back (or is freed) whatever the values raise: encode and
// clone run through VXRLUA_CallUnwindSafe.
int mar_encode_body(lua_State* L) {
  SpareRun buf(L);
  lua_serialize(L, 1, buf.get());
  lua_pushlstring(L, buf.data(), buf.length());
  return 1;
}

int mar_encode(lua_State* L) { return VXRLUA_CallUnwindSafe(L, mar_encode_body); }

int mar_decode(lua_State* L) {
  size_t len;
  const char* s = luaL_checklstring(L, 1, &len);
  lua_settop(L, 1);  // the string stays referenced while it is read
  return readRun(L, s, len);
}

int mar_clone_body(lua_State* L) {
  SpareRun buf(L);
  lua_serialize(L, 1, buf.get());
  lua_settop(L, 0);
  return readRun(L, buf.data(), buf.length());
}

int mar_clone(lua_State* L) {
  luaL_checkany(L, 1);
  return VXRLUA_CallUnwindSafe(L, mar_clone_body);
}

const luaL_Reg marshal_libfns[] = {
    {"encode", mar_encode},
    {"decode", mar_decode},
    {"clone", mar_clone},
    {nullptr, nullptr},
};

}  // namespace

// ---- interface -------------------------------------------------------------------------

extern "C" {

void mar_buffer_init(lua_State* L, mar_buffer* buf) {
  buf->size = MAR_INITIAL_SIZE;
  buf->seek = 0;
  buf->head = 0;
  buf->data = static_cast<char*>(std::malloc(MAR_INITIAL_SIZE));
  if (!buf->data) {
    buf->size = 0;
    raise(L, "Out of memory!");
  }
}

void mar_buffer_free(lua_State*, mar_buffer* buf) {
  std::free(buf->data);
  buf->data = nullptr;
}

int mar_buffer_write(lua_State* L, const char* str, size_t len, mar_buffer* buf) {
  if (len > UINT32_MAX) raise(L, "buffer too long");
  if (len == 0) return 0;
  putBytes(L, buf, str, len);
  return 0;
}

const char* mar_buffer_read(lua_State*, mar_buffer* buf, size_t* len) {
  if (buf->seek < buf->head) {
    buf->seek = buf->head;
    *len = buf->head;
    return buf->data;
  }
  *len = 0;
  return nullptr;
}

int lua_serialize(lua_State* L, int index, mar_buffer* buf) {
  int first = serialIndex(L, index);
  if (!first) return -2;
  writeRun(L, buf, first, lua_gettop(L));
  return 0;
}

int lua_serializeOneItem(lua_State* L, int index, mar_buffer* buf) {
  int at = serialIndex(L, index);
  if (!at) return -2;
  writeRun(L, buf, at, at);
  return 0;
}

int lua_deserialize(lua_State* L, mar_buffer* buf) {
  lua_settop(L, 1);
  return readRun(L, buf->data, buf->size);
}

int luaopen_marshal(lua_State* L) {
  lua_createtable(L, 0, 3);
  luaL_setfuncs(L, marshal_libfns, 0);
  return 1;
}

}  // extern "C"

int mar_decode_append(lua_State* L, const char* data, size_t len) { return readRun(L, data, len); }

// ---- copies between states without the byte format ----------------------------------

namespace {

constexpr int DEEP_COPY_MAX_LEVELS = 9;

// Make sure Lto can take n more values and Lfrom m more (both on one stack
// when the states are the same); errors are raised in Lfrom, the caller's
// state. With Lfrom's own stack full, formatting the message overflows it,
// and the interpreter raises its own "stack overflow" instead.
void checkStacks(lua_State* Lfrom, lua_State* Lto, int n, int m) {
  if (Lfrom == Lto) n += m;
  if (!lua_checkstack(Lto, n)) luaL_error(Lfrom, "To stack overflow");
  if (Lfrom != Lto && !lua_checkstack(Lfrom, m)) luaL_error(Lfrom, "From stack overflow");
}

// Runs the copy; when it raises, the values already pushed on another
// target state are taken off again (the caller's protected call restores
// only the state it runs in).
template <class Copy>
int guardTarget(lua_State* Lfrom, lua_State* Lto, Copy copy) {
  int top = lua_gettop(Lto);
  try {
    return copy();
  } catch (...) {
    if (Lto != Lfrom) lua_settop(Lto, top);
    throw;
  }
}

}  // namespace

extern "C" {

void deep_copy_1(lua_State* Lfrom, int index, lua_State* Lto, int level) {
  index = lua_absindex(Lfrom, index);
  int t = lua_type(Lfrom, index);
  if (t != LUA_TTABLE) {
    checkStacks(Lfrom, Lto, 1, 0);
    switch (t) {
      case LUA_TNIL: lua_pushnil(Lto); break;
      case LUA_TBOOLEAN: lua_pushboolean(Lto, lua_toboolean(Lfrom, index)); break;
      case LUA_TLIGHTUSERDATA: lua_pushlightuserdata(Lto, lua_touserdata(Lfrom, index)); break;
      case LUA_TNUMBER: lua_pushnumber(Lto, lua_tonumber(Lfrom, index)); break;
      case LUA_TSTRING: {
        size_t len;
        const char* str = lua_tolstring(Lfrom, index, &len);
        lua_pushlstring(Lto, str, len);
        break;
      }
      default:
        lua_pushfstring(Lto, "Unsupported value: %s: %p", lua_typename(Lfrom, t), lua_topointer(Lfrom, index));
        break;
    }
    return;
  }
  if (level >= DEEP_COPY_MAX_LEVELS) luaL_error(Lfrom, "Too many levels of recursion in deep copy");
  checkStacks(Lfrom, Lto, 3, 2);  // the new table, a key and a value; the walk's key and value
  lua_newtable(Lto);
  int copy = lua_gettop(Lto);
  lua_pushnil(Lfrom);
  while (lua_next(Lfrom, index)) {
    // Absolute indices: in one state the copies go on the same stack.
    int key = lua_gettop(Lfrom) - 1;
    deep_copy_1(Lfrom, key, Lto, level + 1);
    deep_copy_1(Lfrom, key + 1, Lto, level + 1);
    lua_rawset(Lto, copy);
    lua_settop(Lfrom, key);
  }
}

int deep_copy(lua_State* Lfrom, int index, lua_State* Lto, int unpack) {
  index = lua_absindex(Lfrom, index);
  return guardTarget(Lfrom, Lto, [&]() {
    if (!unpack) {
      deep_copy_1(Lfrom, index, Lto, 0);
      return 1;
    }
    // Raw length and entries: copying runs no metamethod in Lfrom.
    if (!lua_istable(Lfrom, index))
      luaL_error(Lfrom, "deep copy: cannot unpack a %s value", luaL_typename(Lfrom, index));
    size_t n = lua_rawlen(Lfrom, index);
    if (n > size_t(INT_MAX - 8)) luaL_error(Lfrom, "To stack overflow");
    checkStacks(Lfrom, Lto, int(n), 1);
    for (int i = 1; i <= int(n); i++) {
      lua_rawgeti(Lfrom, index, i);
      int entry = lua_gettop(Lfrom);
      deep_copy_1(Lfrom, entry, Lto, 0);
      lua_remove(Lfrom, entry);
    }
    return int(n);
  });
}

}  // extern "C"
