// The value serialisation format: Lua values as a run of bytes (magic 0x8E,
// a value count, the values), with tables, shared sub-tables, cycles and Lua
// functions. Used by the marshal table, the shared data store and results of
// code run in another state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

struct lua_State;

extern "C" {
typedef uint32_t mar_size_type;

typedef struct mar_buffer {
  size_t size;  // capacity of data; also the number of bytes lua_deserialize reads
  size_t seek;  // read position of the chunk reader
  size_t head;  // bytes written
  char* data;   // owned heap block, null after mar_buffer_free
} mar_buffer;

void mar_buffer_init(lua_State* L, mar_buffer* buf);
void mar_buffer_free(lua_State* L, mar_buffer* buf);
int mar_buffer_write(lua_State* L, const char* str, size_t len, mar_buffer* buf);
const char* mar_buffer_read(lua_State* L, mar_buffer* buf, size_t* len);

int lua_serialize(lua_State* L, int index, mar_buffer* buf);
int lua_serializeOneItem(lua_State* L, int index, mar_buffer* buf);
int lua_deserialize(lua_State* L, mar_buffer* buf);

int luaopen_marshal(lua_State* L);

// Copies a value from Lfrom to Lto without the byte format. With unpack 0
// it pushes one copy of the value at index on Lto; otherwise one copy of
// each of the table's entries 1 to its raw length. Returns the count pushed.
// nil, booleans, light userdata, numbers and strings are copied as they
// are; a table as a new table of copied pairs, at most 9 levels deep
// (shared sub-tables are copied once per occurrence, a cycle reaches the
// limit); any other value becomes the text "Unsupported value: TYPE:
// ADDRESS". Errors are raised in Lfrom, and what was pushed on Lto is then
// taken off again.
int deep_copy(lua_State* Lfrom, int index, lua_State* Lto, int unpack);
// Pushes one copy of the value at index on Lto; level is the table depth of
// the value (0 at the top).
void deep_copy_1(lua_State* Lfrom, int index, lua_State* Lto, int level);
}

// Decodes a run and pushes its values above the values already on L's stack
// (lua_deserialize without its cut of the stack); returns the count pushed.
// Reads only the len bytes at data. Errors are Lua errors raised in L.
int mar_decode_append(lua_State* L, const char* data, size_t len);

// Deepest nesting of tables (and of constructor tables) that the writer
// writes and the reader reads; deeper raises MAR_NESTING_ERROR.
constexpr int MAR_MAX_DEPTH = 200;
#define MAR_NESTING_ERROR "nesting too deep (more than 200 levels)"

// Owns one mar_buffer: its block is freed when the object goes, on every
// path (the interpreter's errors are C++ exceptions, so a Lua error raised
// while a run is written or read unwinds through it).
//
//   MarBuffer run(L);                       // mar_buffer_init: 128 bytes
//   lua_serializeOneItem(L, i, run.get());  // may raise: run is still freed
//   mar_decode_append(Lto, run.data(), run.length());
class MarBuffer {
 public:
  // An empty buffer owning nothing (data null, capacity 0).
  MarBuffer() noexcept : buf_{0, 0, 0, nullptr} {}
  // A fresh 128-byte buffer; raises "Out of memory!" in L when that fails.
  explicit MarBuffer(lua_State* L) : MarBuffer() { mar_buffer_init(L, &buf_); }
  ~MarBuffer() { std::free(buf_.data); }

  MarBuffer(MarBuffer&& other) noexcept : buf_(other.buf_) { other.buf_ = {0, 0, 0, nullptr}; }
  MarBuffer& operator=(MarBuffer&& other) noexcept {
    if (this != &other) {
      std::free(buf_.data);
      buf_ = other.buf_;
      other.buf_ = {0, 0, 0, nullptr};
    }
    return *this;
  }
  MarBuffer(const MarBuffer&) = delete;
  MarBuffer& operator=(const MarBuffer&) = delete;

  // The buffer to hand to the C functions above (still owned by this object).
  mar_buffer* get() noexcept { return &buf_; }
  const mar_buffer* get() const noexcept { return &buf_; }
  // The bytes written so far (head bytes at data).
  const char* data() const noexcept { return buf_.data; }
  size_t length() const noexcept { return buf_.head; }
  // Hands the block over to the caller, who must free it (mar_buffer_free or
  // free); this object then owns nothing.
  mar_buffer release() noexcept {
    mar_buffer out = buf_;
    buf_ = {0, 0, 0, nullptr};
    return out;
  }

 private:
  mar_buffer buf_;
};
