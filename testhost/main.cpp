// The stand-in host: runs one scenario script in a host Lua state that loads
// the module the way the game does, and gives the script a `host` table to
// steer the host and read what it saw.
//
//   testhost [--mod DIR] [--cpath PATTERN] [--build N] [--live NAME]
//            [--knockout SITE]... [--answer BUTTON] [--set KEY=VALUE]... SCRIPT.lua
//
// (kOptions below is the list the usage text is made of; README.md shows
// the same line.)
//
// --live names the build-number shape that stays findable, or a later
// game-object variant (33444, 33872), whose earlier variants' sites are
// knocked out.
//
// Exit status: 0 the script ran without error; 1 it failed; 2 a dialog asked
// for an answer the command line did not give; 3 an exit function or code
// given to host.at_process_exit failed.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "host.h"
#include "lauxlib.h"
#include "lstate.h"
#include "lua.h"
#include "lualib.h"

// The stand-in's interpreter lays its tables out as the game's Lua 5.2.2
// does, whatever the module's build does.
static_assert(sizeof(Table) == 64 && offsetof(Table, metatable) == 16 && offsetof(Table, node) == 32 &&
                  offsetof(Table, sizearray) == 56,
              "the stand-in's tables are not laid out as the game's");

namespace {

// The parsed command line: parseOptions fills it once, then prepareHost and the host functions
// only read it. Options not given keep the defaults shown here.
struct Options {
  std::string modDir;
  std::string cpath;
  int build = 33872;
  // With this default, getBuildNr stays findable, so prepareHost knocks out getBuildNr_Variant2,
  // _Variant3 and _Variant4.
  std::string live = "getBuildNr";
  std::vector<std::string> knockouts;
  std::string answer;
  // Tells an empty --answer value apart from no --answer. Only when it is set does prepareHost
  // pass the answer on and host.options() show it.
  bool haveAnswer = false;
  std::string script;
  // The --set pairs by KEY. A repeated KEY keeps its last VALUE, and host.options().set is filled
  // in key order.
  std::map<std::string, std::string> settings;
};

// One registered addition: its functions are merged into the host table, and prepare, if not null,
// runs at the end of prepareHost.
struct Extension {
  const luaL_Reg* functions;
  void (*prepare)();
};

// A function-local static, so HostExtension objects built by other files' static initializers find
// the list already constructed, whatever the order of initialization.
std::vector<Extension>& extensions() {
  static std::vector<Extension> list;
  return list;
}

// Never destroyed: the host's exported functions read the settings on any
// thread, also while another thread's exit destroys the static objects.
Options& g_options = *new Options;
lua_State* g_L = nullptr;  // the scenario state, null once closed
std::thread::id g_scenarioThread;  // the thread that runs the scenario state
// Makes runExitFunctions run the exit functions at most once, whether main calls it or
// atProcessExit does.
bool g_exitFunctionsRan = false;
// The registry key of the array that host.atexit appends to and runExitFunctions walks.
const char* const kExitFunctions = "testhost.atexit";
// The metatable name that checkState and state_close require of a state box.
const char* const kStateMeta = "testhost.state";

// Every option the command line takes, in the order the usage text shows
// them: an option missing here is refused as unknown, so the text cannot
// leave one out.
struct OptionInfo {
  const char* name;
  const char* value;
  // Makes printUsage add "..." after the option's bracket.
  bool repeats;
  const char* help;
};
const OptionInfo kOptions[] = {
    {"--mod", "DIR", false, "the mod tree: the module is DIR/bin/Zelvix2Native.so (default: ../mod beside the program)"},
    {"--cpath", "PATTERN", false, "more C module search patterns after DIR/bin/?.so"},
    {"--build", "N", false, "the game's build number (default 33872)"},
    {"--live", "NAME", false, "the build-number shape that stays findable (getBuildNr, Variant2, Variant3, Variant4, none) or a later game-object variant (33444, 33872)"},
    {"--knockout", "SITE", true, "removes that code site from the stand-in, as a game build without it"},
    {"--answer", "BUTTON", false, "the button a dialog with buttons gets: its text (e.g. Continue) or close; without it such a dialog ends the run with status 2 (error boxes are recorded and closed at once)"},
    {"--set", "KEY=VALUE", true, "a setting of the stand-in: userdata=DIR the player's user folder, language=TEXT its language, profile=none no user profile yet; every pair is in host.options().set"},
};

// Matches whole arguments only, so a form such as "--mod=DIR" is refused as an unknown option.
bool knownOption(const std::string& a) {
  for (const OptionInfo& o : kOptions)
    if (a == o.name) return true;
  return false;
}

// Wraps the synopsis before it passes 78 columns. Continuation lines start with 15 spaces, the
// length of "usage: testhost", so the brackets line up under the first one.
void printUsage(FILE* out) {
  std::string line = "usage: testhost";
  for (const OptionInfo& o : kOptions) {
    std::string item = std::string(" [") + o.name + " " + o.value + "]" + (o.repeats ? "..." : "");
    // The width is tested before the item is added, so an item that would overflow moves whole to
    // the next line.
    if (line.size() + item.size() > 78) {
      fprintf(out, "%s\n", line.c_str());
      line = "               ";
    }
    line += item;
  }
  fprintf(out, "%s SCRIPT.lua\n", line.c_str());
  for (const OptionInfo& o : kOptions) fprintf(out, "  %s %s\n      %s\n", o.name, o.value, o.help);
  fprintf(out,
          "The working folder is the game's folder: the overlay loads its fonts from res/fonts/ there\n"
          "(build/testhost/ has them); elsewhere it draws with Dear ImGui's built-in font.\n");
}

// Reports the reason and the usage on stderr and ends with status 1.
[[noreturn]] void usage(const char* why) {
  fprintf(stderr, "testhost: %s\n", why);
  printUsage(stderr);
  hostQuickExit(1);
}

// readlink does not add a terminating zero, so its byte count is used as the length. The result is
// "." if the link cannot be read or the path holds no slash.
std::string executableDir() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, size_t(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

// The build-number shape that stays findable; the others are knocked out.
const char* const kBuildNrSites[] = {"getBuildNr", "getBuildNr_Variant2", "getBuildNr_Variant3", "getBuildNr_Variant4"};

// The later game-object variants: the sites of the variants before each,
// knocked out so that the host is that variant (its build-number shape
// stays the first).
struct GameVariant {
  const char* name;
  std::vector<std::string> earlier;
};
// Example: --live 33444 knocks out the three sites listed for it, and --live 33872 the two listed
// for it.
const GameVariant kGameVariants[] = {
    {"33444", {"CGameSummer_LoadGame", "CGameSummer_NewGame", "CGameSummer_Destructor"}},
    {"33872", {"CGameSummer_Destructor", "CGameSummer_Destructor33444"}},
};

const GameVariant* gameVariant(const std::string& live) {
  for (const GameVariant& v : kGameVariants)
    if (live == v.name) return &v;
  return nullptr;
}

// Maps --live to the one kBuildNrSites entry that stays. "Variant3" gives "getBuildNr_Variant3", a
// full name such as "getBuildNr_Variant2" is taken as is, and "33444" gives "getBuildNr". "none"
// matches no entry, so all four are knocked out. Any other value ends in usage, which does not
// return.
std::string buildNrSiteName(const std::string& live) {
  if (live == "getBuildNr" || live == "none") return live;
  if (gameVariant(live)) return "getBuildNr";
  if (live == "Variant2" || live == "Variant3" || live == "Variant4") return std::string("getBuildNr_") + live;
  for (const char* s : kBuildNrSites)
    if (live == s) return live;
  usage((std::string("unknown --live ") + live + " (getBuildNr, Variant2, Variant3, Variant4, none, 33444 or 33872)").c_str());
}

// A single pass: options may stand before or after the script. A value-taking option consumes the
// next argument even if it starts with '-'. --help exits with status 0 as soon as it is reached,
// so only the arguments before it are checked.
void parseOptions(int argc, char** argv) {
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--help") {
      printUsage(stdout);
      fflush(stdout);
      hostQuickExit(0);
    }
    // Any dash argument not in kOptions ends the run here, before the dispatch below. Only
    // arguments without a leading dash can become the script.
    if (!a.empty() && a[0] == '-' && !knownOption(a)) usage((std::string("unknown option ") + a).c_str());
    // Advances i past the value, so the loop does not read the value again as an argument.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage((a + " needs a value").c_str());
      return argv[++i];
    };
    if (a == "--mod")
      g_options.modDir = value();
    else if (a == "--cpath")
      g_options.cpath = value();
    else if (a == "--build") {
      std::string v = value();
      char* end = nullptr;
      // Base 10, with the whole string consumed: "33872x" or "" is refused. strtol allows leading
      // spaces and a sign, so "-5" passes.
      long n = strtol(v.c_str(), &end, 10);
      if (v.empty() || *end) usage((std::string("--build takes a number, not ") + v).c_str());
      g_options.build = int(n);
    } else if (a == "--live")
      g_options.live = value();
    else if (a == "--knockout")
      g_options.knockouts.push_back(value());
    else if (a == "--answer") {
      g_options.answer = value();
      g_options.haveAnswer = true;
    } else if (a == "--set") {
      std::string v = value();
      size_t eq = v.find('=');
      // An empty key ("=x") is refused; an empty value ("KEY=") is kept as the empty string.
      if (eq == std::string::npos || eq == 0) usage((std::string("--set takes KEY=VALUE, not ") + v).c_str());
      g_options.settings[v.substr(0, eq)] = v.substr(eq + 1);
    } else if (!a.empty() && a[0] == '-')
      usage((std::string("unknown option ") + a).c_str());
    else if (g_options.script.empty())
      g_options.script = a;
    else
      usage("only one script");
  }
  if (g_options.script.empty()) usage("no script given");
  // By default the mod tree is the mod folder beside the program's own folder, not one relative to
  // the working folder.
  if (g_options.modDir.empty()) g_options.modDir = executableDir() + "/../mod";
}

// Must run before any host state loads the module. It sets the build number and the dialog answer,
// then knocks out sites: first the --knockout names, then each build-number site other than the
// live one, then the earlier variants' sites. For --live 33872 the added sites are
// getBuildNr_Variant2..4, CGameSummer_Destructor and CGameSummer_Destructor33444.
void prepareHost() {
  setBuildNumber(g_options.build);
  if (g_options.haveAnswer) setDialogAnswer(g_options.answer);
  std::vector<std::string> out = g_options.knockouts;
  std::string live = buildNrSiteName(g_options.live);
  for (const char* s : kBuildNrSites)
    if (live != s) out.push_back(s);
  if (const GameVariant* v = gameVariant(g_options.live)) out.insert(out.end(), v->earlier.begin(), v->earlier.end());
  for (const std::string& name : out) {
    std::string why;
    // A site that knockOutSite refuses ends the run with status 1, also when --live added it
    // rather than --knockout.
    if (!knockOutSite(name, &why)) usage((std::string("--knockout: ") + why).c_str());
  }
  for (const Extension& e : extensions())
    if (e.prepare) e.prepare();
}

// ---- helpers on host states ------------------------------------------------------

int traceback(lua_State* L) {
  // A message handler for lua_pcall. lua_tostring also converts a number, but an error object such
  // as a table or nil gets a line naming its type, so the report is never empty.
  const char* msg = lua_tostring(L, 1);
  if (!msg) msg = lua_pushfstring(L, "(error object is a %s value)", luaL_typename(L, 1));
  luaL_traceback(L, L, msg, 1);
  return 1;
}

// The script's folder as written on the command line, or "." for a bare file name.
std::string scriptDir() {
  size_t slash = g_options.script.rfind('/');
  return slash == std::string::npos ? "." : g_options.script.substr(0, slash);
}

// The module and the tests' helper modules; Lua helpers shared by scenarios
// stand in lib/ next to the script.
void setSearchPaths(lua_State* L) {
  // This replaces the default package.cpath. The module's bin folder is searched first, then any
  // --cpath patterns.
  std::string cpath = g_options.modDir + "/bin/?.so";
  if (!g_options.cpath.empty()) cpath += std::string(";") + g_options.cpath;
  lua_getglobal(L, "package");
  lua_pushstring(L, cpath.c_str());
  lua_setfield(L, -2, "cpath");
  lua_getfield(L, -1, "path");
  // The script's lib/ goes before the default path, so a helper there shadows a module of the same
  // name elsewhere. For tests/a.lua the path starts with "tests/lib/?.lua;".
  std::string path = scriptDir() + "/lib/?.lua;" + (lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
  lua_pop(L, 1);
  lua_pushstring(L, path.c_str());
  lua_setfield(L, -2, "path");
  lua_pop(L, 1);
}

// The common setup for the scenario state, newstate states and the exit-time state. It returns
// null only when luaL_newstate fails. A failing stress-arming script ends the run instead.
lua_State* newHostState() {
  lua_State* L = luaL_newstate();
  if (!L) return nullptr;
  luaL_openlibs(L);
  setSearchPaths(L);
  armForCollectorStress(L);
  return L;
}

// Addresses travel to Lua as lua_Number values, which checkAddress turns back into pointers.
void pushAddress(lua_State* L, const void* p) { lua_pushnumber(L, lua_Number(reinterpret_cast<uintptr_t>(p))); }

uintptr_t checkAddress(lua_State* L, int idx) {
  lua_Number n = luaL_checknumber(L, idx);
  // n != n is true only for NaN. A fraction is dropped by the cast.
  if (n < 0 || n != n) luaL_argerror(L, idx, "not an address");
  return uintptr_t(n);
}

// These two setters expect the target table on top of the stack and leave it there.
void setStringField(lua_State* L, const char* key, const std::string& v) {
  lua_pushlstring(L, v.data(), v.size());
  lua_setfield(L, -2, key);
}

void setNumberField(lua_State* L, const char* key, lua_Number v) {
  lua_pushnumber(L, v);
  lua_setfield(L, -2, key);
}

// ---- the host table ------------------------------------------------------------

int host_dialogs(lua_State* L) {
  // The field names of the five colour rows, in the order of d.colors' first index.
  static const char* const colorNames[5] = {"background", "text", "button_border", "button_background",
                                            "button_selected"};
  // A snapshot: dialogs recorded after this call are not added to the returned array. The "colors"
  // field is absent when hasColors is false.
  std::vector<RecordedDialog> dialogs = recordedDialogs();
  lua_createtable(L, int(dialogs.size()), 0);
  for (size_t i = 0; i < dialogs.size(); i++) {
    const RecordedDialog& d = dialogs[i];
    lua_createtable(L, 0, 6);
    setStringField(L, "title", d.title);
    setStringField(L, "text", d.text);
    setNumberField(L, "flags", d.flags);
    lua_pushboolean(L, d.simple);
    lua_setfield(L, -2, "simple");
    lua_createtable(L, int(d.buttons.size()), 0);
    for (size_t b = 0; b < d.buttons.size(); b++) {
      lua_createtable(L, 0, 3);
      setNumberField(L, "id", d.buttons[b].id);
      setStringField(L, "text", d.buttons[b].text);
      setNumberField(L, "flags", d.buttons[b].flags);
      lua_rawseti(L, -2, int(b + 1));
    }
    lua_setfield(L, -2, "buttons");
    if (d.hasColors) {
      lua_createtable(L, 0, 5);
      for (int c = 0; c < 5; c++) {
        lua_createtable(L, 3, 0);
        for (int k = 0; k < 3; k++) {
          lua_pushnumber(L, d.colors[c][k]);
          lua_rawseti(L, -2, k + 1);
        }
        lua_setfield(L, -2, colorNames[c]);
      }
      lua_setfield(L, -2, "colors");
    }
    lua_rawseti(L, -2, int(i + 1));
  }
  return 1;
}

int host_spawns(lua_State* L) {
  std::vector<RecordedSpawn> spawns = recordedSpawns();
  lua_createtable(L, int(spawns.size()), 0);
  for (size_t i = 0; i < spawns.size(); i++) {
    // Each spawn is one table: argv in the array part and its file under "file".
    lua_createtable(L, int(spawns[i].argv.size()), 1);
    for (size_t a = 0; a < spawns[i].argv.size(); a++) {
      lua_pushstring(L, spawns[i].argv[a].c_str());
      lua_rawseti(L, -2, int(a + 1));
    }
    setStringField(L, "file", spawns[i].file);
    lua_rawseti(L, -2, int(i + 1));
  }
  return 1;
}

int host_output(lua_State* L) {
  // Passed with its length, so zero bytes in the captured text survive.
  std::string s = capturedStdout();
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

int host_stderr(lua_State* L) {
  std::string s = capturedStderr();
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

int host_buildnr_caller(lua_State* L) {
  // nil when lastBuildNrCaller returns null.
  const char* c = lastBuildNrCaller();
  if (c)
    lua_pushstring(L, c);
  else
    lua_pushnil(L);
  return 1;
}

int host_set_build(lua_State* L) {
  // The script can change the build number mid-run. The integer is narrowed to int.
  setBuildNumber(int(luaL_checkinteger(L, 1)));
  return 0;
}

// Keyed by site name, so a name listed twice keeps the later entry's address and length.
int host_sites(lua_State* L) {
  lua_newtable(L);
  for (const HostSite* s = testhost_site_table; s < testhost_site_table_end; s++) {
    lua_createtable(L, 0, 2);
    pushAddress(L, s->address);
    lua_setfield(L, -2, "address");
    setNumberField(L, "length", lua_Number(s->length));
    lua_setfield(L, -2, s->name);
  }
  return 1;
}

int host_call_site(lua_State* L) {
  const char* name = luaL_checkstring(L, 1);
  const HostSite* s = findSite(name);
  if (!s) return luaL_error(L, "no site named '%s'", name);
  // Only sites with an entry can be called; the entry is called as a function taking nothing and
  // returning int.
  if (!s->entry) return luaL_error(L, "site '%s' is not callable", name);
  int r = reinterpret_cast<int (*)()>(s->entry)();
  lua_pushinteger(L, r);
  return 1;
}

int host_read_bytes(lua_State* L) {
  uintptr_t addr = checkAddress(L, 1);
  lua_Integer n = luaL_checkinteger(L, 2);
  luaL_argcheck(L, n >= 0, 2, "negative length");
  // Copies n bytes from the address into a Lua string; a length of 0 gives "".
  lua_pushlstring(L, reinterpret_cast<const char*>(addr), size_t(n));
  return 1;
}

// null for an unknown name, which pushAddress then gives to Lua as 0.
const void* siteTarget(const char* name) {
  const HostSite* s = findSite(name);
  return s ? s->target : nullptr;
}

int host_nilobject(lua_State* L) {
  pushAddress(L, siteTarget("lua_nilobject"));
  return 1;
}

int host_dummynode(lua_State* L) {
  pushAddress(L, siteTarget("lua_dummynode"));
  return 1;
}

int host_throwfn(lua_State* L) {
  pushAddress(L, siteTarget("lua_throw"));
  return 1;
}

// The address of the state that makes the call; inside a coroutine that is the coroutine's state,
// not the main one.
int host_state_address(lua_State* L) {
  pushAddress(L, L);
  return 1;
}

// The whole memory map as text, read in 4 KiB pieces; "" if the file cannot be opened.
int host_maps(lua_State* L) {
  std::string s;
  if (FILE* f = fopen("/proc/self/maps", "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) s.append(buf, n);
    fclose(f);
  }
  lua_pushlstring(L, s.data(), s.size());
  return 1;
}

// A new table on each call. "knockout" lists only the --knockout values, not the sites that --live
// added.
int host_options(lua_State* L) {
  lua_newtable(L);
  setStringField(L, "mod", g_options.modDir);
  setStringField(L, "cpath", g_options.cpath);
  setNumberField(L, "build", g_options.build);
  setStringField(L, "live", g_options.live);
  setStringField(L, "script", g_options.script);
  if (g_options.haveAnswer) setStringField(L, "answer", g_options.answer);
  lua_createtable(L, int(g_options.knockouts.size()), 0);
  for (size_t i = 0; i < g_options.knockouts.size(); i++) {
    lua_pushstring(L, g_options.knockouts[i].c_str());
    lua_rawseti(L, -2, int(i + 1));
  }
  lua_setfield(L, -2, "knockout");
  lua_newtable(L);
  for (const auto& kv : g_options.settings) setStringField(L, kv.first.c_str(), kv.second);
  lua_setfield(L, -2, "set");
  return 1;
}

int host_atexit(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_getfield(L, LUA_REGISTRYINDEX, kExitFunctions);
  lua_pushvalue(L, 1);
  // Appends after the array's current length. runExitFunctions later calls the functions in this
  // order.
  lua_rawseti(L, -2, int(lua_rawlen(L, -2) + 1));
  return 0;
}

// Code that runs at process exit in a fresh host state, from a C exit handler
// registered when the scenario asks for it: handlers registered later (as
// the destructors of statics first used later) have already run by then, as
// in a host whose own exit handlers still call into the module.
std::vector<std::string>& processExitCode() {
  // Allocated and never freed, so the vector is still there when runProcessExitCode runs during
  // exit.
  static auto* code = new std::vector<std::string>;  // still there at exit
  return *code;
}

// Each host.at_process_exit call pushes one string and registers this handler once. atexit runs
// handlers last-registered first, so back() belongs to this run. Example: codes A then B run as B,
// then A.
void runProcessExitCode() {
  // atexit runs handlers last-registered first: the last code is this one's.
  std::string code = processExitCode().back();
  processExitCode().pop_back();
  // A fresh state, because main has closed the scenario state before calling exit(0).
  lua_State* S = newHostState();
  if (!S) {
    fprintf(stderr, "testhost: %s: cannot create a state at exit\n", g_options.script.c_str());
    hostQuickExit(3);
  }
  lua_pushcfunction(S, traceback);
  int status = luaL_loadbuffer(S, code.data(), code.size(), "=at_process_exit");
  // Index 1 is the traceback handler pushed before the chunk.
  if (status == LUA_OK) status = lua_pcall(S, 0, 0, 1);
  if (status != LUA_OK) {
    fprintf(stderr, "testhost: %s: code at process exit failed: %s\n", g_options.script.c_str(),
            hostErrorText(S, -1).c_str());
    hostQuickExit(3);
  }
  lua_close(S);
}

int host_at_process_exit(lua_State* L) {
  size_t len;
  const char* code = luaL_checklstring(L, 1, &len);
  // Copied with its length, so the code is kept even after L's string is collected, and embedded
  // zeros are kept too.
  processExitCode().emplace_back(code, len);
  if (atexit(runProcessExitCode) != 0) return luaL_error(L, "atexit failed");
  return 0;
}

// ---- independent host states -------------------------------------------------

struct StateBox {
  // null once closed; state_close sets it so, and checkState refuses such a box.
  lua_State* S;
};

StateBox* checkState(lua_State* L) {
  StateBox* box = static_cast<StateBox*>(luaL_checkudata(L, 1, kStateMeta));
  if (!box->S) luaL_error(L, "the state is closed");
  return box;
}

// What S's code returned is read in S and copied out before anything is
// pushed in L: a finalizer of L's that runs S again would free it.
int state_run(lua_State* L) {
  StateBox* box = checkState(L);
  size_t len;
  const char* code = luaL_checklstring(L, 2, &len);
  lua_State* S = box->S;
  // Emptied so that the traceback handler sits at 1 and the results start at 2, where they are
  // read.
  lua_settop(S, 0);
  lua_pushcfunction(S, traceback);
  int status = luaL_loadbuffer(S, code, len, "=newstate");
  if (status == LUA_OK) status = lua_pcall(S, 0, LUA_MULTRET, 1);
  std::vector<HostValue> results;
  std::string error;
  if (status != LUA_OK)
    error = hostErrorText(S, -1);
  else if (!readHostValuesProtected(S, 2, &results, &error))
    status = LUA_ERRRUN;
  // S is left with an empty stack whether the run failed or not, before L raises any error.
  lua_settop(S, 0);
  if (status != LUA_OK) return luaL_error(L, "newstate:run failed: %s", error.c_str());
  int n = int(results.size());
  // Make room for every result before pushing them.
  luaL_checkstack(L, n, "too many results");
  for (const HostValue& v : results) pushHostValue(L, v);
  return n;
}

int state_address(lua_State* L) {
  pushAddress(L, checkState(L)->S);
  return 1;
}

// Also the __gc of state boxes. S is cleared before lua_close, so a second close, or a collection
// after close, does nothing.
int state_close(lua_State* L) {
  StateBox* box = static_cast<StateBox*>(luaL_checkudata(L, 1, kStateMeta));
  if (box->S) {
    lua_State* S = box->S;
    box->S = nullptr;
    lua_close(S);
  }
  return 0;
}

int host_newstate(lua_State* L) {
  StateBox* box = static_cast<StateBox*>(lua_newuserdata(L, sizeof(StateBox)));
  // Cleared and given its metatable before the state exists, so the __gc that may run if creation
  // fails sees null.
  box->S = nullptr;
  luaL_setmetatable(L, kStateMeta);
  box->S = newHostState();
  if (!box->S) return luaL_error(L, "cannot create a state");
  return 1;
}

// Loaded into the scenario state only. Level 2 in error blames the caller's line. For example,
// assert_eq(3, 4, "count") raises "count: expected 4, got 3". The find calls are plain, so a
// needle such as "%d" or "." matches literally.
const char* const kPrelude = R"lua(
local function show(v)
  if type(v) == "string" then return string.format("%q", v) end
  return tostring(v)
end
-- failures name the caller's line and the values involved
function assert(v, msg, ...)
  if not v then
    error((msg ~= nil and tostring(msg) or "assertion failed!") .. " (got " .. show(v) .. ")", 2)
  end
  return v, msg, ...
end
function assert_eq(actual, expected, what)
  if actual ~= expected then
    error(string.format("%s: expected %s, got %s", what or "value", show(expected), show(actual)), 2)
  end
  return actual
end
function assert_contains(text, needle, what)
  if type(text) ~= "string" or not string.find(text, needle, 1, true) then
    error(string.format("%s: %s not found in %s", what or "text", show(needle), show(text)), 2)
  end
  return text
end
function assert_not_contains(text, needle, what)
  if type(text) == "string" and string.find(text, needle, 1, true) then
    error(string.format("%s: %s unexpectedly found in %s", what or "text", show(needle), show(text)), 2)
  end
  return text
end
)lua";

void openHostTable(lua_State* L) {
  static const luaL_Reg hostFunctions[] = {
      {"dialogs", host_dialogs},
      {"spawns", host_spawns},
      {"output", host_output},
      {"stderr", host_stderr},
      {"buildnr_caller", host_buildnr_caller},
      {"set_build", host_set_build},
      {"sites", host_sites},
      {"call_site", host_call_site},
      {"read_bytes", host_read_bytes},
      {"newstate", host_newstate},
      {"atexit", host_atexit},
      {"at_process_exit", host_at_process_exit},
      {"nilobject", host_nilobject},
      {"dummynode", host_dummynode},
      {"throwfn", host_throwfn},
      {"state_address", host_state_address},
      {"maps", host_maps},
      {"options", host_options},
      {nullptr, nullptr},
  };
  static const luaL_Reg stateMethods[] = {
      {"run", state_run},
      {"close", state_close},
      {"address", state_address},
      {nullptr, nullptr},
  };
  // State boxes get their methods through __index and are closed by __gc when collected.
  luaL_newmetatable(L, kStateMeta);
  luaL_newlib(L, stateMethods);
  lua_setfield(L, -2, "__index");
  lua_pushcfunction(L, state_close);
  lua_setfield(L, -2, "__gc");
  lua_pop(L, 1);

  // Each scenario state starts with an empty array for host.atexit.
  lua_newtable(L);
  lua_setfield(L, LUA_REGISTRYINDEX, kExitFunctions);

  luaL_newlib(L, hostFunctions);
  // Added after the built-ins, so an extension function with the same name replaces one.
  for (const Extension& e : extensions()) luaL_setfuncs(L, e.functions, 0);
  lua_setglobal(L, "host");

  // The prelude runs without a message handler, so the report has only the message, with status 1.
  if (luaL_loadbuffer(L, kPrelude, strlen(kPrelude), "=(testhost prelude)") != LUA_OK ||
      lua_pcall(L, 0, 0, 0) != LUA_OK) {
    fprintf(stderr, "testhost: prelude failed: %s\n", lua_tostring(L, -1));
    hostQuickExit(1);
  }
}

// Runs the scenario's exit functions once, in the scenario state.
void runExitFunctions() {
  // The array is at base+1. Each pass pushes the handler at base+2 and the function at base+3,
  // then trims back to base+1. n is read once, so functions that an exit function adds are not
  // run. The first failure ends the run with status 3 and skips the rest.
  lua_State* L = g_L;
  if (!L || g_exitFunctionsRan) return;
  g_exitFunctionsRan = true;
  lua_checkstack(L, 8);
  int base = lua_gettop(L);
  lua_getfield(L, LUA_REGISTRYINDEX, kExitFunctions);
  int n = int(lua_rawlen(L, -1));
  for (int i = 1; i <= n; i++) {
    lua_pushcfunction(L, traceback);
    lua_rawgeti(L, base + 1, i);
    if (lua_pcall(L, 0, 0, base + 2) != LUA_OK) {
      fprintf(stderr, "testhost: %s: exit function failed: %s\n", g_options.script.c_str(),
              hostErrorText(L, -1).c_str());
      hostQuickExit(3);
    }
    lua_settop(L, base + 1);
  }
  lua_settop(L, base);
}

// The exit functions run on the scenario's own thread: a thread that ends
// the process while the script still runs leaves them, as the script never
// got to its end and its state is busy.
void atProcessExit() {
  // captureStop runs on any thread, the exit functions only on the scenario thread.
  if (std::this_thread::get_id() == g_scenarioThread) runExitFunctions();
  captureStop();
}

}  // namespace

void armForCollectorStress(lua_State* L) {
  // Unset or empty does nothing. Otherwise the script runs in every new host state, with the
  // string "host" as its one argument.
  const char* script = getenv("ZELVIX_GC_ARM");
  if (!script || !*script) return;
  lua_pushcfunction(L, traceback);
  int status = luaL_loadfile(L, script);
  if (status == LUA_OK) {
    lua_pushliteral(L, "host");
    // After loadfile the stack holds handler, chunk and "host", so -3 is the handler.
    status = lua_pcall(L, 1, 0, -3);
  }
  if (status != LUA_OK) {
    fprintf(stderr, "testhost: arming %s failed: %s\n", script, lua_tostring(L, -1) ? lua_tostring(L, -1) : "");
    hostQuickExit(1);
  }
  // Pops the handler and leaves the stack as it was.
  lua_pop(L, 1);
}

HostExtension::HostExtension(const luaL_Reg* functions, void (*prepare)()) {
  // Objects built at namespace scope register before main, so prepareHost and openHostTable see
  // them.
  extensions().push_back({functions, prepare});
}

const char* hostSetting(const std::string& key) {
  auto it = g_options.settings.find(key);
  // null when the key was never set. The pointer stays valid because g_options is never destroyed
  // and is not changed after parsing.
  return it == g_options.settings.end() ? nullptr : it->second.c_str();
}

int main(int argc, char** argv) {
  g_scenarioThread = std::this_thread::get_id();
  captureStart();
  // Registered before any at_process_exit handler, so it runs after them, and captureStop comes
  // last.
  atexit(atProcessExit);
  parseOptions(argc, argv);
  prepareHost();

  lua_State* L = newHostState();
  if (!L) usage("cannot create the scenario state");
  g_L = L;
  openHostTable(L);

  lua_pushcfunction(L, traceback);
  int status = luaL_loadfile(L, g_options.script.c_str());
  if (status == LUA_OK) status = lua_pcall(L, 0, 0, 1);
  if (status != LUA_OK) {
    fprintf(stderr, "testhost: scenario %s failed:\n%s\n", g_options.script.c_str(), hostErrorText(L, -1).c_str());
    // exit rather than return: atProcessExit still runs the exit functions after a failed script,
    // and a failing one turns the status into 3.
    exit(1);
  }
  lua_settop(L, 0);
  // Run before g_L is cleared, so the later atexit pass finds g_L null and skips them.
  runExitFunctions();
  g_L = nullptr;
  lua_close(L);
  exit(0);
}
