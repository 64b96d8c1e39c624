// The host's mod-selection model (UI::ModDataProvider) as the module reads
// it: mirrors of the object and of both mod-description layouts, and its
// debug dump. Whoever reads a model (the mod-list registry) and whoever
// hooks its life (VXR2/ModDataProvider.cpp) both stand on this.
#pragma once

#include <cstddef>
#include <utility>

#include "HostStd.h"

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

// Debug dumps (level 99); the first does nothing for builds up to 28961.
void UI_ModDataProvider_Dump(UI_ModDataProvider* p);
template <typename Desc>
void UI_ModDataProvider_DumpX(UI_ModDataProvider* p);
