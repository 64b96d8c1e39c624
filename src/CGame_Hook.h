// The host's game object: hooks of its constructor calls (load game, new
// game) and of one call in its destructor, which report the game's mod list
// and create and destroy the "Zelvix Game Env" state.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "HostStd.h"
#include "ModList.h"

struct FragmentCode;

using ConfigDict = hoststd::vector<std::pair<hoststd::string, hoststd::string>>;

// The host constructors. The class objects they take by value arrive, in the
// host's calling convention, as pointers to temporaries (on Linux the caller
// destroys them, on Windows the callee); the hooks declare them as those
// pointers and hand them on unchanged, so the host constructor receives the
// very objects its caller made and destroys them if its convention says so.
// Builds up to 28961:
using CGame_CGamePtr = void* (*)(void* CGamePtr, void* UserProfilePtr, ModList* modList, ConfigDict* configDict,
                                 hoststd::string* str1, hoststd::string* str2, bool bool1, int int2,
                                 hoststd::string* str3, void* IProgressMonitorPtr);
// Builds from 28962 on: one more, the unordered map after the configuration.
using CGame_CGameMaiPtr = void* (*)(void* CGamePtr, void* UserProfilePtr, ModList* modList, ConfigDict* configDict,
                                    void* unorderedmap, hoststd::string* str1, hoststd::string* str2, bool bool1,
                                    int int2, hoststd::string* str3, void* IProgressMonitorPtr);

extern std::mutex CGame_mutex;
extern CGame_CGamePtr CGame_CGame_OrgPtr;
extern CGame_CGameMaiPtr CGame_CGameMai_OrgPtr;
extern void* (*CGame_Destructor_OrgPtr)(void*);
// The game object a constructor hook saw last; only logged.
extern std::atomic<void*> CGame_CurrentPtr;

// 0 when the load-game, new-game and destructor sites are hooked; 1 when the
// build is 0 or a site was not found (later sites are then not tried).
int CGame_Hook();

void* CGame_CGame_Hook(void* CGamePtr, void* UserProfilePtr, ModList* modList, ConfigDict* configDict,
                       hoststd::string* str1, hoststd::string* str2, bool bool1, int int2, hoststd::string* str3,
                       void* IProgressMonitorPtr);
void* CGame_CGameMai_Hook(void* CGamePtr, void* UserProfilePtr, ModList* modList, ConfigDict* configDict,
                          void* unorderedmap, hoststd::string* str1, hoststd::string* str2, bool bool1, int int2,
                          hoststd::string* str3, void* IProgressMonitorPtr);
void* CGame_Destructor_Hook(void* ptr);

// Debug print of a configuration to standard output.
void DumpConfigDict(ConfigDict* PairConficDict);

// ---- fragment records (Linux host; the Windows build declares its own under the same names) ----
extern FragmentCode fragCode_CGame_LoadGame_Hook;
extern FragmentCode fragCode_CGame_NewGame_Hook;
extern FragmentCode fragCode_CGame_Destructor_Hook;
extern FragmentCode fragCode_CGameMai_LoadGame_Hook;
extern FragmentCode fragCode_CGameMai_NewGame_Hook;
extern FragmentCode fragCode_CGameVulkan_Destructor_Hook;
extern FragmentCode fragCode_CGameSummer_LoadGame_Hook;
extern FragmentCode fragCode_CGameSummer_LoadGame_Hook33444;
extern FragmentCode fragCode_CGameSummer_NewGame_Hook;
extern FragmentCode fragCode_CGameSummer_NewGame_Hook33444;
extern FragmentCode fragCode_CGameSummer_Destructor_Hook;
extern FragmentCode fragCode_CGameSummer_Destructor_HookLinux33444;
extern FragmentCode fragCode_CGameSummer_Destructor_HookLinux33872;
// Windows host only; declared, never run here.
extern FragmentCode fragCode_CGameSummer_Destructor_Win33872;
