// The host's mod-selection models: the records that find the class's
// virtual table, constructors and destructor, and the hooks that put every
// model into the registry of ModList.cpp and take it out again.
//
// Linux host: the virtual table is found through one of its small methods:
// the method's address, as 8 bytes, is the table's slot 2; slots 0 and 1
// (the complete and the deleting destructor) are replaced by the hooks. The
// constructor is found by its store of the table's address, whose low 4
// bytes are only known once the table is found.
//
// Windows host: calls inside the constructors and the destructor are
// redirected; later builds have one constructor, whose stores of the table
// (found by its type name) and the repository become a call of a hook.
#include "VXR2/ModDataProvider.h"

#include <cstdint>
#include <cstring>

#include "FragmentSearcher.h"
#include "HostBuild.h"
#include "ModList.h"
#include "Records.h"
#include "platform.h"

void* UI_ModDataProvider_Linux_UnknownVtableFunction = nullptr;
void* UI_ModDataProvider_Linux_vtable = nullptr;
void* (*UI_ModDataProvider_Linux_Destructor_OrgPtr)(UI_ModDataProvider*) = nullptr;
void* (*UI_ModDataProvider_Linux_Destructor2_OrgPtr)(UI_ModDataProvider*) = nullptr;
void* (*UI_ModDataProvider_Linux_Constructor_NewPtr)(size_t) = nullptr;

namespace {
// Filled in before their records run; the placeholders match nothing.
unsigned char vtablePattern[8] = {0xde, 0xad, 0xbe, 0xef, 0xde, 0xad, 0xbe, 0xef};
unsigned char constructorPattern[16] = {0x48, 0xc7, 0x07, 0xde, 0xad, 0xbe, 0xef, 0x48,
                                        0x89, 0x77, 0x08, 0xbf, 0x18, 0x00, 0x00, 0x00};
constexpr size_t kConstructorTableEnd = 7;  // the table's low 4 bytes end here

// Builds above this one have a single patterned constructor.
constexpr int kLastTwoConstructorBuild = 33171;
// Windows host: from this build on one constructor, found through the
// class's table; from the second build on only the second old constructor.
constexpr int kFirstVtableConstructorBuild = 33262;
constexpr int kFirstOneOldConstructorBuild = 29231;
const char* const kModDataProviderTypeName = ".?AVModDataProvider@UI@@";
}  // namespace

// clang-format off
FRAGMENT_RECORD(fragCode_UI_ModDataProvider_Linux_UnknownVtableFunction,
  REC_SEARCH("\x31\xc0\x83\x7f\x28\x02\x0f\x95\xc0\x83\xc0\x04\xc3"),
  REC_FROM_FIRST(0),
  REC_STORE_AS(FRAGMENT_OP_STOREPTR, UI_ModDataProvider_Linux_UnknownVtableFunction),
  REC_END);

FRAGMENT_RECORD(fragCode_UI_ModDataProvider_Linux_vtable,
  REC_SEARCH(vtablePattern),
  REC_FROM_FIRST(-16),
  REC_STORE_AS(FRAGMENT_OP_STOREPTR, UI_ModDataProvider_Linux_vtable),
  REC_STORE_AS(FRAGMENT_OP_STOREINT64, UI_ModDataProvider_Linux_Destructor_OrgPtr),
  REC_HOOK_AS(FRAGMENT_OP_REPLACE64, UI_ModDataProvider_Linux_Destructor_Hook),
  REC_SKIP(8),
  REC_STORE_AS(FRAGMENT_OP_STOREINT64, UI_ModDataProvider_Linux_Destructor2_OrgPtr),
  REC_HOOK_AS(FRAGMENT_OP_REPLACE64, UI_ModDataProvider_Linux_Destructor2_Hook),
  REC_END);

// One instruction list for both constructor records.
static FragmentInstructions UI_ModDataProvider_Linux_Constructor_instructions[] = {
  REC_SEARCH(constructorPattern),
  REC_STORE(UI_ModDataProvider_Linux_Constructor_NewPtr),
  REC_SKIP(-5),
  REC_INSERT_CALL(10, UI_ModDataProvider_Linux_Constructor_InnerCall_Hook),
  REC_END};
// clang-format on

FragmentCode fragCode_UI_ModDataProvider_Linux_Constructor = {
    "fragCode_UI_ModDataProvider_Linux_Constructor", nullptr, 2,
    sizeof UI_ModDataProvider_Linux_Constructor_instructions / sizeof(FragmentInstructions),
    UI_ModDataProvider_Linux_Constructor_instructions};
FragmentCode fragCode_UI_ModDataProvider_Linux_ConstructorSummer = {
    "fragCode_UI_ModDataProvider_Linux_ConstructorSummer", nullptr, 1,
    sizeof UI_ModDataProvider_Linux_Constructor_instructions / sizeof(FragmentInstructions),
    UI_ModDataProvider_Linux_Constructor_instructions};

const unsigned char* UI_ModDataProvider_Linux_ConstructorTail(size_t* len) {
  *len = sizeof constructorPattern - kConstructorTableEnd;
  return constructorPattern + kConstructorTableEnd;
}

#ifndef _WIN32
int findUIModProvider() {
  if (FragmentRunCodeX(&fragCode_UI_ModDataProvider_Linux_UnknownVtableFunction)) {
    msglog(4, "Can't find fragCode_UI_ModDataProvider_Linux_UnknownVtableFunction");
    return 1;
  }
  const uint64_t method = reinterpret_cast<uintptr_t>(UI_ModDataProvider_Linux_UnknownVtableFunction);
  memcpy(vtablePattern, &method, sizeof vtablePattern);  // little-endian, as the table holds it
  if (FragmentRunCodeX(&fragCode_UI_ModDataProvider_Linux_vtable)) {
    msglog(4, "Can't find fragCode_UI_ModDataProvider_Linux_vtable");
    return 1;
  }
  const uint32_t low = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(UI_ModDataProvider_Linux_vtable));
  memcpy(constructorPattern + kConstructorTableEnd - sizeof low, &low, sizeof low);
  FragmentCode* constructor = getBuildNr() > kLastTwoConstructorBuild
                                  ? &fragCode_UI_ModDataProvider_Linux_ConstructorSummer
                                  : &fragCode_UI_ModDataProvider_Linux_Constructor;
  if (FragmentRunCodeX(constructor)) {
    msglog(4, "Can't find fragCode_UI_ModDataProvider_Linux_Constructor");
    return 1;
  }
  return 0;
}
#else
int findUIModProvider() {
  const int build = getBuildNr();
  if (build >= kFirstVtableConstructorBuild) {
    if (FragmentSearcher::instance()->findVTableWinByName(kModDataProviderTypeName, &UI_ModDataProviderVtable)) {
      msglog(4, "Can't find UI::ModDataProvider vtable");
      return 1;
    }
    if (FragmentRunCodeX(&fragCode_UI_ModDataProvider_VTable_Constructor_Summer)) {
      msglog(4, "Can't find UI_ModDataProvider_VTable_Constructor_Summer_Hook)");
      return 1;
    }
  } else {
    if (build < kFirstOneOldConstructorBuild && FragmentRunCodeX(&fragCode_UI_ModDataProvider_Constructor1_VXR2)) {
      msglog(4, "Can't find fragCode_UI_ModDataProvider_Constructor1_VXR2");
      return 1;
    }
    if (FragmentRunCodeX(&fragCode_UI_ModDataProvider_Constructor2_VXR2)) {
      msglog(4, "Can't find fragCode_UI_ModDataProvider_Constructor2_VXR2");
      return 1;
    }
  }
  if (FragmentRunCodeX(&fragCode_UI_ModDataProvider_DeconstructorVXR2)) {
    msglog(4, "Can't find fragCode_UI_ModDataProvider_Deconstructor");
    return 1;
  }
  return 0;
}
#endif

// ---- hooks ---------------------------------------------------------------------------------

// Stands in the host constructor for its allocation call, after the stores
// of the virtual table and the repository: the object is registered before
// the host fills it, so every pointer a reader follows is cleared first (the
// host sets them after this call). It is registered only once the host's
// allocation has returned: should that throw, the host frees the object
// without its destructor, which would leave it registered. Nothing here
// needs unwinding when it throws (see HostUnwindGuard.cpp).
void* UI_ModDataProvider_Linux_Constructor_InnerCall_Hook(UI_ModDataProvider* p) {
  p->lastGoodId = 0;
  p->modDescs = nullptr;
  p->activemods = nullptr;
  void* allocation = UI_ModDataProvider_Linux_Constructor_NewPtr(24);
  ModList_Notify_UIModDataProvider_Construction(p);
  msglog(99, "UI::ModDataProvider::Constructor (linux): %p", static_cast<void*>(p));
  return allocation;
}

void* UI_ModDataProvider_Linux_Destructor_Hook(UI_ModDataProvider* p) {
  msglog(99, "UI::ModDataProvider::Deconstructor: %p", static_cast<void*>(p));
  ModList_Notify_UIModDataProvider_Deconstruction(p);
  return UI_ModDataProvider_Linux_Destructor_OrgPtr(p);
}

void* UI_ModDataProvider_Linux_Destructor2_Hook(UI_ModDataProvider* p) {
  msglog(99, "UI::ModDataProvider::Deconstructor2: %p", static_cast<void*>(p));
  ModList_Notify_UIModDataProvider_Deconstruction(p);
  return UI_ModDataProvider_Linux_Destructor2_OrgPtr(p);
}

// ---- Windows host hooks ---------------------------------------------------------------------

void* (*UI_ModDataProvider_Constructor1_InnerCallOrgPtr)(void*, void*, void*) = nullptr;
void* (*UI_ModDataProvider_Constructor2_InnerCallOrgPtr)(void*, void*, void*) = nullptr;
void* (*UI_ModDataProvider_Deconstructor_InnerCallOrgPtr)(void*) = nullptr;
void* UI_ModDataProviderVtable = nullptr;

// clang-format off
// Both constructors of the earlier builds call a member's constructor with
// the model + 152 (lea rcx, [model + 0x98]).
FRAGMENT_RECORD(fragCode_UI_ModDataProvider_Constructor1_VXR2,
  REC_SEARCH("\x4c\x89\x7b\x10\x48\x8d\x8f\x98\x00\x00\x00\x4c\x8d\x44\x24\x20\x48\x8d\x54\x24\x20\xe8"),
  REC_SKIP(-1),
  REC_STORE(UI_ModDataProvider_Constructor1_InnerCallOrgPtr),
  REC_HOOK_CALL(UI_ModDataProvider_Constructor1_InnerCall_Hook),
  REC_END);

FRAGMENT_RECORD(fragCode_UI_ModDataProvider_Constructor2_VXR2,
  REC_SEARCH("\x48\x89\x7b\x10\x48\x8d\x8e\x98\x00\x00\x00\x4c\x8d\x84\x24\x80\x00\x00\x00\x48\x8d\x94\x24\x80\x00\x00\x00\xe8"),
  REC_SKIP(-1),
  REC_STORE(UI_ModDataProvider_Constructor2_InnerCallOrgPtr),
  REC_HOOK_CALL(UI_ModDataProvider_Constructor2_InnerCall_Hook),
  REC_END);

// The destructor puts its table back and calls a member's destructor with
// the model + 184 (add rcx, 0xb8), right after the pattern.
FRAGMENT_RECORD(fragCode_UI_ModDataProvider_DeconstructorVXR2,
  REC_SEARCH("\x48\x8b\xd9\x48\x89\x01\x8b\xf2\x48\x81\xc1\xb8\x00\x00\x00"),
  REC_STORE(UI_ModDataProvider_Deconstructor_InnerCallOrgPtr),
  REC_HOOK_CALL(UI_ModDataProvider_Deconstructor_InnerCall_Hook),
  REC_END);

// The later constructor's lea of its table and stores of the table and the
// repository (14 bytes before "mov ecx, 24") become a call of the hook.
FRAGMENT_RECORD(fragCode_UI_ModDataProvider_VTable_Constructor_Summer,
  REC_SEARCH("\x48\x89\x01\x48\x89\x51\x08\xb9\x18\x00\x00\x00"),
  REC_FROM_FIRST(-7),
  REC_INSERT_CALL(14, UI_ModDataProvider_VTable_Constructor_Summer_Hook),
  REC_END);
// clang-format on

namespace {
constexpr ptrdiff_t kConstructorInnerOffset = 152;
constexpr ptrdiff_t kDestructorInnerOffset = 184;

UI_ModDataProvider* modelAt(void* inner, ptrdiff_t offset) {
  return reinterpret_cast<UI_ModDataProvider*>(static_cast<char*>(inner) - offset);
}

// The hooks run inside the game's constructor, before it sets the model's
// descriptions and order numbers: their words still hold whatever the
// memory held. A script on another thread may read a registered model at
// once, so what it follows is cleared before the model is registered; every
// reader takes a model without them as one that has no list yet.
void clearUnbuilt(UI_ModDataProvider* p) {
  p->lastGoodId = 0;
  p->modDescs = nullptr;
  p->activemods = nullptr;
}

void registerUnbuilt(UI_ModDataProvider* p) {
  clearUnbuilt(p);
  ModList_Notify_UIModDataProvider_Construction(p);
}

// The member's constructor is the game's and may throw; the game then frees
// the model without its destructor. So the model is registered only once
// that call has returned, and the game's exception finds nothing of the
// module's to undo on its way.
void* constructorInnerCall(int which, void* ptr1, void* ptr2, void* ptr3,
                           void* (*org)(void*, void*, void*)) {
  UI_ModDataProvider* p = modelAt(ptr1, kConstructorInnerOffset);
  msglog(99, which == 1 ? "UI::ModDataProvider::Construct_1: %p" : "UI::ModDataProvider::Construct_2: %p",
         static_cast<void*>(p));
  clearUnbuilt(p);
  void* result = org(ptr1, ptr2, ptr3);
  ModList_Notify_UIModDataProvider_Construction(p);
  return result;
}
}  // namespace

void* UI_ModDataProvider_Constructor1_InnerCall_Hook(void* ptr1, void* ptr2, void* ptr3) {
  return constructorInnerCall(1, ptr1, ptr2, ptr3, UI_ModDataProvider_Constructor1_InnerCallOrgPtr);
}

void* UI_ModDataProvider_Constructor2_InnerCall_Hook(void* ptr1, void* ptr2, void* ptr3) {
  return constructorInnerCall(2, ptr1, ptr2, ptr3, UI_ModDataProvider_Constructor2_InnerCallOrgPtr);
}

void* UI_ModDataProvider_Deconstructor_InnerCall_Hook(void* someptr) {
  UI_ModDataProvider* p = modelAt(someptr, kDestructorInnerOffset);
  msglog(99, "UI::ModDataProvider::Deconstructor: %p", static_cast<void*>(p));
  ModList_Notify_UIModDataProvider_Deconstruction(p);
  return UI_ModDataProvider_Deconstructor_InnerCallOrgPtr(someptr);
}

void* UI_ModDataProvider_Deconstructor_InnerCall_HookLinux(void* someptr) {
  return UI_ModDataProvider_Deconstructor_InnerCall_Hook(someptr);
}

void UI_ModDataProvider_VTable_Constructor_Summer_Hook(UI_ModDataProvider* p, void* ModRepPtr) {
  p->modrep = ModRepPtr;
  p->vftbl = UI_ModDataProviderVtable;
  registerUnbuilt(p);
  msglog(99, "UI::ModDataProvider::Constructor (summer): %p", static_cast<void*>(p));
}
