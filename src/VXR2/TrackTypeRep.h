// The writable track-type repository: the host registers only a read-only
// accessor of its track types for its scripts; a hook at that call registers
// the host's read-write accessor too, as "trackTypeRep_Zelvix2_RW". Only the
// Windows build places it.
#pragma once

#include <cstdint>
#include <string>

#include "HostStd.h"

struct FragmentCode;

// The host's accessor constructors: (Lua table object, key text by value,
// repository) -> the accessor. The Windows game's compiler passes a text by
// value as the address of a temporary that the called function destroys,
// and its set-up also loads a fourth argument register (a flag byte) for
// both calls, which the hook hands on unchanged. On Linux it is the module's
// own calling convention.
#ifdef _WIN32
using HostKeyByValue = hoststd::string*;
using TrackTypeAccessorConstructor = void* (*)(void* solluatable, HostKeyByValue key, void* repo, uint64_t flag);
#else
using HostKeyByValue = std::string;
using TrackTypeAccessorConstructor = void* (*)(void* solluatable, HostKeyByValue key, void* repo);
#endif

extern TrackTypeAccessorConstructor api_res_TrackTypeRep_accessConstructor_readonly;
extern TrackTypeAccessorConstructor api_res_TrackTypeRep_accessConstructor_readwrite;
extern bool LuaRepsRWInstalled;

extern FragmentCode fragCode_scriptingSetupResourcesInterface_res_tracktype_ro;
extern FragmentCode fragCode_scriptingSetupResourcesInterface_res_tracktype_rw;

// Runs the two records until both have succeeded, across calls: the record
// that redirects the read-only call site runs once it succeeded never again
// (its site then holds the module's stub, which it would not recognise), and
// each record's failure is shown once as an error, later ones only logged.
class LuaRepsRWPatch {
 public:
  LuaRepsRWPatch(FragmentCode* ro, FragmentCode* rw) : ro(ro), rw(rw) {}
  // 0: installed, now or before; 1: a record failed.
  int run();
  bool installed() const { return done; }

 private:
  FragmentCode* ro;
  FragmentCode* rw;
  bool rwStored = false;
  bool roPlaced = false;
  bool rwReported = false;
  bool roReported = false;
  bool done = false;
};

// Linux: 0, nothing done. Windows: 0 installed (now or before), 1 a record
// failed; every doPatches tries again until it succeeds.
int patchLuaRepsRW();

// Registers the read-only accessor under `key` as the host asked, then the
// read-write one as "trackTypeRep_Zelvix2_RW"; the read-only one's result.
#ifdef _WIN32
void* api_res_TrackTypeRep_accessConstructor_readonly_hook(void* solluatable, HostKeyByValue key, void* repo,
                                                           uint64_t flag);
#else
void* api_res_TrackTypeRep_accessConstructor_readonly_hook(void* solluatable, HostKeyByValue key, void* repo);
#endif
