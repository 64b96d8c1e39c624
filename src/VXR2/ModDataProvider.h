// The host's mod-selection models (UI::ModDataProvider): mirrors of the
// objects and of both mod-description layouts, the hooks on their
// construction and destruction, and the registry of the live ones.
#pragma once

#include <cstddef>
#include <utility>

#include "HostStd.h"

struct FragmentCode;

// ---- host-mirror records -------------------------------------------------------
// Every member other than the gaps and the params pointers has exactly the
// host's standard-library type and layout (Microsoft's on the Windows host,
// where a hash map is 64 bytes instead of 56). The module reads the
// descriptions where they lie and never copies one: a copy would build the
// host's containers, hash map included, with the module's code.

struct Author {
  hoststd::string name;
  hoststd::string role;
};

struct ModDescCategory {
  hoststd::string key;
  hoststd::string name;
};

using ModDescOptions =
    hoststd::unordered_map<hoststd::string, hoststd::vector<std::pair<hoststd::string, hoststd::string>>>;

// Builds up to 28961.
struct ModDescInfoA {
  int minorVersion;
  int severityAdd;
  int severityRemove;
  int gap;
  hoststd::string name;
  hoststd::string description;
  hoststd::vector<hoststd::string> tags;
  hoststd::vector<Author> authors;
  bool visible;
};

// Builds from 28962 on.
struct ModDescInfoMai {
  int minorVersion;
  int severityAdd;
  int severityRemove;
  int gap;
  hoststd::string name;
  hoststd::string description;
  hoststd::vector<hoststd::string> tags;
  hoststd::vector<Author> authors;
  void* params;  // plain pointers: copied, never freed
  void* params_b;
  void* params_c;
  bool visible;
};

struct modDescsA {
  hoststd::string name;
  int version;  // -1: the name carries the version ("name_version")
  int gap;
  ModDescInfoA info;
  hoststd::vector<ModDescCategory> categories;
  ModDescOptions options;
};

struct modDescsMai {
  hoststd::string name;
  int version;
  int gap;
  ModDescInfoMai info;
  hoststd::vector<ModDescCategory> categories;
  ModDescOptions options;
};

struct UI_ModDataProvider {
  void* vftbl;
  void* modrep;
  void* field_16;
  void* modDescs;                      // hoststd::vector<modDescsA or modDescsMai>*
  hoststd::vector<int>* activemods;    // one order number per description; -1 = inactive
  char unknown[72];
  int lastGoodId;  // descriptions from here on are missing mods
  int end;
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(Author) == 64 && sizeof(ModDescCategory) == 64, "nested records");
static_assert(sizeof(ModDescInfoA) == 136 && offsetof(ModDescInfoA, visible) == 128, "ModDescInfoA");
static_assert(sizeof(ModDescInfoMai) == 160 && offsetof(ModDescInfoMai, params) == 128 &&
                  offsetof(ModDescInfoMai, visible) == 152,
              "ModDescInfoMai");
// The hash map closes each description.
#ifdef _WIN32
constexpr size_t kModDescOptionsSize = 64;
#else
constexpr size_t kModDescOptionsSize = 56;
#endif
static_assert(sizeof(ModDescOptions) == kModDescOptionsSize, "the host's hash map");
static_assert(sizeof(modDescsA) == 200 + kModDescOptionsSize && offsetof(modDescsA, version) == 32 &&
                  offsetof(modDescsA, info) == 40 && offsetof(modDescsA, categories) == 176 &&
                  offsetof(modDescsA, options) == 200,
              "modDescsA");
static_assert(sizeof(modDescsMai) == 224 + kModDescOptionsSize && offsetof(modDescsMai, info) == 40 &&
                  offsetof(modDescsMai, categories) == 200 && offsetof(modDescsMai, options) == 224,
              "modDescsMai");
static_assert(sizeof(UI_ModDataProvider) == 120 && offsetof(UI_ModDataProvider, modDescs) == 24 &&
                  offsetof(UI_ModDataProvider, activemods) == 32 && offsetof(UI_ModDataProvider, lastGoodId) == 112,
              "UI_ModDataProvider");
#pragma GCC diagnostic pop

// First build with the modDescsMai layout.
constexpr int kModDescsMaiBuild = 28962;

// ---- hook globals (null until a record stores them; never reset) ----------------
extern void* UI_ModDataProvider_Linux_UnknownVtableFunction;
extern void* UI_ModDataProvider_Linux_vtable;
extern void* (*UI_ModDataProvider_Linux_Destructor_OrgPtr)(UI_ModDataProvider*);
extern void* (*UI_ModDataProvider_Linux_Destructor2_OrgPtr)(UI_ModDataProvider*);
extern void* (*UI_ModDataProvider_Linux_Constructor_NewPtr)(size_t);

extern FragmentCode fragCode_UI_ModDataProvider_Linux_UnknownVtableFunction;
extern FragmentCode fragCode_UI_ModDataProvider_Linux_vtable;
extern FragmentCode fragCode_UI_ModDataProvider_Linux_Constructor;
extern FragmentCode fragCode_UI_ModDataProvider_Linux_ConstructorSummer;

// 0: the destructor and constructor hooks are placed (start-up).
int findUIModProvider();
// The bytes of the Linux constructor's pattern that follow the table's
// address: known before the table is, so the start-up's index can list them.
const unsigned char* UI_ModDataProvider_Linux_ConstructorTail(size_t* len);

void* UI_ModDataProvider_Linux_Constructor_InnerCall_Hook(UI_ModDataProvider* p);
void* UI_ModDataProvider_Linux_Destructor_Hook(UI_ModDataProvider* p);
void* UI_ModDataProvider_Linux_Destructor2_Hook(UI_ModDataProvider* p);

// Windows host: hooked calls inside the constructors (first argument the
// model + 152) and the destructor (the model + 184), and the later
// constructor's stores of the table and the repository. Their records are
// the Windows finder's; the bodies are shared.
extern void* (*UI_ModDataProvider_Constructor1_InnerCallOrgPtr)(void*, void*, void*);
extern void* (*UI_ModDataProvider_Constructor2_InnerCallOrgPtr)(void*, void*, void*);
extern void* (*UI_ModDataProvider_Deconstructor_InnerCallOrgPtr)(void*);
extern void* UI_ModDataProviderVtable;
extern FragmentCode fragCode_UI_ModDataProvider_Constructor1_VXR2;
extern FragmentCode fragCode_UI_ModDataProvider_Constructor2_VXR2;
extern FragmentCode fragCode_UI_ModDataProvider_DeconstructorVXR2;
extern FragmentCode fragCode_UI_ModDataProvider_VTable_Constructor_Summer;
void* UI_ModDataProvider_Constructor1_InnerCall_Hook(void* ptr1, void* ptr2, void* ptr3);
void* UI_ModDataProvider_Constructor2_InnerCall_Hook(void* ptr1, void* ptr2, void* ptr3);
void* UI_ModDataProvider_Deconstructor_InnerCall_Hook(void* someptr);
void* UI_ModDataProvider_Deconstructor_InnerCall_HookLinux(void* someptr);
void UI_ModDataProvider_VTable_Constructor_Summer_Hook(UI_ModDataProvider* p, void* ModRepPtr);

// Debug dumps (level 99); the first does nothing for builds up to 28961.
void UI_ModDataProvider_Dump(UI_ModDataProvider* p);
template <typename Desc>
void UI_ModDataProvider_DumpX(UI_ModDataProvider* p);
