// The module's front door: the Lua entry point, the one-time start-up, the
// build-number gate and the settings table.
#include "Zelvix2Native.h"

#include <SDL2/SDL.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "Records.h"
#include "CodeIndex.h"
#include "VXR2/ModDataProvider.h"
#include "CGame_Hook.h"
#include "GUI/GUI.h"
#include "GUI/GUIBridge.h"
#include "MemoryTool.h"
#include "ModuleParts.h"
#include "StdOutBuffer.h"
#include "VXR2/UserProfile.h"
#include "ecs/ecs.h"
#include "VXRLua.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

int isInitDone = 0;

const char* Zelvix2VersionError =
    "Zelvix2 detected an unknown version of Vexmoor 2.\n\n!!! Please don't post this error to Ostrelle !!!\n\n"
    "Please look at %s if you can continue safely.\n\n"
    "Running with a unknown version creates a lot of problems, like crashes, memory errors.\n"
    "The best way is to either donwgrade to an older/stable VXR2 version or unsubscribe/uninstall Zelvix2 "
    "temporarily\n\nShould we really try to continue with the VXR2 Version %d ?";

static const SDL_MessageBoxColorScheme colorScheme = {{
    {255, 255, 255},  // background
    {0, 0, 0},        // text
    {33, 33, 33},     // button border
    {127, 127, 127},  // button background
    {255, 0, 0},      // button selected
}};

// clang-format off
#ifndef _WIN32
FRAGMENT_RECORD(fragCode_getBuildNr,
  REC_SEARCH("\x31\xf6\x4c\x89\xef\x48\x8b\x94\x24\x08\x01\x00\x00\x49\x89\xc0"),
  REC_LIMIT(20),
  REC_SEARCH("\x4c\x89\xe7\x89\x44\x24\x10\xe8"),
  REC_SKIP(-13),
  REC_STORE(vxr_getBuildNr),
  REC_END);
#else
// The Windows host: the call 5 bytes before the match is the build-number
// getter, confirmed by the call that follows within 28 bytes.
FRAGMENT_RECORD(fragCode_getBuildNr,
  REC_SEARCH("\x89\x44\x24\x38\x48\x8d\x15"),
  REC_FROM_FIRST(-5),
  REC_SETREG(1),
  REC_LIMIT(28),
  REC_SEARCH("\x48\x8d\x4d\xa8\xe8"),
  REC_GETREG(1),
  REC_STORE(vxr_getBuildNr),
  REC_END);
#endif

FRAGMENT_RECORD(fragCode_getBuildNrLinux_Variant2,
  REC_SEARCH("\x31\xf6\x4c\x89\xef\x48\x8b\x94\x24\x18\x01\x00\x00\x49\x89\xc0"),
  REC_LIMIT(20),
  REC_SEARCH("\x48\x89\xef\x89\x44\x24\x20\xe8"),
  REC_SKIP(-13),
  REC_STORE(vxr_getBuildNr),
  REC_END);

FRAGMENT_RECORD(fragCode_getBuildNrLinux_Variant3,
  REC_SEARCH("\x4c\x8d\xa4\x24\xd0\x00\x00\x00\x89\x44\x24\x0c\x4c\x89\xe7"),
  REC_FROM_FIRST(-5),
  REC_STORE(vxr_getBuildNr),
  REC_END);

FRAGMENT_RECORD(fragCode_getBuildNrLinux_Variant4,
  REC_SEARCH("\x4c\x8d\xad\xb0\xfe\xff\xff\x89\x85\xec\xfd\xff\xff\x4c\x89\xef"),
  REC_FROM_FIRST(-5),
  REC_STORE(vxr_getBuildNr),
  REC_END);

// Variants of the Windows host; declared on both, run only there.
FRAGMENT_RECORD(fragCode_getBuildNr_VariantMai,
  REC_SEARCH("\x8b\xc8\x4c\x8d\x4c\x24\x7d\x85\xc0\x79"),
  REC_FROM_FIRST(-5),
  REC_STORE(vxr_getBuildNr),
  REC_END);

FRAGMENT_RECORD(fragCode_getBuildNr_VariantSummer,
  REC_SEARCH("\x48\x8d\x8c\x24\xb5\x00\x00\x00\x85\xc0"),
  REC_FROM_FIRST(-5),
  REC_STORE(vxr_getBuildNr),
  REC_END);
// clang-format on

// ---- build number ----------------------------------------------------------------------

int supportedBuildVersion(int build) { return build >= 20000 && (build < 29232 || build > 29416); }

namespace {
// Where each host build calls the build-number getter, tried in turn. Only
// the Linux host names the miss here; on Windows the unknown-build dialog
// that follows is the report.
#ifndef _WIN32
const std::initializer_list<FragmentCode*> buildNrSites = {&fragCode_getBuildNr, &fragCode_getBuildNrLinux_Variant2,
                                                           &fragCode_getBuildNrLinux_Variant3,
                                                           &fragCode_getBuildNrLinux_Variant4};
const char* const buildNrMissing = "fragCode_getBuildNrLinux_Variant4 failed!";
#else
const std::initializer_list<FragmentCode*> buildNrSites = {&fragCode_getBuildNr, &fragCode_getBuildNr_VariantMai,
                                                           &fragCode_getBuildNr_VariantSummer};
const char* const buildNrMissing = nullptr;
#endif
}  // namespace

int findVXRFragmentsUtil() {
  if (fragmentRunFirst(buildNrSites)) {
    if (buildNrMissing) msglog(4, "%s", buildNrMissing);
    return 1;
  }
  msglog(10, "VXR2 Build %d", getBuildNr());
  return 0;
}

int VersionVXRMismatchContinue(int build) {
  char text[8192];
  snprintf(text, sizeof text, Zelvix2VersionError, InfoUrl, build);

  enum { kQuit = 0, kContinue = 1, kWebsite = 2 };
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, kQuit, "No, quit!"},
      {0, kContinue, "Continue"},
      {0, kWebsite, "Website"},
  };
  SDL_MessageBoxData data{};
  data.flags = SDL_MESSAGEBOX_ERROR;
  data.window = nullptr;
  data.title = "Zelvix2 Unknown Vexmoor 2 Version";
  data.message = text;
  data.numbuttons = 3;
  data.buttons = buttons;
  data.colorScheme = &colorScheme;

  int choice = -1;
  if (SDL_ShowMessageBox(&data, &choice) < 0) {
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Zelvvix2Native", text, nullptr);
    exit(0);
  }
  if (choice == kContinue) return 1;
  if (choice == kWebsite) platform_openlink(InfoUrl);
  exit(0);
}

// ---- start-up ----------------------------------------------------------------------------

FragmentCode* const startupRecords[] = {
#ifndef _WIN32
    &fragCode_getBuildNr, &fragCode_getBuildNrLinux_Variant2, &fragCode_getBuildNrLinux_Variant3,
    &fragCode_getBuildNrLinux_Variant4, &fragCode_GetUserProfileVukanDec_Linux,
    &fragCode_find_ecs__Engine__GetComponentDataIndex_Linux,
#else
    &fragCode_getBuildNr, &fragCode_getBuildNr_VariantMai, &fragCode_getBuildNr_VariantSummer,
    &fragCode_GetUserProfileMai, &fragCode_GetUserProfileSummer, &fragCode_UserProfile_GoToUrl,
    &fragCode_find_ecs__ComponentManager__GetComponentTypeIndex_Summer,
#endif
    &fragCode_lua_nilobjectlocation, &fragCode_lua_dummynodelocation, &fragCode_lua_throwlocation,
    &fragCode_lua_throwlocation_Linux_Variant2, &fragCode_GetUserProfile, &fragCode_find_GetGlobalState,
    &fragCode_ModRep_GetModDir, &fragCode_ModRep_GetModDir_Summer,
    &fragCode_find_ecs__ComponentManager__GetComponentTypeIndex, &fragCode_find_ecs__Engine__HasComponent,
    &fragCode_find_ecs__Engine__GetComponentTransportVehicle,
    &fragCode_CGame_LoadGame_Hook, &fragCode_CGame_NewGame_Hook, &fragCode_CGame_Destructor_Hook,
    &fragCode_CGameMai_LoadGame_Hook, &fragCode_CGameMai_NewGame_Hook, &fragCode_CGameVulkan_Destructor_Hook,
    &fragCode_CGameSummer_LoadGame_Hook, &fragCode_CGameSummer_LoadGame_Hook33444,
    &fragCode_CGameSummer_NewGame_Hook, &fragCode_CGameSummer_NewGame_Hook33444,
    &fragCode_CGameSummer_Destructor_Hook, &fragCode_CGameSummer_Destructor_HookLinux33444,
    &fragCode_CGameSummer_Destructor_HookLinux33872, &fragCode_UI_ModDataProvider_Linux_UnknownVtableFunction,
};
const size_t startupRecordCount = sizeof startupRecords / sizeof startupRecords[0];

// The texts the start-up's finders look for in the code section: the
// entity-component type names (set before the start-up runs).
const char* const* startupTexts(size_t* count) {
  static const char* const texts[] = {typid_name_Name, typid_name_Line, typid_name_TransportVehicle,
                                      typid_name_Train};
  *count = sizeof texts / sizeof texts[0];
  return texts;
}

// Patterns the start-up completes as it runs, by the part of each known
// before it: the model constructor's, after its table's address.
std::vector<CodeIndex::Pattern> startupParts() {
#ifndef _WIN32
  size_t len = 0;
  const unsigned char* tail = UI_ModDataProvider_Linux_ConstructorTail(&len);
  return {{tail, len}};
#else
  return {};
#endif
}

int InitCodeFragments() {
  std::string what = "unknown";
  try {
    what = "findUserProfile";
    findUserProfile();
    what = "CGame_Hook";
    msglog(99, "InitCodeFragments: %s", what.c_str());
    CGame_Hook();
    what = "findModRep";
    msglog(99, "InitCodeFragments: %s", what.c_str());
    findModRep();
    what = "findUIModProvider";
    msglog(99, "InitCodeFragments: %s", what.c_str());
    findUIModProvider();
    what = "findEntityFramework";
    msglog(99, "InitCodeFragments: %s", what.c_str());
    findEntityFramework();
    what = "findDampf";
    msglog(99, "InitCodeFragments: %s", what.c_str());
    findDampf();
  } catch (const std::exception& e) {
    msglog(4, "Exception in Zelvix2 InitCodeFragments in %s : %s", what.c_str(), e.what());
  } catch (...) {
    msglog(4, "Exception in Zelvix2 InitCodeFragments in %s", what.c_str());
  }
  return 0;
}

namespace {
int initLocked() {
  if (isInitDone != 0) return isInitDone == 2 ? 1 : 0;
  isInitDone = 2;

  if (pinModule()) return 1;
  uint8_t* start = nullptr;
  size_t size = 0;
  if (getMainCodeSection(&start, &size)) return 1;
  installStdOutHandler();
  if (MemoryTool_Init()) return 1;

  VXRMemBlock = BlockSearchInit(start, size);
  if (!VXRMemBlock) {
    msglog(4, "BlockSearchInit failed");
    return 1;
  }
  FragmentRunCodeXInit(VXRMemBlock);
  // The finders' records lie anywhere in the code: one scan for all of them
  // instead of one whole-section search per record. It reads every page.
  mapHostPagesIn(start, size);
  size_t textCount = 0;
  const char* const* texts = startupTexts(&textCount);
  const std::vector<CodeIndex::Pattern> parts = startupParts();
  CodeIndexScope index(VXRMemBlock, startupRecords, startupRecordCount, texts, textCount, parts.data(),
                       parts.size());

  findVXRFragmentsUtil();
  int build = getBuildNr();
  if (!supportedBuildVersion(build)) VersionVXRMismatchContinue(build);

  if (SetupLua(VXRMemBlock)) {
    msglog(4, "FAILED TO SetupLua");
    return 1;
  }
  findVXRTranslation();
  InitCodeFragments();

  msglog(10, "Zelvix2Native: InitDone");
  isInitDone = 1;
  return 0;
}
}  // namespace

// States on several threads may load the module for the first time at once:
// the first one starts the module up and the others wait for its outcome
// instead of taking a start-up in progress for a failed one. Recursive: a
// load from inside the start-up, on its own thread, finds it in progress and
// fails as before instead of waiting for itself.
int Init() {
  static auto* startup = new std::recursive_mutex();  // also for loads at exit
  std::lock_guard<std::recursive_mutex> guard(*startup);
  return initLocked();
}

void conditionalPatches() {
  // One call at a time, from whatever threads scripts call it on: each step
  // checks whether it ran already, and two at once would both go on. A
  // call made again on the same thread (a dialog that runs the game's
  // messages) finds the steps it reaches marked.
  static std::recursive_mutex patching;
  std::lock_guard<std::recursive_mutex> once(patching);
  std::string step = "unknown";
  step = "GUI_Setup";
  msglog(99, "InitCodeFragments: %s", step.c_str());
  if (GUI_Setup() != 0) msglog(4, "FAILED TO SetupOpenGL, please disable native / rendertype via settings.lua");
  // The feature patches run here in order.
  findLabelSystem();
  patchLuaRepsRW();
  findLayerView();
  findFlexStreets();
}

// ---- settings ------------------------------------------------------------------------------

namespace {
struct setting_handler {
  const char* name;
  int type;  // 1 integer, 2 boolean, 3 float
  union {
    void (*f_int)(int);
    void (*f_bool)(int);
    void (*f_float)(float);
    void* f_void;
  } func;
};

enum { kSettingInt = 1, kSettingBool = 2, kSettingFloat = 3 };

// A row whose owner is not part of the module yet reads and checks its value
// but has no setter to hand it to.
const setting_handler setting_handlers[] = {
    {"verbosity", kSettingInt, {setMsgLogLevel}},
    {"uiscale", kSettingFloat, {.f_float = GUI_SetScale}},
    {"enableluasocket", kSettingBool, {VXRLUA_SetEnableLuaSocket}},
    {"enablelinedestination", kSettingBool, {LabelSystem_Enable}},
    {"linedestination", kSettingBool, {LabelSystem_Enable}},
    {"newevents", kSettingBool, {NewEvents_Enable}},
    {"layerview", kSettingInt, {LayerView_Enable}},
    {"rendermode", kSettingInt, {GUI_SetRenderMode}},
    {"flexstreets", kSettingBool, {FlexStreets_Enable}},
    {nullptr, 0, {nullptr}},
};
}  // namespace

static int LUA_SetSettings(lua_State* L) {
  lua_settop(L, 1);
  luaL_checktype(L, 1, LUA_TTABLE);
  for (const setting_handler* row = setting_handlers; row->name; ++row) {
    lua_getfield(L, 1, row->name);
    if (!lua_isnil(L, -1)) {
      switch (row->type) {
        case kSettingInt: {
          int value = static_cast<int>(lua_tointeger(L, -1));
          if (row->func.f_int) row->func.f_int(value);
          break;
        }
        case kSettingBool: {
          int value = lua_toboolean(L, -1) ? 1 : 0;
          if (row->func.f_bool) row->func.f_bool(value);
          break;
        }
        case kSettingFloat: {
          int isnum = 0;
          lua_Number value = lua_tonumberx(L, -1, &isnum);
          if (isnum) {
            if (row->func.f_float) row->func.f_float(static_cast<float>(value));
          } else {
            msglog(10, "settings.lua %s seems to be wrong, should be float", row->name);
          }
          break;
        }
      }
    }
    lua_pop(L, 1);
  }
  return 0;
}

static int LUA_SetDebugVerbosity(lua_State* L) {
  setMsgLogLevel(static_cast<int>(luaL_checkinteger(L, 1)));
  return 0;
}

static int LUA_GetLuaState(lua_State* L) {
  char buffer[100];
  snprintf(buffer, sizeof buffer, "%018llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(L)));
  lua_pushstring(L, buffer);
  return 1;
}

static int LUA_DoPatches(lua_State*) {
  conditionalPatches();
  return 0;
}

static int Zelvix2_MemoryDebug_LuaCheckMem(lua_State*) {
  GUI_RequestTeardown();
  platform_memorydebugcheck();
  return 0;
}

static const luaL_Reg zelvix_libfns[] = {
    {"doPatches", LUA_DoPatches},
    {"setTranslations", LUA_SetTranslation},
    {"getLanguage", LUA_GetLanguage},
    {"setDebugVerbosity", LUA_SetDebugVerbosity},
    {"setSettings", LUA_SetSettings},
    {"setEventCallback", LUA_SetEventCallback},
    {"getLuaStatePtr", LUA_GetLuaState},
    {"renameLuaState", VXRLUA_RenameLuaState},
    {"check", Zelvix2_MemoryDebug_LuaCheckMem},
    {nullptr, nullptr},
};

static const luaL_Reg zelvix_libfns_meta[] = {
    {"__gc", VXRLUA_GC},
    {nullptr, nullptr},
};

// Creates an empty table, lets fill put its entries in and stores it in the
// module table (just below) under key.
static void registerSubTable(lua_State* L, const char* key, int (*fill)(lua_State*)) {
  lua_newtable(L);
  fill(L);
  lua_setfield(L, -2, key);
}

extern "C" ZELVIX_EXPORT int luaopen_Zelvix2Native(lua_State* L) {
  if (Init() != 0) return 0;
  luaL_checkstack(L, 8, "Zelvix2Native");
  VXRLUA_NewLuaState(L);
  FS_LUA_init(L);

  lua_createtable(L, 0, 9);
  luaL_setfuncs(L, zelvix_libfns, 0);
  luaL_newmetatable(L, "ZelvixLua");
  luaL_setfuncs(L, zelvix_libfns_meta, 0);
  VXRLUA_AddModuleTable(L, -2);
  lua_setmetatable(L, -2);

  FS_LUA_createfstable(L);
  lua_setfield(L, -2, "fs");
  registerSubTable(L, "utils", Utils_Register);
  GUIBridge_Register(L);
  registerSubTable(L, "paths", Paths_Register);
  registerSubTable(L, "shareddata", VXRLUA_RegisterSharedData);
  registerSubTable(L, "LuaStates", VXRLUA_Register_LuaStatesInterface);
  luaopen_marshal(L);
  lua_setfield(L, -2, "marshal");
  registerSubTable(L, "LabelSystem", LabelSystem_Register);
  registerSubTable(L, "NewEventSystem", NewEvents_Register);
  registerSubTable(L, "LayerView", LayerView_Register);
  registerSubTable(L, "FlexStreets", FlexStreets_Register);
  CrashDebug_Register(L);
  Dampf_Register(L);
  return 1;
}

// ---- functions nothing in the module uses ---------------------------------------------------

void Zelvix2_MemoryDebugInit() {}

void* zelvix2_luarealloc(void*, void* ptr, size_t, size_t nsize) {
  if (nsize == 0) {
    free(ptr);
    return nullptr;
  }
  return realloc(ptr, nsize);
}

void setNewVehicleAnimations(int value) { msglog(10, "setNewVehicleAnimations =  %d", value); }
