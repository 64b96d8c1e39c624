// The module's entry point, its one-time start-up and its settings.
#pragma once

#include <cstddef>
#include <cstdint>

#include "HostBuild.h"

struct lua_State;
struct FragmentCode;

// The module's exported entry points: the only symbols the library exports.
#ifdef _WIN32
#define ZELVIX_EXPORT __declspec(dllexport)
#else
#define ZELVIX_EXPORT __attribute__((visibility("default")))
#endif

extern "C" ZELVIX_EXPORT int luaopen_Zelvix2Native(lua_State* L);

extern int isInitDone;
extern const char* Zelvix2VersionError;

extern FragmentCode fragCode_getBuildNr;
extern FragmentCode fragCode_getBuildNrLinux_Variant2;
extern FragmentCode fragCode_getBuildNrLinux_Variant3;
extern FragmentCode fragCode_getBuildNrLinux_Variant4;
extern FragmentCode fragCode_getBuildNr_VariantMai;
extern FragmentCode fragCode_getBuildNr_VariantSummer;

// Every record the start-up may run over the host's code section: their
// searches are answered from one scan while the start-up runs.
extern FragmentCode* const startupRecords[];
extern const size_t startupRecordCount;

int Init();
int supportedBuildVersion(int build);
int VersionVXRMismatchContinue(int build);
int findVXRFragmentsUtil();
int InitCodeFragments();
void conditionalPatches();

void Zelvix2_MemoryDebugInit();
void* zelvix2_luarealloc(void* ud, void* ptr, size_t osize, size_t nsize);
void setNewVehicleAnimations(int value);
