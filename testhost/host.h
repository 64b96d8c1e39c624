// The stand-in host's internal interfaces: planted sites, the build number
// it reports, what its exported SDL and spawn functions recorded, and the
// capture of its standard output and standard error.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct lua_State;
struct luaL_Reg;

// ---- extensions of the host table ----------------------------------------
// A file of the stand-in that gives scenarios more host functions declares
// one static HostExtension: its functions join the `host` table, and its
// prepare function runs after the options are read, before the scenario.
struct HostExtension {
  HostExtension(const luaL_Reg* functions, void (*prepare)() = nullptr);
};
// The value of a "--set KEY=VALUE" option, or null when not given.
const char* hostSetting(const std::string& key);

// ---- collector stress ---------------------------------------------------------
// With ZELVIX_GC_ARM naming the arming script (tests/lib/gcstress_arm.lua),
// runs it in a new state of the stand-in before the state's first code.
void armForCollectorStress(lua_State* L);

// ---- values read out of a host state ---------------------------------------------
// A value that crosses from one host state to another: nil, a boolean, a
// number, or the text of anything else (as tostring makes it).
struct HostValue {
  int type = 0;  // LUA_TNIL, LUA_TBOOLEAN, LUA_TNUMBER or LUA_TSTRING
  bool b = false;
  double n = 0;
  std::string s;
};

// The value at idx, read in the state whose C function runs: text made of it
// raises there.
HostValue readHostValue(lua_State* L, int idx);
// Reads the values from index `from` to the top of S, which no protected call
// of S runs any more (its code has returned), and removes them: under a
// protected call of its own, since making a value's text may call its
// __tostring or run a finalizer that raises. False with the error's text.
bool readHostValuesProtected(lua_State* S, int from, std::vector<HostValue>* out, std::string* error);
void pushHostValue(lua_State* L, const HostValue& v);
// The text of the error object at idx without making any: a text as it is,
// anything else by its type.
std::string hostErrorText(lua_State* L, int idx);

// ---- planted sites (sites_core.S) ---------------------------------------
struct HostSite {
  const char* name;
  uint8_t* address;  // first byte of the search pattern
  uint64_t length;   // pattern length
  void* entry;       // function that runs the site, or null
  void* target;      // what a record decodes at this site, or null
};

extern "C" HostSite testhost_site_table[];
extern "C" HostSite testhost_site_table_end[];

const HostSite* findSite(const std::string& name);
// Overwrites the first pattern byte of the named site with int3 so that no
// record finds it. False (with a reason) for an unknown name.
bool knockOutSite(const std::string& name, std::string* why);
// True when the named site was knocked out.
bool siteKnockedOut(const std::string& name);

// ---- build number -----------------------------------------------------------
void setBuildNumber(int build);
int hostBuildNumber();
// "getBuildNr", "Variant2", "Variant3", "Variant4" or null.
const char* lastBuildNrCaller();

extern "C" int host_site_replacecall(void);
constexpr int kReplaceCallTargetValue = 1234;

// ---- dialogs and spawned programs -------------------------------------------
struct RecordedButton {
  int id;
  std::string text;
  uint32_t flags;
};

struct RecordedDialog {
  std::string title;
  std::string text;
  uint32_t flags = 0;
  bool simple = false;
  std::vector<RecordedButton> buttons;
  bool hasColors = false;
  uint8_t colors[5][3] = {};  // background, text, button border, button background, button selected
};

std::vector<RecordedDialog> recordedDialogs();
struct RecordedSpawn {
  std::string file;
  std::vector<std::string> argv;
};

std::vector<RecordedSpawn> recordedSpawns();
// The text of the button a button dialog answers, or "close".
void setDialogAnswer(const std::string& answer);

// ---- capture of standard output and standard error ------------------------------
void captureStart();
// Flushes stdio and waits until everything written so far is kept.
void captureDrain();
std::string capturedStdout();
std::string capturedStderr();
// Drains and puts the original descriptors back; later output goes straight through.
void captureStop();
// Drains and ends the process at once with the code (no exit handlers).
[[noreturn]] void hostQuickExit(int code);
