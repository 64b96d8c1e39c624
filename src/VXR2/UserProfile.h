// The host's user profile and mod repository: the host functions that give
// the current profile, its language and a mod's folder, mirrors of the parts
// of both host objects the module reads, and accessors that pick the layout
// of the running host build.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include "HostStd.h"

struct FragmentCode;

// ---- host-mirror records (read only; never constructed by the module) -------
// Their texts are the game's own (hoststd::string: Microsoft's layout on
// Windows).

// Host builds up to 28771.
struct UserProfile {
  char gap[8];
  int langcode;  // the host's language code number
  char gapA[68];
  hoststd::string userdatafolder;  // 80
  hoststd::string heightmaps;      // 112
  hoststd::string save;            // 144
  hoststd::string scenarios;       // 176
  hoststd::string settings_lua;    // 208
  void* modrep;                // 240, the host's ModRep
};

// Host builds from 28772 on.
struct UserProfileMai {
  char gap[8];
  int langcode_old;  // no longer read
  char gapA[60];
  hoststd::string userdatafolder;  // 72
  hoststd::string heightmaps;      // 104
  hoststd::string save;            // 136
  hoststd::string scenarios;       // 168
  hoststd::string settings_lua;    // 200
  void* modrep;                // 232
#ifdef _WIN32
  char gap_modrep_languagerep[80];
#else
  char gap_modrep_languagerep[72];
#endif
  hoststd::string language_str;  // 312 (320 on the Windows host): such as "en"
};

// The host's mod repository (the leading part the module reads).
struct ModRepPartial {
  hoststd::string m_modPath;
  hoststd::string m_dlcPath;
  hoststd::string m_stagingPath;
  hoststd::string m_modLocalPath;
  hoststd::list<std::pair<int, hoststd::string>> m_workshopId2path;  // only its size is read
};
using ModRep = ModRepPartial;

// First build with the UserProfileMai layout.
constexpr int kUserProfileMaiBuild = 28772;

// ---- host functions (null until a record stores them; never reset) ----------
extern UserProfile* (*GetUserProfilePtr)();
// Returns its text by value: the caller passes the result's storage first
// (in both hosts' conventions for a free function), the code second, and
// owns the text the host built there (on Windows in the host's layout, from
// the host's heap).
extern hoststd::string (*VXRGetLanguageCode)(int code);
extern void* (*VXRGetGlobalUserProfile)();
extern void (*UserProfile_RefreshModsPtr)(UserProfile* profile);
extern void (*UserProfile_OpenUrlPtr)(UserProfile* profile, hoststd::string* url);
// A member function of the host's repository, taking the name by value.
#ifndef _WIN32
// With the Linux calling convention it receives the result's storage, the
// object, a pointer to the name's copy and the version, which is what this
// declaration passes; the caller destroys the copy.
extern std::string (*ModRep_GetModDirPtr)(void* modrep, std::string name, int version);
#else
// With the Windows host's convention it receives the object, the result's
// storage (which it returns), a pointer to the name's copy and the version;
// it constructs the result there and destroys the copy itself.
extern hoststd::string* (*ModRep_GetModDirPtr)(void* modrep, hoststd::string* result, hoststd::string* name,
                                               int version);
#endif

// ---- fragment records ----------------------------------------------------------
extern FragmentCode fragCode_GetUserProfile;
extern FragmentCode fragCode_GetUserProfileVukanDec_Linux;
extern FragmentCode fragCode_GetUserProfileMai;
extern FragmentCode fragCode_GetUserProfileSummer;
extern FragmentCode fragCode_find_GetGlobalState;
extern FragmentCode fragCode_UserProfile_GoToUrl;
extern FragmentCode fragCode_UserProfile_RefreshMods;
extern FragmentCode fragCode_ModRep_GetModDir;
extern FragmentCode fragCode_ModRep_GetModDir_Summer;

// ---- finders (start-up) ------------------------------------------------------------
// 0: the profile getter (and, up to build 28771, the language getter) found.
int findUserProfile();
// 0: the mod directory lookup found.
int findModRep();

// ---- accessors ---------------------------------------------------------------------
// The host's current profile, or null (no getter found, or no profile yet).
UserProfile* GetUserProfile();
std::string UserProfile_GetUserDataFolder(UserProfile* profile);
void* UserProfile_GetModRep(UserProfile* profile);
std::string UserProfile_GetLanguageCodeShort(UserProfile* profile);
// 1 when the host's URL opener is unknown (nothing happens), 0 once handed over.
int UserProfile_GoToUrl(UserProfile* profile, hoststd::string* url);
void UserProfile_RefreshMods(UserProfile* profile);
void UserProfile_RefreshModsHook(UserProfile* profile);
void DumpUserProfile();

std::string ModRep_GetModDir(void* ModRepPtr, std::string name, int version);
std::string ModRep_GetSteamModDir(void* ModRepPtr);
void ModRep_Dump(void* ModRepPtr);
