// The Windows stand-in's side of the crash diagnostics: the host's assert
// stream and its writer, host functions that run the assert site and open
// files through the two file-open sites (sites_crash.S), from one thread or
// many. The report's lines are read through the capture of standard
// output (host_capture.cpp).
//
// Host functions:
//   host.crash_assert(message [, file]) -> text, bad
//       runs the host's assert path; returns what it wrote to the host's
//       stream, and whether a null text reached the stream's writer.
//   host.crash_open(name, "fiopen"|"wfopen") -> contents or nil
//       opens through the site (name: UTF-8, or a table of UTF-16 units),
//       reads the whole file and closes it.
//   host.crash_write(name, contents)   makes a file (wide name, not through
//       the sites).
//   host.crash_fiopen_seen() -> calls, mode, protection
//       what the host library's opener was last called with.
//   host.crash_patches() -> table
//       what the three sites lead to now: the assert call's target, the
//       opener's import jump (first byte and target), the _wfopen slot.
//   host.crash_open_threads(files, threads, rounds, reports) -> bad, opens, badreports
//       files: {{name=, contents=}, ...}; each thread opens files in turn
//       through both sites and checks what it reads, while this thread runs
//       the assert path `reports` times and checks each frame.
//   host.crash_install_threads(n) -> {results}
//       n new states load the module; then n threads call crashdebug() in
//       them at the same moment. The states stay open, as a game's do.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

extern "C" void host_assert_failed(const char* file, int line, const char* function, const char* message);
extern "C" FILE* host_fiopen_site(const wchar_t* name, int base);
extern "C" int host_wfopen_site(const wchar_t* name, const wchar_t* mode, FILE** out);
// gamestd.dll
extern "C" __declspec(dllimport) long host_std_Fiopen_seen(int* mode, int* prot);

// ---- the host's assert stream ---------------------------------------------------
// An object of the host's own library: nothing like the module's streams, so
// a module that drove it as one of its own would fail here at once.
struct HostStream {
  uint64_t magic;
  std::mutex lock;
  std::string text;
  bool bad;
};
namespace {
constexpr uint64_t kStreamMagic = 0x4d41455254534f48ull;  // "HOSTREAM"
HostStream g_assertStream{kStreamMagic, {}, {}, false};
}  // namespace

extern "C" {
HostStream* host_assert_stream = &g_assertStream;

// The host library's `operator<<(stream&, const char*)`.
HostStream* host_stream_write(HostStream* stream, const char* text) {
  if (!stream || stream->magic != kStreamMagic) {
    fprintf(stderr, "testhost_win: the assert stream's writer got no host stream (%p)\n",
            static_cast<void*>(stream));
    fflush(stderr);
    abort();
  }
  std::lock_guard<std::mutex> guard(stream->lock);
  if (text)
    stream->text += text;
  else
    stream->bad = true;
  return stream;
}
}

namespace {

std::wstring wideFromUTF8(const std::string& s) {
  if (s.empty()) return std::wstring();
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), &out[0], n);
  return out;
}

// A name argument: UTF-8 text, or a table of UTF-16 code units.
std::wstring nameArg(lua_State* L, int index) {
  if (lua_istable(L, index)) {
    std::wstring out;
    const int n = static_cast<int>(lua_rawlen(L, index));
    for (int i = 1; i <= n; ++i) {
      lua_rawgeti(L, index, i);
      const lua_Integer unit = luaL_checkinteger(L, -1);
      lua_pop(L, 1);
      if (unit <= 0 || unit > 0xFFFF) luaL_error(L, "code unit %d out of range", i);
      out.push_back(static_cast<wchar_t>(unit));
    }
    return out;
  }
  size_t len = 0;
  const char* s = luaL_checklstring(L, index, &len);
  return wideFromUTF8(std::string(s, len));
}

void refuseKnockedOut(lua_State* L, const char* site) {
  if (siteKnockedOut(site)) luaL_error(L, "site %s is knocked out: its code cannot run", site);
}

// Reads a stream to its end and closes it.
std::string readAndClose(FILE* f) {
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
  fclose(f);
  return out;
}

// Opens through one of the two sites; false when the open failed.
bool openThrough(bool fiopen, const std::wstring& name, std::string* contents) {
  FILE* f = nullptr;
  if (fiopen)
    f = host_fiopen_site(name.c_str(), 2);  // read, binary; sharing allowed
  else if (!host_wfopen_site(name.c_str(), L"rb", &f))
    f = nullptr;
  if (!f) return false;
  *contents = readAndClose(f);
  return true;
}

bool viaArg(lua_State* L, int index) {
  const char* via = luaL_checkstring(L, index);
  if (strcmp(via, "fiopen") == 0) return true;
  if (strcmp(via, "wfopen") == 0) return false;
  luaL_argerror(L, index, "fiopen or wfopen");
  return false;
}

std::string runAssert(const char* message, const char* file) {
  {
    std::lock_guard<std::mutex> guard(g_assertStream.lock);
    g_assertStream.text.clear();
    g_assertStream.bad = false;
  }
  host_assert_failed(file, 42, "host_function", message);
  std::lock_guard<std::mutex> guard(g_assertStream.lock);
  return g_assertStream.text;
}

int crash_assert(lua_State* L) {
  refuseKnockedOut(L, "crash_assert");
  const char* message = luaL_optstring(L, 1, nullptr);
  const char* file = luaL_optstring(L, 2, "host.cpp");
  const std::string text = runAssert(message, file);
  lua_pushlstring(L, text.data(), text.size());
  lua_pushboolean(L, g_assertStream.bad);
  return 2;
}

int crash_open(lua_State* L) {
  const std::wstring name = nameArg(L, 1);
  const bool fiopen = viaArg(L, 2);
  refuseKnockedOut(L, fiopen ? "crash_fiopen" : "crash_wopen");
  std::string contents;
  if (!openThrough(fiopen, name, &contents)) {
    lua_pushnil(L);
    return 1;
  }
  lua_pushlstring(L, contents.data(), contents.size());
  return 1;
}

int crash_write(lua_State* L) {
  const std::wstring name = nameArg(L, 1);
  size_t len = 0;
  const char* contents = luaL_checklstring(L, 2, &len);
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return luaL_error(L, "cannot make the file (error %d)", int(GetLastError()));
  DWORD written = 0;
  const BOOL ok = WriteFile(h, contents, static_cast<DWORD>(len), &written, nullptr);
  CloseHandle(h);
  if (!ok || written != len) return luaL_error(L, "cannot write the file");
  return 0;
}

int crash_fiopen_seen(lua_State* L) {
  int mode = 0, prot = 0;
  const long calls = host_std_Fiopen_seen(&mode, &prot);
  lua_pushinteger(L, calls);
  lua_pushinteger(L, mode);
  lua_pushinteger(L, prot);
  return 3;
}

void setAddress(lua_State* L, const char* key, const void* p) {
  lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(p)));
  lua_setfield(L, -2, key);
}

int crash_patches(lua_State* L) {
  lua_createtable(L, 0, 6);
  // The call 10 bytes after the assert pattern (11 bytes).
  const uint8_t* call = findSite("crash_assert")->pattern + 21;
  setAddress(L, "assert_call", call[0] == 0xE8 ? branchTarget(call) : nullptr);
  // The opener's call is the pattern's last byte; it leads to the import jump.
  const uint8_t* fcall = findSite("crash_fiopen")->pattern + 8;
  const uint8_t* jump = branchTarget(fcall);
  lua_pushinteger(L, jump[0]);
  lua_setfield(L, -2, "fiopen_jump_op");
  if (jump[0] == 0xE9) {
    setAddress(L, "fiopen_jump_to", branchTarget(jump));
  } else if (jump[0] == 0xFF && jump[1] == 0x25) {
    void* target;
    memcpy(&target, slotOfIndirectBranch(jump), sizeof target);
    setAddress(L, "fiopen_jump_to", target);
  }
  // The call through _wfopen's slot ends where the pattern starts.
  const uint8_t* wcall = findSite("crash_wopen")->pattern - 6;
  void* slotValue;
  memcpy(&slotValue, slotOfIndirectBranch(wcall), sizeof slotValue);
  setAddress(L, "wfopen_slot", slotValue);
  setAddress(L, "host_stream_write", reinterpret_cast<const void*>(&host_stream_write));
  return 1;
}

struct FileCase {
  std::wstring name;
  std::string contents;
};

int crash_open_threads(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  const int threads = static_cast<int>(luaL_checkinteger(L, 2));
  const int rounds = static_cast<int>(luaL_checkinteger(L, 3));
  const int reports = static_cast<int>(luaL_optinteger(L, 4, 0));
  luaL_argcheck(L, threads > 0 && threads <= 64, 2, "1 to 64 threads");
  luaL_argcheck(L, rounds > 0, 3, "at least one round");
  refuseKnockedOut(L, "crash_fiopen");
  refuseKnockedOut(L, "crash_wopen");
  if (reports > 0) refuseKnockedOut(L, "crash_assert");
  std::vector<FileCase> files;
  const int n = static_cast<int>(lua_rawlen(L, 1));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, 1, i);
    luaL_checktype(L, -1, LUA_TTABLE);
    lua_getfield(L, -1, "name");
    lua_getfield(L, -2, "contents");
    FileCase c{nameArg(L, lua_gettop(L) - 1), luaL_checkstring(L, -1)};
    files.push_back(c);
    lua_pop(L, 3);
  }
  luaL_argcheck(L, !files.empty(), 1, "no files");

  std::atomic<int> bad{0}, opens{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int r = 0; r < rounds; ++r) {
        const FileCase& c = files[static_cast<size_t>(t + r * threads) % files.size()];
        std::string got;
        if (!openThrough((t + r) % 2 == 0, c.name, &got) || got != c.contents) ++bad;
        ++opens;
      }
    });
  }
  // Reports while the threads open: each one is a whole frame around the
  // host's message.
  int badReports = 0;
  const std::string hyphens(62, '-');
  const std::string head = "\n" + hyphens + "\nCrashDebug assert hook: \n" + hyphens + "\nNormal assert follows:\n\n";
  for (int i = 0; i < reports; ++i) {
    const std::string message = "concurrent " + std::to_string(i);
    if (runAssert(message.c_str(), "threads.cpp") != head + message + "\n  at threads.cpp") ++badReports;
  }
  for (std::thread& w : workers) w.join();
  lua_pushinteger(L, bad.load());
  lua_pushinteger(L, opens.load());
  lua_pushinteger(L, badReports);
  return 3;
}

int crash_install_threads(lua_State* L) {
  const int n = static_cast<int>(luaL_checkinteger(L, 1));
  luaL_argcheck(L, n > 0 && n <= 32, 1, "1 to 32 states");
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "cpath");
  const std::string cpath = luaL_checkstring(L, -1);
  lua_pop(L, 2);
  std::vector<lua_State*> states;
  for (int i = 0; i < n; ++i) {
    lua_State* S = luaL_newstate();
    if (!S) return luaL_error(L, "cannot create a state");
    luaL_openlibs(S);
    lua_getglobal(S, "package");
    lua_pushstring(S, cpath.c_str());
    lua_setfield(S, -2, "cpath");
    lua_pop(S, 1);
    if (luaL_dostring(S, "crashdebug = require('Zelvix2Native').crashdebug") != LUA_OK)
      return luaL_error(L, "state %d: %s", i + 1, lua_tostring(S, -1));
    states.push_back(S);
  }
  std::vector<lua_Number> results(static_cast<size_t>(n), -1);
  std::vector<std::string> errors(static_cast<size_t>(n));
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      lua_State* S = states[static_cast<size_t>(i)];
      ++ready;
      while (ready.load() < n) std::this_thread::yield();  // all at once
      lua_getglobal(S, "crashdebug");
      if (lua_pcall(S, 0, 1, 0) != LUA_OK)
        errors[static_cast<size_t>(i)] = lua_tostring(S, -1) ? lua_tostring(S, -1) : "(error)";
      else
        results[static_cast<size_t>(i)] = lua_tonumber(S, -1);
      lua_pop(S, 1);
    });
  }
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < n; ++i)
    if (!errors[static_cast<size_t>(i)].empty())
      return luaL_error(L, "state %d: %s", i + 1, errors[static_cast<size_t>(i)].c_str());
  lua_createtable(L, n, 0);
  for (int i = 0; i < n; ++i) {
    lua_pushnumber(L, results[static_cast<size_t>(i)]);
    lua_rawseti(L, -2, i + 1);
  }
  return 1;
}

const luaL_Reg kCrashFunctions[] = {
    {"crash_assert", crash_assert},
    {"crash_open", crash_open},
    {"crash_write", crash_write},
    {"crash_fiopen_seen", crash_fiopen_seen},
    {"crash_patches", crash_patches},
    {"crash_open_threads", crash_open_threads},
    {"crash_install_threads", crash_install_threads},
    {nullptr, nullptr},
};

HostExtension g_crashExtension(kCrashFunctions);

}  // namespace
