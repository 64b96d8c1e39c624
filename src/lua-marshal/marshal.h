// The value serialisation format: Lua values as a run of bytes (magic 0x8E,
// a value count, the values), with tables, shared sub-tables, cycles and Lua
// functions. Used by the marshal table, the shared data store and results of
// code run in another state.
#pragma once

#include <cstddef>
#include <cstdint>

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
}

// Decodes a run and pushes its values above the values already on L's stack
// (lua_deserialize without its cut of the stack); returns the count pushed.
int mar_decode_append(lua_State* L, const char* data, size_t len);
