// The workshop query: the Steamworks client's UGC interface inside the
// Windows host, and the table `dampf` that lists the installed workshop items
// the user subscribed to. The Linux host has no such interface.
#pragma once

#include <cstdint>
#include <vector>

struct FragmentCode;
struct lua_State;

using PublishedFileIdHandle = uint64_t;

// The host's context-init data for the interface; passed on, never read.
struct DampfContext {
  void* ptr;
  int32_t cnt;
};

struct DampfUGCObj;

// The interface's virtual functions; the module uses slots 59 to 62.
struct DampfUGCObjVtable {
  void* unused[59];
  uint32_t (*GetNumSubscribedItems)(DampfUGCObj* self);
  uint32_t (*GetSubscribedItems)(DampfUGCObj* self, PublishedFileIdHandle* items, uint32_t capacity);
  uint32_t (*GetItemState)(DampfUGCObj* self, PublishedFileIdHandle id);
  bool (*GetItemInstallInfo)(DampfUGCObj* self, PublishedFileIdHandle id, uint64_t* sizeOnDisk, char* folder,
                             uint32_t foldersize, uint32_t* timestamp);
};

struct DampfUGCObj {
  DampfUGCObjVtable* vtable;
};

// Item state flag: the item is installed.
constexpr uint32_t kDampfItemInstalled = 4;

extern bool DampfWorking;
extern DampfContext* dampfugc_interface_12;
extern void* (*SteamInternal_ContextInit)(DampfContext* data);

extern FragmentCode fragCode_Find_UGCContext;

// 0 and DampfWorking set when the interface was found; 1 otherwise, quietly.
int findDampf();
// The interface object, or null (logged when the client does not answer).
DampfUGCObj* GetDampfUGC();
// Fills items with the subscribed ids; true when the client wrote as many as it counted.
bool DampfUGC_SubscribedItems(DampfUGCObj* DampfUGC, std::vector<PublishedFileIdHandle>* items);
void Dampf_Dump();

int Dampf_LUA_GetMods(lua_State* L);
int Dampf_LUA_dampftest(lua_State* L);

extern "C" int Dampf_Register(lua_State* L);
