// The Windows stand-in host: a PE executable at a fixed base with its own
// Lua 5.2 interpreter, which loads the module the game's way (`require` of
// bin\Zelvix2Native.dll) and runs one scenario script.
//
//   testhost_win [--mod DIR] [--build N] [--knockout SITE[,SITE...]]... [--answer BUTTON]
//                [--profile] [--set KEY=VALUE]... [--census] SCRIPT.lua
//
// --profile gives the host a user profile (without it the host has none yet).
//
// Before the script runs, the host loads the module itself and rewrites the
// module's import slots for message boxes, shell opens, process creation and
// SDL's message boxes, so that every dialog is recorded and answered from
// the command line (BUTTON: quit, continue, website or fail) and nothing
// reaches a screen or a browser. Processes are recorded and then started.
//
// --set gives a setting to the stand-in's extensions (hostSetting).
//
// --census counts each site's search pattern in the host's section that
// holds it and fails unless every one occurs exactly once.

#include <windows.h>
#include <psapi.h>
#include <shellapi.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// The host calls main itself; SDL only lends its message-box types.
#define SDL_MAIN_HANDLED
#include <SDL2/SDL.h>

#include "PEImage.h"
#include "host.h"
#include "import_slots.h"

// The host's interpreter is compiled as C++, as the game's is.
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

// ---- the sites (sites_win.S) ------------------------------------------------------

extern "C" void host_buildnr_site();

namespace {

struct Options {
  std::string modDir = ".";
  int build = 33872;
  std::vector<std::string> knockouts;
  std::string answer = "continue";
  bool census = false;
  bool profile = false;
  std::map<std::string, std::string> settings;
  std::string script;
} g_options;

struct Extension {
  const luaL_Reg* functions;
  void (*prepare)();
  void (*release)();
};
std::vector<Extension>& extensions() {
  static std::vector<Extension> all;
  return all;
}

HMODULE g_module = nullptr;

int g_buildAsked = 0;
const char* g_buildCaller = "";

// The host's user profile, once it has one: the module reads nothing of it
// but hands it back to the host.
alignas(16) uint8_t g_profile[512];
bool g_hasProfile = false;
std::vector<void*> g_refreshes;

}  // namespace

// The host's build-number functions (one per code shape) and the reporter
// its start-up calls.
extern "C" int host_build_number() {
  g_buildCaller = "getBuildNr";
  return g_options.build;
}
extern "C" int host_buildnr_mai() {
  g_buildCaller = "getBuildNr_Mai";
  return g_options.build;
}
extern "C" int host_buildnr_summer() {
  g_buildCaller = "getBuildNr_Summer";
  return g_options.build;
}
extern "C" void* host_get_user_profile() { return g_hasProfile ? g_profile : nullptr; }
extern "C" void host_refresh_mods(void* profile) { g_refreshes.push_back(profile); }
extern "C" void host_build_report(void* slot, const char* label) {
  if (slot && label) ++g_buildAsked;
}

namespace {

// ---- recording ---------------------------------------------------------------------

struct Dialog {
  std::string kind;  // "win32", "sdl", "sdl_simple"
  std::string title;
  std::string text;
  std::vector<std::string> buttons;
};
struct ShellOpen {
  std::string verb, file;
};

std::mutex g_recordLock;
std::vector<Dialog> g_dialogs;
std::vector<ShellOpen> g_shellOpens;
std::vector<std::string> g_processes;

std::string utf8(const wchar_t* w) {
  if (!w) return std::string();
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, &out[0], n, nullptr, nullptr);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}

// host.on_dialog(fn): fn(text) runs while each later message box is open,
// as the game goes on behind a box the player has not closed yet; only for
// boxes opened on the thread of the state that set it.
struct DialogHandler {
  lua_State* L = nullptr;
  int ref = LUA_NOREF;
  DWORD thread = 0;
  bool running = false;
} g_dialogHandler;

void runDialogHandler(const std::string& text) {
  DialogHandler& h = g_dialogHandler;
  if (!h.L || h.running || GetCurrentThreadId() != h.thread) return;
  h.running = true;
  lua_rawgeti(h.L, LUA_REGISTRYINDEX, h.ref);
  lua_pushlstring(h.L, text.data(), text.size());
  if (lua_pcall(h.L, 1, 0, 0) != LUA_OK) {
    fprintf(stderr, "testhost_win: the dialog handler failed: %s\n", lua_tostring(h.L, -1));
    fflush(stderr);
    exit(1);
  }
  h.running = false;
}

int WINAPI recordMessageBoxW(HWND, LPCWSTR text, LPCWSTR title, UINT) {
  const std::string said = utf8(text);
  {
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_dialogs.push_back({"win32", utf8(title), said, {}});
  }
  runDialogHandler(said);
  return IDOK;
}

HINSTANCE WINAPI recordShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR, LPCWSTR, INT) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  g_shellOpens.push_back({utf8(verb), utf8(file)});
  return reinterpret_cast<HINSTANCE>(static_cast<intptr_t>(33));  // > 32: success
}

BOOL WINAPI recordCreateProcessW(LPCWSTR app, LPWSTR cmd, LPSECURITY_ATTRIBUTES pa, LPSECURITY_ATTRIBUTES ta,
                                 BOOL inherit, DWORD flags, LPVOID env, LPCWSTR dir, LPSTARTUPINFOW si,
                                 LPPROCESS_INFORMATION pi) {
  {
    std::lock_guard<std::mutex> guard(g_recordLock);
    g_processes.push_back(utf8(cmd));
  }
  return CreateProcessW(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
}

int answerId(const SDL_MessageBoxData* data, int* buttonid) {
  const std::string& a = g_options.answer;
  if (a == "fail") return -1;
  const char* wanted = a == "quit" ? "No, quit!" : a == "website" ? "Website" : "Continue";
  for (int i = 0; i < data->numbuttons; ++i)
    if (strcmp(data->buttons[i].text, wanted) == 0) {
      *buttonid = data->buttons[i].buttonid;
      return 0;
    }
  *buttonid = -1;  // closed without a button
  return 0;
}

int SDLCALL recordShowMessageBox(const SDL_MessageBoxData* data, int* buttonid) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  Dialog d{"sdl", data->title ? data->title : "", data->message ? data->message : "", {}};
  for (int i = 0; i < data->numbuttons; ++i) d.buttons.push_back(data->buttons[i].text);
  g_dialogs.push_back(d);
  fprintf(stdout, "testhost: dialog \"%s\" answered %s\n", d.title.c_str(), g_options.answer.c_str());
  fflush(stdout);
  return answerId(data, buttonid);
}

int SDLCALL recordShowSimpleMessageBox(Uint32, const char* title, const char* message, SDL_Window*) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  g_dialogs.push_back({"sdl_simple", title ? title : "", message ? message : "", {}});
  fprintf(stdout, "testhost: simple dialog \"%s\"\n", title ? title : "");
  fflush(stdout);
  return 0;
}

// ---- import slots ------------------------------------------------------------------------

void rewriteModuleImports(HMODULE module) {
  rewriteImport(module, "USER32.dll", "MessageBoxW", reinterpret_cast<void*>(&recordMessageBoxW));
  rewriteImport(module, "SHELL32.dll", "ShellExecuteW", reinterpret_cast<void*>(&recordShellExecuteW));
  rewriteImport(module, "KERNEL32.dll", "CreateProcessW", reinterpret_cast<void*>(&recordCreateProcessW));
  rewriteImport(module, "SDL2.dll", "SDL_ShowMessageBox", reinterpret_cast<void*>(&recordShowMessageBox));
  rewriteImport(module, "SDL2.dll", "SDL_ShowSimpleMessageBox",
                reinterpret_cast<void*>(&recordShowSimpleMessageBox));
}

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, &out[0], n);
  out.resize(wcslen(out.c_str()));
  return out;
}

// Loads a copy of the module and rewrites its import slots; null on failure.
HMODULE loadModuleCopy(const std::string& path) {
  HMODULE module = LoadLibraryW(wide(path).c_str());
  if (module) rewriteModuleImports(module);
  return module;
}

// ---- sites -----------------------------------------------------------------------------

}  // namespace

const SiteRow* findSite(const std::string& name) {
  for (const SiteRow* s = host_site_table; s < host_site_table_end; ++s)
    if (name == s->name) return s;
  return nullptr;
}

bool siteKnockedOut(const std::string& name) {
  for (const std::string& k : g_options.knockouts)
    if (k == name) return true;
  return false;
}

const char* hostSetting(const std::string& key) {
  auto it = g_options.settings.find(key);
  return it == g_options.settings.end() ? nullptr : it->second.c_str();
}

int hostBuildNumber() { return g_options.build; }

void* hostModule() { return g_module; }

uint8_t* hostProfile() { return g_hasProfile ? g_profile : nullptr; }

HostExtension::HostExtension(const luaL_Reg* functions, void (*prepare)(), void (*release)()) {
  extensions().push_back({functions, prepare, release});
}

namespace {

void knockOut(const SiteRow* site) {
  DWORD old = 0;
  VirtualProtect(site->pattern, 1, PAGE_EXECUTE_READWRITE, &old);
  site->pattern[0] ^= 0xFF;
  VirtualProtect(site->pattern, 1, old, &old);
  FlushInstructionCache(GetCurrentProcess(), site->pattern, 1);
}

// Each site's pattern is counted in the section that holds it (code, or the
// data that type names live in).
int census() {
  auto* base = reinterpret_cast<const uint8_t*>(GetModuleHandleW(nullptr));
  std::vector<PESection> sections;
  if (peLoadedSections(base, &sections) != PEResult::Ok) {
    fprintf(stderr, "census: cannot read the host's sections\n");
    return 1;
  }
  const PESection* text = peFindSection(sections, ".text");
  if (!text) {
    fprintf(stderr, "census: no .text\n");
    return 1;
  }
  printf("census: .text at %p, raw size 0x%x, virtual size 0x%x\n",
         static_cast<const void*>(base + text->virtualAddress), text->rawSize, text->virtualSize);
  int bad = 0;
  for (const SiteRow* row = host_site_table; row < host_site_table_end; ++row) {
    const SiteRow& s = *row;
    const PESection* in = nullptr;
    for (const PESection& section : sections)
      if (s.pattern >= base + section.virtualAddress && s.pattern < base + section.virtualAddress + section.rawSize)
        in = &section;
    size_t count = 0;
    const uint8_t* first = nullptr;
    if (in) {
      const uint8_t* start = base + in->virtualAddress;
      for (size_t at = 0; at + s.length <= in->rawSize; ++at)
        if (memcmp(start + at, s.pattern, s.length) == 0) {
          if (!first) first = start + at;
          ++count;
        }
    }
    const bool ok = count == 1 && first == s.pattern;
    printf("census: %-16s %s %zu match%s%s\n", s.name, in ? in->name.c_str() : "?", count,
           count == 1 ? "" : "es", ok ? "" : "  <- wrong");
    if (!ok) ++bad;
  }
  return bad ? 1 : 0;
}

// ---- the host table ------------------------------------------------------------------------

void setField(lua_State* L, const char* key, const std::string& v) {
  lua_pushlstring(L, v.data(), v.size());
  lua_setfield(L, -2, key);
}

int host_dialogs(lua_State* L) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  lua_createtable(L, static_cast<int>(g_dialogs.size()), 0);
  for (size_t i = 0; i < g_dialogs.size(); ++i) {
    const Dialog& d = g_dialogs[i];
    lua_createtable(L, 0, 4);
    setField(L, "kind", d.kind);
    setField(L, "title", d.title);
    setField(L, "text", d.text);
    lua_createtable(L, static_cast<int>(d.buttons.size()), 0);
    for (size_t b = 0; b < d.buttons.size(); ++b) {
      lua_pushstring(L, d.buttons[b].c_str());
      lua_rawseti(L, -2, static_cast<int>(b + 1));
    }
    lua_setfield(L, -2, "buttons");
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int host_shellopens(lua_State* L) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  lua_createtable(L, static_cast<int>(g_shellOpens.size()), 0);
  for (size_t i = 0; i < g_shellOpens.size(); ++i) {
    lua_createtable(L, 0, 2);
    setField(L, "verb", g_shellOpens[i].verb);
    setField(L, "file", g_shellOpens[i].file);
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

int host_processes(lua_State* L) {
  std::lock_guard<std::mutex> guard(g_recordLock);
  lua_createtable(L, static_cast<int>(g_processes.size()), 0);
  for (size_t i = 0; i < g_processes.size(); ++i) {
    lua_pushstring(L, g_processes[i].c_str());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// host.loadcopy(path): loads another copy of the module with its imports
// rewritten; true, or false and the system's error code.
int host_loadcopy(lua_State* L) {
  const char* path = luaL_checkstring(L, 1);
  if (loadModuleCopy(path)) {
    lua_pushboolean(L, 1);
    return 1;
  }
  lua_pushboolean(L, 0);
  lua_pushinteger(L, static_cast<lua_Integer>(GetLastError()));
  return 2;
}

int host_build(lua_State* L) {
  lua_pushinteger(L, g_options.build);
  return 1;
}

// host.buildnr_caller(): which build-number function was called last.
int host_buildnr_caller(lua_State* L) {
  lua_pushstring(L, g_buildCaller);
  return 1;
}

// host.refreshes(): the profiles the host's mod rescan was called with, and
// the host's profile (addresses as numbers; the profile nil while the host
// has none).
int host_refreshes(lua_State* L) {
  lua_createtable(L, static_cast<int>(g_refreshes.size()), 0);
  for (size_t i = 0; i < g_refreshes.size(); ++i) {
    lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(g_refreshes[i])));
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  if (g_hasProfile)
    lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(g_profile)));
  else
    lua_pushnil(L);
  return 2;
}

int host_buildasked(lua_State* L) {
  lua_pushinteger(L, g_buildAsked);
  return 1;
}

// host.site(name): the address a record decodes at the site, as a number.
int host_site(lua_State* L) {
  const SiteRow* s = findSite(luaL_checkstring(L, 1));
  if (!s) return luaL_error(L, "no site %s", lua_tostring(L, 1));
  lua_pushnumber(L, static_cast<lua_Number>(reinterpret_cast<uintptr_t>(s->target)));
  return 1;
}

// host.exepath(): the host executable's file name as UTF-8.
int host_exepath(lua_State* L) {
  std::vector<wchar_t> buf(32768);
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  buf[n] = 0;
  std::string s = utf8(buf.data());
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

// Removes a file or a tree below a long-form path; false on the first failure.
bool removeTree(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;  // nothing to remove
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str());
  }
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &entry);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (wcscmp(entry.cFileName, L".") == 0 || wcscmp(entry.cFileName, L"..") == 0) continue;
      if (!removeTree(path + L"\\" + entry.cFileName)) {
        FindClose(find);
        return false;
      }
    } while (FindNextFileW(find, &entry));
    FindClose(find);
  }
  return RemoveDirectoryW(path.c_str()) != 0;
}

// host.rmtree(path): removes a file or a whole tree (long paths too); true,
// or false and the system's error code.
int host_rmtree(lua_State* L) {
  std::wstring path = wide(luaL_checkstring(L, 1));
  for (wchar_t& c : path)
    if (c == L'/') c = L'\\';
  if (path.size() > 2 && path[1] == L':') path = L"\\\\?\\" + path;
  if (!removeTree(path)) {
    lua_pushboolean(L, 0);
    lua_pushinteger(L, static_cast<lua_Integer>(GetLastError()));
    return 2;
  }
  lua_pushboolean(L, 1);
  return 1;
}

// host.inheritablepipe(): a pipe whose write end the host marks inheritable,
// as a game's other threads may; returns the write end's handle value and a
// function that tells how many bytes reached the read end.
int pipeBytes(lua_State* L) {
  HANDLE read = lua_touserdata(L, lua_upvalueindex(1));
  DWORD available = 0;
  if (!PeekNamedPipe(read, nullptr, 0, nullptr, &available, nullptr)) available = 0;
  lua_pushinteger(L, static_cast<lua_Integer>(available));
  return 1;
}
int host_inheritablepipe(lua_State* L) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read = nullptr, write = nullptr;
  if (!CreatePipe(&read, &write, &inherit, 0)) return luaL_error(L, "CreatePipe failed");
  SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
  lua_pushinteger(L, static_cast<lua_Integer>(reinterpret_cast<uintptr_t>(write)));
  lua_pushlightuserdata(L, read);
  lua_pushcclosure(L, pipeBytes, 1);
  return 2;  // both ends stay open until the process ends
}

// host.runstate(code): runs code in a new host state (which loads modules
// like the first) and returns its first result as text, or raises its error.
// The state stays open, as a game's states do.
int host_runstate(lua_State* L) {
  size_t len = 0;
  const char* code = luaL_checklstring(L, 1, &len);
  lua_State* S = luaL_newstate();
  if (!S) return luaL_error(L, "cannot create a state");
  luaL_openlibs(S);
  lua_getglobal(S, "package");
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "cpath");
  lua_pushstring(S, lua_tostring(L, -1));
  lua_pop(L, 2);
  lua_setfield(S, -2, "cpath");
  lua_pop(S, 1);
  if (luaL_loadbuffer(S, code, len, "=runstate") != LUA_OK || lua_pcall(S, 0, 1, 0) != LUA_OK) {
    lua_pushstring(L, lua_tostring(S, -1) ? lua_tostring(S, -1) : "(no message)");
    return lua_error(L);
  }
  const char* r = luaL_tolstring(S, -1, &len);
  lua_pushlstring(L, r, len);
  return 1;
}

// host.memory(): the bytes of the process's heap blocks in use (every heap:
// the C runtime's allocations live there). The private bytes the system
// reports do not move under wine.
int host_memory(lua_State* L) {
  std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
  heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
  double used = 0;
  for (HANDLE heap : heaps) {
    if (!HeapLock(heap)) continue;
    PROCESS_HEAP_ENTRY entry{};
    while (HeapWalk(heap, &entry))
      if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) used += static_cast<double>(entry.cbData);
    HeapUnlock(heap);
  }
  lua_pushnumber(L, used);
  return 1;
}

// host.knockouts(): the sites knocked out on the command line.
int host_knockouts(lua_State* L) {
  lua_createtable(L, static_cast<int>(g_options.knockouts.size()), 0);
  for (size_t i = 0; i < g_options.knockouts.size(); ++i) {
    lua_pushstring(L, g_options.knockouts[i].c_str());
    lua_rawseti(L, -2, static_cast<int>(i + 1));
  }
  return 1;
}

// host.userdata(): a new full userdata, for functions that take one.
int host_userdata(lua_State* L) {
  lua_newuserdata(L, 16);
  return 1;
}

int host_on_dialog(lua_State* L) {
  DialogHandler& h = g_dialogHandler;
  if (h.L) luaL_unref(h.L, LUA_REGISTRYINDEX, h.ref);
  h = DialogHandler{};
  if (lua_isnoneornil(L, 1)) return 0;
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_pushvalue(L, 1);
  h.ref = luaL_ref(L, LUA_REGISTRYINDEX);
  lua_rawgeti(L, LUA_REGISTRYINDEX, LUA_RIDX_MAINTHREAD);  // outlives any coroutine
  h.L = lua_tothread(L, -1);
  lua_pop(L, 1);
  h.thread = GetCurrentThreadId();
  return 0;
}

const luaL_Reg kHostFunctions[] = {
    {"dialogs", host_dialogs},   {"shellopens", host_shellopens}, {"processes", host_processes},
    {"loadcopy", host_loadcopy}, {"build", host_build},           {"buildasked", host_buildasked},
    {"site", host_site},         {"exepath", host_exepath},       {"userdata", host_userdata},
    {"knockouts", host_knockouts}, {"buildnr_caller", host_buildnr_caller}, {"refreshes", host_refreshes}, {"rmtree", host_rmtree},     {"inheritablepipe", host_inheritablepipe},
    {"runstate", host_runstate},   {"memory", host_memory},
    {"on_dialog", host_on_dialog},
    {nullptr, nullptr},
};

const char kPrelude[] = R"(
function assert_eq(got, want, what)
  if got ~= want then
    error(string.format("%s: got %s, want %s", what or "value", tostring(got), tostring(want)), 2)
  end
end
function assert_match(text, pattern, what)
  if type(text) ~= "string" or not text:find(pattern) then
    error(string.format("%s: %q does not match %q", what or "text", tostring(text), pattern), 2)
  end
end
)";

int traceback(lua_State* L) {
  const char* msg = lua_tostring(L, 1);
  if (!msg) msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  luaL_traceback(L, L, msg, 1);
  return 1;
}

[[noreturn]] void usage(const char* why) {
  fprintf(stderr,
          "testhost_win: %s\nusage: testhost_win [--mod DIR] [--build N] [--knockout SITE[,SITE...]]... "
          "[--answer quit|continue|website|fail] [--profile] [--set KEY=VALUE]... [--census] SCRIPT.lua\n",
          why);
  exit(2);
}

void parseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage((a + " needs a value").c_str());
      return argv[++i];
    };
    if (a == "--mod") {
      g_options.modDir = value();
    } else if (a == "--build") {
      std::string v = value();
      char* end = nullptr;
      long n = strtol(v.c_str(), &end, 10);
      if (v.empty() || *end) usage(("--build takes a number, not " + v).c_str());
      g_options.build = static_cast<int>(n);
    } else if (a == "--knockout") {
      // one site or several, separated by commas
      std::string list = value() + ",";
      for (size_t at = 0, comma; (comma = list.find(',', at)) != std::string::npos; at = comma + 1) {
        std::string v = list.substr(at, comma - at);
        if (!findSite(v)) usage(("no site " + v).c_str());
        g_options.knockouts.push_back(v);
      }
    } else if (a == "--answer") {
      g_options.answer = value();
      if (g_options.answer != "quit" && g_options.answer != "continue" && g_options.answer != "website" &&
          g_options.answer != "fail")
        usage("--answer takes quit, continue, website or fail");
    } else if (a == "--profile") {
      g_options.profile = true;
    } else if (a == "--set") {
      std::string v = value();
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) usage("--set takes KEY=VALUE");
      g_options.settings[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (a == "--census") {
      g_options.census = true;
    } else if (!a.empty() && a[0] == '-') {
      usage(("unknown option " + a).c_str());
    } else {
      g_options.script = a;
    }
  }
  if (!g_options.census && g_options.script.empty()) usage("no script");
}

// The command line as the system keeps it, in UTF-16, converted to UTF-8,
// the form of every name the module takes: the C library's argv holds it in
// the ANSI code page, which writes accented letters otherwise and most
// letters of other alphabets not at all.
std::vector<std::string> utf8Arguments() {
  int argc = 0;
  LPWSTR* wargv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (!wargv) usage("cannot read the command line");
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    int n = WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, nullptr, 0, nullptr, nullptr);
    std::string a(static_cast<size_t>(n > 0 ? n : 1), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, wargv[i], -1, &a[0], n, nullptr, nullptr);
    a.resize(strlen(a.c_str()));
    args.push_back(a);
  }
  LocalFree(wargv);
  return args;
}

// A UTF-8 name as the host's own interpreter takes it: like the game's, it
// opens files and libraries through the ANSI calls. A name the ANSI code
// page cannot write is refused rather than passed on mangled.
std::string ansiName(const std::string& utf8, const char* what) {
  std::wstring w = wide(utf8);
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) usage((std::string(what) + " has no name in the ANSI code page: " + utf8).c_str());
  std::string a(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, w.c_str(), -1, &a[0], n, nullptr, nullptr);
  a.resize(strlen(a.c_str()));
  return a;
}

void atProcessExit() {
  std::lock_guard<std::mutex> guard(g_recordLock);
  for (const ShellOpen& o : g_shellOpens) printf("testhost: shell %s %s\n", o.verb.c_str(), o.file.c_str());
  printf("testhost: exit with %zu dialog(s)\n", g_dialogs.size());
  fflush(stdout);
}

}  // namespace

int main() {
  std::vector<std::string> args = utf8Arguments();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(&a[0]);
  parseOptions(static_cast<int>(argv.size()), argv.data());
  if (g_options.census) return census();
  // The host asks its build number at start, through its own code site.
  host_buildnr_site();
  g_buildCaller = "";
  g_hasProfile = g_options.profile;
  for (const std::string& k : g_options.knockouts) knockOut(findSite(k));
  for (const Extension& e : extensions())
    if (e.prepare) e.prepare();
  atexit(atProcessExit);

  // The module is loaded and its import slots rewritten before any require.
  std::string dll = g_options.modDir + "\\bin\\Zelvix2Native.dll";
  g_module = loadModuleCopy(dll);
  if (!g_module) {
    fprintf(stderr, "testhost_win: cannot load %s (error %lu)\n", dll.c_str(), GetLastError());
    return 2;
  }

  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  lua_getglobal(L, "package");
  lua_pushstring(L, ansiName(g_options.modDir + "\\bin\\?.dll", "--mod").c_str());
  lua_setfield(L, -2, "cpath");
  lua_pop(L, 1);
  luaL_newlib(L, kHostFunctions);
  for (const Extension& e : extensions()) luaL_setfuncs(L, e.functions, 0);
  lua_setglobal(L, "host");
  if (luaL_dostring(L, kPrelude) != LUA_OK) {
    fprintf(stderr, "testhost_win: prelude: %s\n", lua_tostring(L, -1));
    return 2;
  }

  lua_pushcfunction(L, traceback);
  int status = luaL_loadfile(L, ansiName(g_options.script, "the script").c_str());
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, 1);
  if (status != LUA_OK) {
    const char* msg = lua_tostring(L, -1);
    fprintf(stderr, "testhost_win: scenario %s failed:\n%s\n", g_options.script.c_str(), msg ? msg : "(no message)");
    fflush(stderr);
    return 1;
  }
  printf("testhost: scenario done\n");
  fflush(stdout);
  lua_close(L);
  // What the scenario opened goes while the program is still running: once
  // it has ended, wine gives its Unix process half a second for its last
  // steps and then kills it, and a Vulkan instance left open ends its
  // rasteriser's threads and shader-cache queue in those steps.
  for (auto e = extensions().rbegin(); e != extensions().rend(); ++e)
    if (e->release) e->release();
  return 0;
}
