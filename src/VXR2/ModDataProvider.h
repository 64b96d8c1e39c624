// The hooks on the construction and destruction of the host's
// mod-selection models (UI::ModDataProvider), which put each model into the
// mod-list registry and take it out again. The models' layout is
// VXR2/ModDescs.h.
#pragma once

#include <cstddef>

#include "VXR2/ModDescs.h"

struct FragmentCode;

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
