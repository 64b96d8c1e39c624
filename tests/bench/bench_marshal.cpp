// Throughput of marshal.encode and marshal.decode in MB/s of the encoded
// form, against memcpy of the same bytes, against a plain walk of the same
// Lua values (lua_next over every table, reading every string and number),
// against building a copy of them through the C API alone (BM_Build: each
// table sized, each string pushed again) and against pushing one new
// string of the encoded size (BM_Push), for a realistic value set:
//   mods     - a 300-entry mod list of tables with strings and numbers
//   settings - a settings tree 10 levels deep (two children per node)
//   blob     - a 1 MiB string
//   all      - the three in one table
//   onemod   - one entry of the mod list, as a script hands over a small value
//   numbers  - an array of 100,000 numbers
// and what running a function unwind-safe (VXRLUA_CallUnwindSafe, as encode
// and clone run) costs against calling its body directly.
// Target: decode within 3 times the walk (ratio decode time / walk time).
//
// Growth: encode and decode of mod records and of one string at about
// 256 KiB and at 64 MiB encoded (BM_Grow*); their time per encoded byte
// should not grow by more than half from the small to the large size. The
// new string each call returns (BM_GrowPush) is a cost of its own: past the
// allocator's reuse, every one of its pages is faulted in afresh.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "lua-marshal/marshal.h"
#include "VXRLua.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
}

namespace {

const char* const kValues = R"(
  local mods = {}
  for i = 1, 300 do
    mods[i] = {
      id = "workshop_" .. (2000000 + i * 37),
      name = "Mod number " .. i .. " with a longer title",
      author = "author" .. (i % 23),
      version = 1 + i / 100,
      minorVersion = i % 7,
      priority = i,
      active = (i % 3 ~= 0),
      severityAdd = "NONE",
      severityRemove = (i % 5 == 0) and "WARNING" or "NONE",
      description = string.rep("A mod that changes things. ", 4),
      tags = {"vehicles", "ui", "misc"},
      dependencies = {"base_game", "mod_" .. (i - 1)},
    }
  end

  local function tree(level)
    local node = {
      level = level,
      name = "settings.level" .. level,
      scale = 1.25 * level,
      enabled = level % 2 == 0,
      color = {r = 0.5, g = 0.25, b = 1, a = 1},
      keys = {"first", "second", "third"},
    }
    if level < 10 then node.left, node.right = tree(level + 1), tree(level + 1) end
    return node
  end

  local blob = string.rep("0123456789abcdef", 65536)
  values = {mods = mods, settings = tree(1), blob = blob}
  values.all = {mods = mods, settings = values.settings, blob = blob}
  values.onemod = mods[1]
  local numbers = {}
  for i = 1, 100000 do numbers[i] = i * 0.75 - 1000 end
  values.numbers = numbers

  -- Built on first use (64 MiB values): about bytes of encoded records, or
  -- one string of that many bytes.
  function grown(kind, bytes)
    if kind == "string" then return string.rep("0123456789abcdef", math.floor(bytes / 16)) end
    local one = #marshal.encode(mods[1])
    local out = {}
    for i = 1, math.floor(bytes / one) do
      local m = mods[(i - 1) % 300 + 1]
      local r = {}
      for k, v in pairs(m) do r[k] = v end
      r.id = "workshop_" .. i
      r.tags = {"vehicles", "ui", "misc"}
      r.dependencies = {"base_game", "mod_" .. i}
      out[i] = r
    end
    return out
  end
)";

// Visits every value under the value at idx: tables through lua_next,
// strings and numbers read. Returns a checksum so nothing is optimised away.
size_t walk(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING: {
      size_t len;
      const char* s = lua_tolstring(L, idx, &len);
      return len + static_cast<unsigned char>(s[0]);
    }
    case LUA_TNUMBER:
      return static_cast<size_t>(lua_tonumber(L, idx));
    case LUA_TBOOLEAN:
      return lua_toboolean(L, idx);
    case LUA_TTABLE: {
      size_t sum = 1;
      lua_pushnil(L);
      while (lua_next(L, idx)) {
        int top = lua_gettop(L);
        sum += walk(L, top - 1);
        sum += walk(L, top);
        lua_pop(L, 1);
      }
      return sum;
    }
    default:
      return 0;
  }
}

// Pushes a copy of the value at idx built through the C API alone: each
// table sized from a count of its pairs, each string pushed again from its
// bytes. What any decoder into a state must at least do, without reading a
// format.
void build(lua_State* L, int idx) {
  switch (lua_type(L, idx)) {
    case LUA_TSTRING: {
      size_t len;
      const char* s = lua_tolstring(L, idx, &len);
      lua_pushlstring(L, s, len);
      return;
    }
    case LUA_TTABLE: {
      luaL_checkstack(L, 4, "build");
      int narr = int(lua_rawlen(L, idx)), pairs = 0;
      lua_pushnil(L);
      while (lua_next(L, idx)) {
        pairs++;
        lua_pop(L, 1);
      }
      lua_createtable(L, narr, pairs - narr);
      int t = lua_gettop(L);
      lua_pushnil(L);
      while (lua_next(L, idx)) {
        int top = lua_gettop(L);
        build(L, top - 1);
        build(L, top);
        lua_rawset(L, t);
        lua_pop(L, 1);
      }
      return;
    }
    default:
      lua_pushvalue(L, idx);
      return;
  }
}

struct Fixture {
  Fixture() : L(luaL_newstate()) {
    luaL_openlibs(L);
    luaopen_marshal(L);
    lua_setglobal(L, "marshal");
    if (luaL_dostring(L, kValues) != LUA_OK) abort();
  }
  ~Fixture() { lua_close(L); }
  // Pushes values[name].
  void push(const char* name) {
    lua_getglobal(L, "values");
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
  }
  std::string encoded(const char* name) {
    lua_getglobal(L, "marshal");
    lua_getfield(L, -1, "encode");
    push(name);
    lua_call(L, 1, 1);
    size_t len;
    const char* s = lua_tolstring(L, -1, &len);
    std::string out(s, len);
    lua_pop(L, 2);
    return out;
  }
  lua_State* L;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

const char* const kSets[] = {"mods", "settings", "blob", "all", "onemod", "numbers"};

// The growth shapes: records and a string at about 256 KiB and 64 MiB.
const char* const kGrown[] = {"records_256k", "records_64m", "string_256k", "string_64m"};

// Makes values[name] for a growth shape once.
void makeGrown(lua_State* L, const char* name) {
  lua_getglobal(L, "values");
  lua_getfield(L, -1, name);
  bool have = !lua_isnil(L, -1);
  lua_pop(L, 1);
  if (!have) {
    std::string n(name);
    lua_getglobal(L, "grown");
    lua_pushstring(L, n.substr(0, n.find('_')).c_str());
    lua_pushinteger(L, n.find("64m") != std::string::npos ? 64 << 20 : 256 << 10);
    lua_call(L, 2, 1);
    lua_setfield(L, -2, name);
  }
  lua_pop(L, 1);
}

// range(0) below 100 names one of kSets, from 100 on one of kGrown.
const char* shape(benchmark::State& state) {
  int64_t i = state.range(0);
  if (i < 100) return kSets[i];
  makeGrown(fixture().L, kGrown[i - 100]);
  return kGrown[i - 100];
}

void BM_Encode(benchmark::State& state) {
  Fixture& f = fixture();
  const char* name = shape(state);
  size_t bytes = f.encoded(name).size();
  lua_State* L = f.L;
  lua_getglobal(L, "marshal");
  lua_getfield(L, -1, "encode");
  int fn = lua_gettop(L);
  for (auto _ : state) {
    lua_pushvalue(L, fn);
    f.push(name);
    lua_call(L, 1, 1);
    lua_pop(L, 1);
  }
  lua_settop(L, 0);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.SetLabel(name);
}

void BM_Decode(benchmark::State& state) {
  Fixture& f = fixture();
  const char* name = shape(state);
  std::string run = f.encoded(name);
  lua_State* L = f.L;
  lua_getglobal(L, "marshal");
  lua_getfield(L, -1, "decode");
  int fn = lua_gettop(L);
  lua_pushlstring(L, run.data(), run.size());
  int str = lua_gettop(L);
  for (auto _ : state) {
    lua_pushvalue(L, fn);
    lua_pushvalue(L, str);
    lua_call(L, 1, 1);
    lua_pop(L, 1);
  }
  lua_settop(L, 0);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(run.size()));
  state.SetLabel(name);
}

void BM_Memcpy(benchmark::State& state) {
  Fixture& f = fixture();
  const char* name = shape(state);
  std::string run = f.encoded(name);
  std::vector<char> to(run.size());
  for (auto _ : state) {
    std::memcpy(to.data(), run.data(), run.size());
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(run.size()));
  state.SetLabel(name);
}

// Runs body(L, v) once per iteration over the shape's value at v, counted in
// bytes of its encoded run.
template <class Body>
void overValue(benchmark::State& state, Body body) {
  Fixture& f = fixture();
  const char* name = shape(state);
  size_t bytes = f.encoded(name).size();
  lua_State* L = f.L;
  f.push(name);
  int v = lua_gettop(L);
  for (auto _ : state) body(L, v);
  lua_settop(L, 0);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes));
  state.SetLabel(name);
}

void BM_Walk(benchmark::State& state) {
  overValue(state, [](lua_State* L, int v) { benchmark::DoNotOptimize(walk(L, v)); });
}

void BM_Build(benchmark::State& state) {
  overValue(state, [](lua_State* L, int v) {
    build(L, v);
    lua_pop(L, 1);
  });
}

// A new string of the encoded run's size pushed on the state: what every
// encode pays for its result, and a decode for a string of that size.
void BM_Push(benchmark::State& state) {
  Fixture& f = fixture();
  const char* name = shape(state);
  std::string run = f.encoded(name);
  lua_State* L = f.L;
  for (auto _ : state) {
    lua_pushlstring(L, run.data(), run.size());
    lua_pop(L, 1);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(run.size()));
  state.SetLabel(name);
}

void BM_GrowEncode(benchmark::State& state) { BM_Encode(state); }
void BM_GrowDecode(benchmark::State& state) { BM_Decode(state); }
void BM_GrowPush(benchmark::State& state) { BM_Push(state); }
// The records' own walk grows too, as their tables spread over more memory
// than the caches hold: the part of encode's growth no writer can avoid.
void BM_GrowWalk(benchmark::State& state) { BM_Walk(state); }

// A function's body (two arguments in, one result out) called directly, and
// the same body run unwind-safe.
int addBody(lua_State* L) {
  lua_pushnumber(L, lua_tonumber(L, 1) + lua_tonumber(L, 2));
  return 1;
}
int addUnwindSafe(lua_State* L) { return VXRLUA_CallUnwindSafe(L, addBody); }

void callLoop(benchmark::State& state, lua_CFunction fn) {
  lua_State* L = fixture().L;
  lua_pushcfunction(L, fn);
  int f = lua_gettop(L);
  for (auto _ : state) {
    lua_pushvalue(L, f);
    lua_pushnumber(L, 1);
    lua_pushnumber(L, 2);
    lua_call(L, 2, 1);
    lua_pop(L, 1);
  }
  lua_settop(L, 0);
}
void BM_CallDirect(benchmark::State& state) { callLoop(state, addBody); }
void BM_CallUnwindSafe(benchmark::State& state) { callLoop(state, addUnwindSafe); }

BENCHMARK(BM_Encode)->DenseRange(0, 5);
BENCHMARK(BM_Decode)->DenseRange(0, 5);
BENCHMARK(BM_Memcpy)->DenseRange(0, 5);
BENCHMARK(BM_Walk)->DenseRange(0, 5);
BENCHMARK(BM_Build)->DenseRange(0, 5);
BENCHMARK(BM_GrowEncode)->DenseRange(100, 103)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowDecode)->DenseRange(100, 103)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowPush)->DenseRange(100, 103)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GrowWalk)->DenseRange(100, 101)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Push)->DenseRange(0, 5);
BENCHMARK(BM_CallDirect);
BENCHMARK(BM_CallUnwindSafe);

}  // namespace

BENCHMARK_MAIN();
