// The Windows stand-in host's internal interfaces: planted sites, the
// settings of its command line, and how a file of the stand-in adds host
// functions for scenarios.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

struct lua_State;
struct luaL_Reg;

// ---- extensions of the host table ----------------------------------------
// A file of the stand-in that gives scenarios more host functions declares
// one static HostExtension: its functions join the `host` table, and its
// prepare function runs after the options are read and the sites knocked
// out, before the module is loaded. Its release function runs once the
// scenario has ended well and its state is closed, before the program
// returns from main (last-declared extension first): it gives back what
// the extension's functions made.
struct HostExtension {
  HostExtension(const luaL_Reg* functions, void (*prepare)() = nullptr, void (*release)() = nullptr);
};
// The value of a "--set KEY=VALUE" option, or null when not given.
const char* hostSetting(const std::string& key);
// The build number the host reports (--build).
int hostBuildNumber();

// ---- planted sites ----------------------------------------------------------
// Every file of sites adds its rows to the section .data$sites$m:
//   .quad name, first pattern byte, pattern length, decoded target (or 0)
// The rows of all files lie between these two symbols.
struct SiteRow {
  const char* name;
  uint8_t* pattern;
  uint64_t length;
  void* target;  // what a record decodes there
};
extern "C" SiteRow host_site_table[];
extern "C" SiteRow host_site_table_end[];

const SiteRow* findSite(const std::string& name);
// True when the named site was knocked out (--knockout).
bool siteKnockedOut(const std::string& name);

// The rel32 operand at p; where the call or jump at p (E8 / E9 rel32)
// leads; the slot the indirect call or jump at p (FF 15 / FF 25 rel32) goes
// through.
inline int32_t rel32At(const uint8_t* p) {
  int32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline const uint8_t* branchTarget(const uint8_t* p) { return p + 5 + rel32At(p + 1); }
inline const uint8_t* slotOfIndirectBranch(const uint8_t* p) { return p + 6 + rel32At(p + 2); }

// The module as the host loaded it (null before).
void* hostModule();
// The memory of the host's user profile (512 bytes, 16-byte aligned), or null
// while the host has none (--profile). An extension's prepare function may
// lay the game's profile object out in it.
uint8_t* hostProfile();

// Runs code in a fresh state of the host's interpreter on another thread
// (package.cpath as given) and waits for it: "ok", or the error.
std::string hostRunThread(const std::string& code, const std::string& cpath);
