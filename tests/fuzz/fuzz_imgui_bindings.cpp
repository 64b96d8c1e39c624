// libFuzzer target of the Dear ImGui binding table: the input is read as a
// sequence of calls of bound functions with arguments of every kind (nil,
// booleans, edge numbers, format-like and NUL-holding strings) over a few
// frames, as a script's render function would make them. Every call either
// works or raises a Lua error, and after each frame the overlay's frame must
// be balanced again. An argument may also be an object whose finalizer
// calls a bound function with arguments of its own: from the first such
// object on, every collector check of the input completes a collection, so
// those calls run inside the allocations of the bindings called next, as a
// hostile script's finalizers would. Dear ImGui's own assertions on
// nonsense values (an empty label at a window's root, say) are logged and
// go on, as in the game: they are counted and listed when the run ends,
// and made fatal with ZELVIX_FUZZ_ASSERTIONS=fatal.
// Built by scripts/fuzz.sh (clang, AddressSanitizer and UndefinedBehaviorSanitizer).
#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../harness/imgui_harness.h"
#include "imgui.h"
#include "imgui_internal.h"
#include "imguibind/ImGuiBind.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

namespace {

int g_assertions = 0;
std::string g_lastAssertion;
std::map<std::string, int>* g_seen = new std::map<std::string, int>;

void listAssertions() {
  for (const auto& a : *g_seen) fprintf(stderr, "fuzz_imgui_bindings: %6d x %s\n", a.second, a.first.c_str());
}

void quietSink(char*) {}

// Functions that write files or the terminal by name: a fuzzer must not.
const char* const kSkipped[] = {"LogToFile", "LogToTTY", "SaveIniSettingsToDisk", "LoadIniSettingsFromDisk"};

struct Fixture {
  ImGuiHarness h;
  std::vector<std::string> names;

  Fixture() {
    msglogsink = quietSink;
    atexit(listAssertions);
    lua_getglobal(h.L, "I");
    lua_pushnil(h.L);
    while (lua_next(h.L, -2)) {
      if (lua_type(h.L, -2) == LUA_TSTRING && lua_type(h.L, -1) == LUA_TFUNCTION) {
        std::string name = lua_tostring(h.L, -2);
        if (std::none_of(std::begin(kSkipped), std::end(kSkipped), [&](const char* s) { return name == s; }))
          names.push_back(name);
      }
      lua_pop(h.L, 1);
    }
    lua_pop(h.L, 1);
    std::sort(names.begin(), names.end());
    // The collector-stress replay arms the harness state as the stand-in
    // arms its own (ZELVIX_GC_ARM names the arming script), with the
    // binding table for its finalizers to call.
    if (const char* arming = getenv("ZELVIX_GC_ARM")) {
      int status = luaL_loadfile(h.L, arming);
      if (status == LUA_OK) {
        lua_pushliteral(h.L, "harness");
        lua_pushnil(h.L);
        lua_getglobal(h.L, "I");
        status = lua_pcall(h.L, 3, 0, 0);
      }
      if (status != LUA_OK) {
        fprintf(stderr, "fuzz_imgui_bindings: arming failed: %s\n", lua_tostring(h.L, -1));
        abort();
      }
    }
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

class Reader {
 public:
  Reader(const uint8_t* d, size_t n) : data(d), size(n) {}
  bool more() const { return pos < size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }

 private:
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

const double kNumbers[] = {0, 1, -1, 0.5, 2, 3, 4, 5, 7, 8, 13, 16, 21, 22, 23, 24, 25, 52, 53, 54, 63, 64, 65,
                           100, 255, 256, 511, 512, 1000, 1e6, 1e9, 2147483647.0, 2147483648.0, -2147483648.0,
                           -2147483649.0, 4294967295.0, 4294967296.0, 1e19, -1e19, 1e30, -1e30, 1e300, -1e300,
                           HUGE_VAL, -HUGE_VAL, NAN, 1e-30, -0.0, 0.25, 786432, 1920, 268435456, 1048576,
                           ImGuiHarness::kTexture};

const char* const kTexts[] = {"", "x", "##id", "a##b", "%s", "%n%n%n%n", "%d", "%.3f", "%f %f", "%x",
                              "%5.2e", "%%", "%", "%*d", "%ld", "One\0Two\0", "label###same", "\xff\xfe",
                              "id", "t", "p", "m"};

void pushArgument(lua_State* L, Reader& in, bool finalizers);

int finalizerCall(lua_State* L);

// An object whose finalizer is finalizerCall with the n values on top of the
// stack as its upvalues (they are popped).
void pushFinalized(lua_State* L, int n) {
  luaL_checkstack(L, 3, "finalizer object");
  lua_newtable(L);  // the object
  lua_insert(L, -n - 1);
  lua_pushcclosure(L, finalizerCall, n);
  lua_createtable(L, 0, 1);  // its metatable
  lua_insert(L, -2);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
}

int g_finalizersRun = 0;

// The finalizer of an argument object. Its first upvalue counts collector
// checks still to let pass: while it is above 0, the finalizer only makes
// the same object again with one less (and allocates enough that the next
// check collects again: a check inside a finalizer puts the collector's
// debt below zero). Then it calls the function in its second upvalue with
// the others; its error is the finalizer's error, which Lua raises from
// the allocation that ran it.
int finalizerCall(lua_State* L) {
  g_finalizersRun++;
  int n = 0;
  while (lua_type(L, lua_upvalueindex(n + 1)) != LUA_TNONE) n++;
  luaL_checkstack(L, n + 1, "finalizer arguments");
  int skip = static_cast<int>(lua_tointeger(L, lua_upvalueindex(1)));
  if (skip > 0) {
    lua_pushinteger(L, skip - 1);
    for (int i = 2; i <= n; i++) lua_pushvalue(L, lua_upvalueindex(i));
    pushFinalized(L, n);
    lua_newuserdata(L, 100000);
    return 0;
  }
  static const bool trace = getenv("ZELVIX_FUZZ_TRACE") != nullptr;
  if (trace) {
    std::string name = "?";
    lua_getglobal(L, "I");
    for (lua_pushnil(L); lua_next(L, -2); lua_pop(L, 1))
      if (lua_rawequal(L, -1, lua_upvalueindex(2))) name = lua_tostring(L, -2);
    lua_pop(L, 1);
    for (int i = 3; i <= n; i++) name += std::string(i > 3 ? ", " : "(") + luaL_tolstring(L, lua_upvalueindex(i), nullptr), lua_pop(L, 1);
    fprintf(stderr, "fuzz finalizer calls %s%s\n", name.c_str(), n > 2 ? ")" : "()");
  }
  for (int i = 2; i <= n; i++) lua_pushvalue(L, lua_upvalueindex(i));
  lua_call(L, n - 2, 0);
  return 0;
}

bool g_collectEveryCheck = false;

// An object whose finalizer calls a bound function: two bytes name it, one
// gives its argument count (none of them such an object again) and how
// many collector checks pass before it (0 to 3: the call of the function
// the object is given to is one, its allocations are the next).
void pushFinalizerObject(lua_State* L, Reader& in) {
  const std::vector<std::string>& names = fixture().names;
  const std::string& name = names[(in.byte() | in.byte() << 8) % names.size()];
  uint8_t shape = in.byte();
  int n = shape % 5;
  if (!g_collectEveryCheck) {
    // The pace takes effect once a cycle has ended. No object of this
    // input has a finalizer yet, so no script code runs in this one.
    g_collectEveryCheck = true;
    lua_gc(L, LUA_GCSETPAUSE, 0);
    lua_gc(L, LUA_GCSETSTEPMUL, 1000000);
    lua_gc(L, LUA_GCCOLLECT, 0);
  }
  luaL_checkstack(L, n + 4, "finalizer object");
  lua_pushinteger(L, (shape >> 4) & 3);
  lua_getglobal(L, "I");
  lua_getfield(L, -1, name.c_str());
  lua_remove(L, -2);
  for (int i = 0; i < n; i++) pushArgument(L, in, false);
  pushFinalized(L, n + 2);
}

void pushArgument(lua_State* L, Reader& in, bool finalizers) {
  uint8_t kind = in.byte();
  switch (kind % 7) {
    case 0: lua_pushnil(L); break;
    case 1: lua_pushboolean(L, kind & 8); break;
    case 2: lua_pushinteger(L, static_cast<int8_t>(in.byte())); break;
    case 3: lua_pushnumber(L, kNumbers[in.byte() % (sizeof kNumbers / sizeof kNumbers[0])]); break;
    case 4: {
      uint8_t i = in.byte() % (sizeof kTexts / sizeof kTexts[0]);
      const char* t = kTexts[i];
      size_t len = i == 15 ? 8 : strlen(t);  // the one with NULs inside
      lua_pushlstring(L, t, len);
      break;
    }
    case 5: lua_pushstring(L, std::string(in.byte() * 4u, 'w').c_str()); break;
    default:
      if (kind >= 0x80 && finalizers)
        pushFinalizerObject(L, in);
      else
        lua_newtable(L);
      break;
  }
}

// Runs, inside the render call, every finalizer still pending, so that none
// is left for a later input (or for a time outside a render call), and
// puts the collector's pace back.
int collectAll(lua_State* L) {
  lua_gc(L, LUA_GCCOLLECT, 0);
  return 0;
}

void runPendingFinalizers(lua_State* L) {
  // Until a whole collection runs none: a finalizer may make a new object.
  for (int i = 0; i < 10000; i++) {
    int before = g_finalizersRun;
    lua_settop(L, 0);
    lua_pushcfunction(L, collectAll);
    if (lua_pcall(L, 0, 0, 0) == LUA_OK && g_finalizersRun == before) break;
  }
  lua_settop(L, 0);
  lua_gc(L, LUA_GCSETPAUSE, 200);
  lua_gc(L, LUA_GCSETSTEPMUL, 200);
  g_collectEveryCheck = false;
}

// Calls the fuzzed functions of one frame; a Lua error ends the render
// function, as it would in the overlay.
int renderFunction(lua_State* L) {
  Reader& in = *static_cast<Reader*>(lua_touserdata(L, 1));
  Fixture& f = fixture();
  for (int calls = 0; calls < 48 && in.more(); calls++) {
    uint8_t op = in.byte();
    if (op == 0xff) break;  // the next frame
    const std::string& name = f.names[(op | in.byte() << 8) % f.names.size()];
    int top = lua_gettop(L);
    lua_getglobal(L, "I");
    lua_getfield(L, -1, name.c_str());
    int n = in.byte() % 9;
    for (int i = 0; i < n; i++) pushArgument(L, in, true);
    static const bool trace = getenv("ZELVIX_FUZZ_TRACE") != nullptr;
    if (trace) {
      std::string line = name + "(";
      for (int i = top + 3; i <= lua_gettop(L); i++)
        line += std::string(i > top + 3 ? ", " : "") + (lua_type(L, i) == LUA_TSTRING ? "'" : "") +
                luaL_tolstring(L, i, nullptr) + (lua_type(L, i) == LUA_TSTRING ? "'" : ""),
            lua_pop(L, 1);
      fprintf(stderr, "fuzz call: %s)\n", line.c_str());
    }
    int status = lua_pcall(L, n, LUA_MULTRET, 0);
    if (trace && status != LUA_OK) fprintf(stderr, "fuzz error: %s\n", lua_tostring(L, -1));
    if (status != LUA_OK && (in.byte() & 3) == 0) return lua_error(L);  // sometimes the error escapes the render function
    lua_settop(L, top);
  }
  return 0;
}

void assertionCheck(const char* when) {
  static const bool fatal = getenv("ZELVIX_FUZZ_ASSERTIONS") && !strcmp(getenv("ZELVIX_FUZZ_ASSERTIONS"), "fatal");
  if (g_assertions == 0 || !fatal) return;
  fprintf(stderr, "fuzz_imgui_bindings: Dear ImGui assertion %s: %s\n", when, g_lastAssertion.c_str());
  abort();
}

}  // namespace

// Dialogs of the module's error log: a failed assertion of Dear ImGui is one.
extern "C" int SDL_ShowSimpleMessageBox(Uint32, const char*, const char* message, SDL_Window*) {
  const char* at = message ? strstr(message, "ImGui assertion failed") : nullptr;
  if (at) {
    g_assertions++;
    g_lastAssertion = at;
    (*g_seen)[g_lastAssertion]++;
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Fixture& f = fixture();
  lua_State* L = f.h.L;
  Reader in(data, size);
  g_assertions = 0;
  for (int frame = 0; frame < 3 && in.more(); frame++) {
    f.h.around([&] {
      ImGuiWindow* base = GImGui->CurrentWindow;
      {
        ImGuiBindRenderCall call(L);
        lua_settop(L, 0);
        lua_pushcfunction(L, renderFunction);
        lua_pushlightuserdata(L, &in);
        lua_pcall(L, 1, 0, 0);
        runPendingFinalizers(L);
      }
      if (GImGui->CurrentWindow != base || GImGui->CurrentWindowStack.Size != 2 || GImGui->CurrentTable ||
          GImGui->GroupStack.Size || GImGui->ColorStack.Size || GImGui->StyleVarStack.Size ||
          base->IDStack.Size != 1) {
        fprintf(stderr, "fuzz_imgui_bindings: the frame is not balanced after the render call\n");
        abort();
      }
      assertionCheck("during the render call");
    });
    assertionCheck("at the frame's end");
  }
  return 0;
}
