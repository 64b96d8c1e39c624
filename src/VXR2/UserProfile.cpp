// The host's user profile and mod repository: finders, accessors and the
// debug dumps.
#include "VXR2/UserProfile.h"

#include <cstddef>
#include <initializer_list>
#include <iostream>
#include <new>

#include "HostBuild.h"
#include "ModuleParts.h"
#include "Records.h"
#include "platform.h"

#ifndef _WIN32
// The mirrors must match the host's objects byte for byte.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(std::string) == 32, "the host's texts are 32 bytes");
// Each offset matches the host-side layout in the header. Example: settings_lua sits at 208
// because userdatafolder starts at 80 and it is preceded by four 32-byte texts (80 + 4 × 32 =
// 208). modrep follows at 208 + 32 = 240.
static_assert(offsetof(UserProfile, langcode) == 8, "UserProfile layout");
static_assert(offsetof(UserProfile, userdatafolder) == 80, "UserProfile layout");
static_assert(offsetof(UserProfile, settings_lua) == 208, "UserProfile layout");
static_assert(offsetof(UserProfile, modrep) == 240, "UserProfile layout");
// 248 is the modrep pointer's offset 240 plus its 8 bytes. Members past the mirrored part are
// never read.
static_assert(sizeof(UserProfile) == 248, "UserProfile layout");
static_assert(offsetof(UserProfileMai, userdatafolder) == 72, "UserProfileMai layout");
static_assert(offsetof(UserProfileMai, settings_lua) == 200, "UserProfileMai layout");
static_assert(offsetof(UserProfileMai, modrep) == 232, "UserProfileMai layout");
static_assert(offsetof(UserProfileMai, language_str) == 312, "UserProfileMai layout");
// 344 = language_str at 312 plus one 32-byte text. The 72-byte gap after modrep at 232 gives 232 +
// 8 + 72 = 312.
static_assert(sizeof(UserProfileMai) == 344, "UserProfileMai layout");
static_assert(offsetof(ModRepPartial, m_modLocalPath) == 96, "ModRep layout");
static_assert(offsetof(ModRepPartial, m_workshopId2path) == 128, "ModRep layout");
// 152 = m_workshopId2path at 128 plus the 24 bytes that this host's list takes.
static_assert(sizeof(ModRepPartial) == 152, "ModRep layout");
#pragma GCC diagnostic pop
#else
// The Windows list is 16 bytes, so the repository is 128 + 16 = 144.
static_assert(sizeof(ModRepPartial) == 144, "ModRep layout: the Windows host's list is 16 bytes");
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(UserProfile, userdatafolder) == 80 && offsetof(UserProfile, modrep) == 240,
              "UserProfile layout");
static_assert(offsetof(UserProfileMai, userdatafolder) == 72 && offsetof(UserProfileMai, modrep) == 232,
              "UserProfileMai layout");
// language_str is at 320 here, not 312, because the gap after modrep is 80 bytes on Windows: 232 +
// 8 + 80 = 320.
static_assert(offsetof(UserProfileMai, language_str) == 320, "UserProfileMai layout");
#pragma GCC diagnostic pop
#endif

// Each host function pointer stays null until a record stores it. Every caller below checks for
// null before calling, except where noted.
UserProfile* (*GetUserProfilePtr)() = nullptr;
hoststd::string (*VXRGetLanguageCode)(int) = nullptr;
void* (*VXRGetGlobalUserProfile)() = nullptr;
void (*UserProfile_RefreshModsPtr)(UserProfile*) = nullptr;
void (*UserProfile_OpenUrlPtr)(UserProfile*, hoststd::string*) = nullptr;
#ifndef _WIN32
std::string (*ModRep_GetModDirPtr)(void*, std::string, int) = nullptr;
#else
// This is the Windows member-call form declared in the header. ModRep_GetModDir builds both of its
// texts in raw storage.
hoststd::string* (*ModRep_GetModDirPtr)(void*, hoststd::string*, hoststd::string*, int) = nullptr;
#endif

// clang-format off
#ifndef _WIN32
FRAGMENT_RECORD(fragCode_GetUserProfile,
  REC_SEARCH("\x0f\x94\xc2\x49\x83\x7c\x24\x08\x00\x0f\x94\xc0\x38\xc2"),
  REC_SKIP(15),
  REC_STORE(GetUserProfilePtr),
  REC_END);

// This is a second Linux pattern for the profile getter. findUserProfile tries it after
// fragCode_GetUserProfile, and the first match wins.
FRAGMENT_RECORD(fragCode_GetUserProfileVukanDec_Linux,
  REC_SEARCH("\x0f\x94\xc2\x49\x83\x7f\x08\x00\x0f\x94\xc0\x38\xc2"),
  REC_SKIP(12),
  REC_STORE(GetUserProfilePtr),
  REC_END);

// The profile's language code (offset 8) and repository (offset 240) are
// read right after the global-state getter; the language getter follows.
FRAGMENT_RECORD(fragCode_find_GetGlobalState,
  REC_SEARCH("\x8b\x70\x08\x48\x8d\xbd\xa0\xfd\xff\xff\x4c\x8b\xa8\xf0\x00\x00\x00"),
  REC_SETREG(1),
  REC_FROM_FIRST(-5),
  REC_STORE(VXRGetGlobalUserProfile),
  REC_GETREG(1),
  REC_STORE(VXRGetLanguageCode),
  REC_END);

// The call that passes a mod description's version (offset 32) to the
// host's directory lookup.
FRAGMENT_RECORD(fragCode_ModRep_GetModDir,
  REC_SEARCH("\x48\x8b\xb5\x58\xff\xff\xff\x48\x8d\x7d\xa0\x8b\x4a\x20\xe8"),
  REC_SKIP(-1),
  REC_STORE(ModRep_GetModDirPtr),
  REC_END);

// findModRep tries this pattern only when fragCode_ModRep_GetModDir has not matched. Either one
// fills the same pointer.
FRAGMENT_RECORD(fragCode_ModRep_GetModDir_Summer,
  REC_SEARCH("\x48\x8b\xb5\x28\xfe\xff\xff\x8b\x4b\x20\x48\x89\xda\x48\x8d\xbd\xc0\xfe\xff\xff\xe8"),
  REC_SKIP(-1),
  REC_STORE(ModRep_GetModDirPtr),
  REC_END);

// Records of the Windows host, declared here too and never run; the URL
// opener's pattern is a placeholder.
FRAGMENT_RECORD(fragCode_UserProfile_GoToUrl,
  REC_SEARCH("\xef"),
  REC_FROM_FIRST(-56),
  REC_LIMIT(56),
  REC_SEARCH("\x40\x53\x48\x83\xec\x20"),
  REC_SKIP(-6),
  REC_STORE_AS(FRAGMENT_OP_STOREPTR, UserProfile_OpenUrlPtr),
  REC_END);

// Never run: its empty pattern would match anywhere.
FRAGMENT_RECORD(fragCode_UserProfile_RefreshMods,
  REC_NO_PATTERN,
  REC_FROM_FIRST(-10),
  REC_STORE(UserProfile_RefreshModsPtr),
  REC_HOOK_CALL(UserProfile_RefreshModsHook),
  REC_END);
#else
// This is the Windows profile-getter pattern. It is listed first in profileSites, ahead of the Mai
// and Summer records.
FRAGMENT_RECORD(fragCode_GetUserProfile,
  REC_SEARCH("\x49\x83\x7f\x10\x00\x0f\x94\xc0\x44\x3a\xd0"),
  REC_SKIP(6),
  REC_STORE(GetUserProfilePtr),
  REC_END);

// The Windows form of the global-state and language-getter record. findUserProfile runs it only
// for known builds below 28772.
FRAGMENT_RECORD(fragCode_find_GetGlobalState,
  REC_SEARCH("\x48\x8b\xb8\xf0\x00\x00\x00\x8b\x50\x08\x48\x8d\x8d\x00\x08\x00\x00"),
  REC_SETREG(1),
  REC_FROM_FIRST(-5),
  REC_STORE(VXRGetGlobalUserProfile),
  REC_GETREG(1),
  REC_STORE(VXRGetLanguageCode),
  REC_END);

// The URL opener is the only optional Windows site. If it misses, UserProfile_OpenUrlPtr stays
// null and UserProfile_GoToUrl returns 1.
FRAGMENT_RECORD(fragCode_UserProfile_GoToUrl,
  REC_SEARCH("\x48\x83\xc4\x20\x5b\x48\xff\xa0\xf0\x00\x00\x00"),
  REC_FROM_FIRST(-56),
  REC_LIMIT(56),
  REC_SEARCH("\x40\x53\x48\x83\xec\x20"),
  REC_SKIP(-6),
  REC_STORE_AS(FRAGMENT_OP_STOREPTR, UserProfile_OpenUrlPtr),
  REC_END);

// This stores the host's rescan function and redirects the call to UserProfile_RefreshModsHook.
// The hook logs the call and forwards it to the stored function.
FRAGMENT_RECORD(fragCode_UserProfile_RefreshMods,
  REC_SEARCH("\x48\x8b\x88\xf0\x00\x00\x00\x48\x81\xc1\xf0\x00\x00\x00"),
  REC_FROM_FIRST(-10),
  REC_STORE(UserProfile_RefreshModsPtr),
  REC_HOOK_CALL(UserProfile_RefreshModsHook),
  REC_END);

// This Windows lookup record is the first alternative tried by findModRep.
FRAGMENT_RECORD(fragCode_ModRep_GetModDir,
  REC_SEARCH("\x4d\x8b\x04\x24\x4d\x03\xc7\x45\x8b\x48\x20\x48\x8d\x55\xdf\x49\x8b\xcd\xe8"),
  REC_SKIP(-1),
  REC_STORE(ModRep_GetModDirPtr),
  REC_END);

// This Windows lookup record is tried second, with the same store as the record above.
FRAGMENT_RECORD(fragCode_ModRep_GetModDir_Summer,
  REC_SEARCH("\x4c\x8b\x03\x4d\x03\xc5\x45\x8b\x48\x20\x48\x8d\x55\x80\x49\x8b\xce\xe8"),
  REC_SKIP(-1),
  REC_STORE(ModRep_GetModDirPtr),
  REC_END);
#endif

// The profile getter is the call 5 bytes before the pattern, the host's mod
// rescan the call just before that one.
FRAGMENT_RECORD(fragCode_GetUserProfileMai,
  REC_SEARCH("\x48\x8b\x88\xe8\x00\x00\x00\x48\x81\xc1\xf0\x00\x00\x00\x4c\x8b\xc3\x49"),
  REC_FROM_FIRST(-5),
  REC_SETREG(1),
  REC_STORE(GetUserProfilePtr),
  REC_GETREG(1),
  REC_SKIP(-5),
  REC_STORE(UserProfile_RefreshModsPtr),
  REC_END);

// It performs the same two stores as the Mai record, from a different pattern. profileSites lists
// it last.
FRAGMENT_RECORD(fragCode_GetUserProfileSummer,
  REC_SEARCH("\x48\x8b\x88\xe8\x00\x00\x00\x48\x81\xc1\x08\x01\x00\x00\x4c\x8b\xc3\x48\x8b\xd7"),
  REC_FROM_FIRST(-5),
  REC_SETREG(1),
  REC_STORE(GetUserProfilePtr),
  REC_GETREG(1),
  REC_SKIP(-5),
  REC_STORE(UserProfile_RefreshModsPtr),
  REC_END);
// clang-format on

// ---- finders ------------------------------------------------------------------------

namespace {
// Where each host build reaches the profile getter, tried in turn, and what
// the miss is called; then the sites a profile may lack (the URL opener,
// known in the Windows host only), whose miss just leaves links unopened.
#ifndef _WIN32
const std::initializer_list<FragmentCode*> profileSites = {&fragCode_GetUserProfile,
                                                           &fragCode_GetUserProfileVukanDec_Linux};
// This message is logged only when none of the profile sites matched.
const char* const profileMissing = "Can't find GetUserProfileVukanDec_Linux";
// This list is empty on Linux, so the loop in findUserProfile does nothing.
const std::initializer_list<FragmentCode*> optionalSites = {};
#else
// The order decides which getter is stored, because the sites are tried in turn and the first
// match ends the search.
const std::initializer_list<FragmentCode*> profileSites = {&fragCode_GetUserProfile, &fragCode_GetUserProfileMai,
                                                           &fragCode_GetUserProfileSummer};
const char* const profileMissing = "Can't find GetUserProfileMai or GetUserProfileSummer";
const std::initializer_list<FragmentCode*> optionalSites = {&fragCode_UserProfile_GoToUrl};
#endif
}  // namespace

// Returns 1 when no profile site matched. It also returns 1 when, for a known build below 28772,
// the language-getter record fails. Optional sites never change the result.
int findUserProfile() {
  if (fragmentRunFirst(profileSites)) {
    msglog(4, "%s", profileMissing);
    return 1;
  }
  // Build 0 means the build number is unknown. The language getter is then not searched for, yet
  // the call still succeeds. The language accessor later falls back to "en" for that case.
  const int build = getBuildNr();
  if (build == 0) {
    msglog(99, "findUserProfile: buildNr = 0");
  } else if (build < kUserProfileMaiBuild && FragmentRunCodeX(&fragCode_find_GetGlobalState)) {
    msglog(4, "Can't find GetGlobalState & GetLanguageCode");
    return 1;
  }
  // Results are ignored: a missing URL opener only makes UserProfile_GoToUrl return 1.
  for (FragmentCode* code : optionalSites) FragmentRunCodeX(code);
  return 0;
}

// Returns 0 as soon as either lookup pattern matched. It returns 1 only when both miss.
int findModRep() {
  if (fragmentRunFirst({&fragCode_ModRep_GetModDir, &fragCode_ModRep_GetModDir_Summer})) {
    msglog(4, "Can't find ModRep_GetModDir");
    return 1;
  }
  return 0;
}

// ---- accessors -------------------------------------------------------------------------

namespace {
// The cast is meaningful only for builds from kUserProfileMaiBuild on. The accessors below check
// this before using it.
UserProfileMai* asMai(UserProfile* profile) { return reinterpret_cast<UserProfileMai*>(profile); }
}  // namespace

// Returns null when no record stored the getter. Otherwise it returns whatever the host gives,
// which may itself be null.
UserProfile* GetUserProfile() { return GetUserProfilePtr ? GetUserProfilePtr() : nullptr; }

// Picks the layout by build number. Example: build 28771 reads the text at offset 80, while build
// 28772 reads the one at offset 72. An unknown build or a null profile gives an empty text.
std::string UserProfile_GetUserDataFolder(UserProfile* profile) {
  const int build = getBuildNr();
  if (build == 0 || !profile) return std::string();
  if (build < kUserProfileMaiBuild) return profile->userdatafolder;
  return asMai(profile)->userdatafolder;
}

// Returns null for an unknown build or a null profile. Otherwise it reads offset 240 or 232
// depending on the build, logging the profile address at level 99.
void* UserProfile_GetModRep(UserProfile* profile) {
  const int build = getBuildNr();
  if (build == 0 || !profile) return nullptr;
  if (build < kUserProfileMaiBuild) {
    msglog(99, "UserProfile_GetModRep (for Build < 28772): %p", static_cast<void*>(profile));
    return profile->modrep;
  }
  msglog(99, "UserProfile_GetModRep (for Build >= 28772): %p", static_cast<void*>(profile));
  return asMai(profile)->modrep;
}

// Starts from "en" and keeps it when the build is unknown, the profile is null, or an old build's
// language getter was never found.
std::string UserProfile_GetLanguageCodeShort(UserProfile* profile) {
  std::string result = "en";
  const int build = getBuildNr();
  if (build == 0) {
    msglog(99, "UserProfile_GetLanguageCodeShort: buildNr = 0");
    return result;
  }
  if (!profile) return result;
  // Old builds keep only a number in the profile, at offset 8. The host's getter turns it into a
  // text.
  if (build < kUserProfileMaiBuild) {
    if (VXRGetLanguageCode) {
      // The host's text is destroyed as the host's (freed to its heap) once
      // copied out.
      const hoststd::string code = VXRGetLanguageCode(profile->langcode);
      result.assign(code.data(), code.size());
    }
    return result;
  }
  // From build 28772 the profile holds the text itself. It is copied out directly, and no host
  // function is called.
  return asMai(profile)->language_str;
}

// The url pointer is handed to the host unchanged, and the profile is not checked here.
int UserProfile_GoToUrl(UserProfile* profile, hoststd::string* url) {
  if (!UserProfile_OpenUrlPtr) return 1;
  UserProfile_OpenUrlPtr(profile, url);
  return 0;
}

// Calls the host rescan only when both the profile and the stored function exist. Otherwise it
// just prints both pointers to standard output.
void UserProfile_RefreshMods(UserProfile* profile) {
  const void* fn = reinterpret_cast<const void*>(UserProfile_RefreshModsPtr);
  if (profile && UserProfile_RefreshModsPtr) {
    std::cout << "UserProfile_RefreshMods: Doing refresh" << static_cast<const void*>(profile) << " " << fn << " \n";
    UserProfile_RefreshModsPtr(profile);
    return;
  }
  std::cout << "UserProfile_RefreshMods:" << static_cast<const void*>(profile) << " " << fn << " \n";
}

// Runs in place of the host's own call. It forwards the profile it received without checking it,
// and does nothing if the original was never stored.
void UserProfile_RefreshModsHook(UserProfile* profile) {
  msglog(99, "UserProfile_RefreshModsHook: %p", static_cast<void*>(profile));
  if (UserProfile_RefreshModsPtr) UserProfile_RefreshModsPtr(profile);
}

// Prints the profile's address first and returns there when it is null. The repository dump runs
// only when the profile has a repository.
void DumpUserProfile() {
  UserProfile* profile = GetUserProfile();
  std::cout << "UserProfile:" << static_cast<const void*>(profile) << std::endl;
  if (!profile) return;
  std::cout << "profile->userdatafolder = " << UserProfile_GetUserDataFolder(profile) << std::endl;
  std::cout << "profile UserProfile_GetLanguageCodeShort =" << UserProfile_GetLanguageCodeShort(profile) << std::endl;
  std::cout << std::endl;
  if (void* modrep = UserProfile_GetModRep(profile))
    ModRep_Dump(modrep);
  else
    std::cout << "Modrep: nullptr \n";
}

// ---- mod repository ----------------------------------------------------------------------

#ifndef _WIN32
std::string ModRep_GetModDir(void* ModRepPtr, std::string name, int version) {
  // The result stays empty when the lookup or the repository is missing. On Linux the compiler
  // passes the name's copy and the result's storage in the host's convention.
  std::string result;
  // Without a repository the host function would read through null.
  if (ModRep_GetModDirPtr && ModRepPtr) result = ModRep_GetModDirPtr(ModRepPtr, name, version);
  return result;
}
#else
// This Windows path cannot pass the module's text by value to the host, so it builds the
// host-layout texts by hand.
std::string ModRep_GetModDir(void* ModRepPtr, std::string name, int version) {
  std::string result;
  if (!ModRep_GetModDirPtr || !ModRepPtr) return result;
  // The name's copy is the host's to destroy: it lives in raw storage whose
  // text (from the host's heap) the host frees. The result is constructed
  // by the host in raw storage and destroyed here once read.
  alignas(hoststd::string) unsigned char nameStorage[sizeof(hoststd::string)];
  alignas(hoststd::string) unsigned char resultStorage[sizeof(hoststd::string)];
  // The copy is built from the module text's data and size, so an empty name yields an empty host
  // text.
  auto* nameCopy = new (nameStorage) hoststd::string(name.data(), name.size());
  auto* folder = reinterpret_cast<hoststd::string*>(resultStorage);
  // The host constructs the folder text in resultStorage before this line reads it. It also
  // destroys nameCopy, so it is not destroyed here.
  ModRep_GetModDirPtr(ModRepPtr, folder, nameCopy, version);
  result.assign(folder->data(), folder->size());
  // This is the only destruction of the result. Without it, the host-heap text would leak on every
  // lookup.
  folder->~string();
  return result;
}
#endif

std::string ModRep_GetSteamModDir(void* ModRepPtr) {
  if (!ModRepPtr) return std::string();
  const ModRep* rep = static_cast<const ModRep*>(ModRepPtr);
  const int count = static_cast<int>(rep->m_workshopId2path.size());
  if (count > 0) msglog(4, "ModRep_GetSteamModDir: m_workshopId2path.size() = %i", count);
  return std::string();
}

// Prints the address first and stops on null. Each path is then converted to a module text for
// printing.
void ModRep_Dump(void* ModRepPtr) {
  std::cout << "ModRep_Dump:" << static_cast<const void*>(ModRepPtr) << std::endl;
  if (!ModRepPtr) return;
  const ModRep* rep = static_cast<const ModRep*>(ModRepPtr);
  std::cout << "modrep->m_modPath = " << std::string(rep->m_modPath) << std::endl;
  std::cout << "modrep->m_dlcPath = " << std::string(rep->m_dlcPath) << std::endl;
  std::cout << "modrep->m_stagingPath = " << std::string(rep->m_stagingPath) << std::endl;
  std::cout << "modrep->m_modLocalPath = " << std::string(rep->m_modLocalPath) << std::endl;
}
