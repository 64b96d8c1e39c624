// The workshop query: finding the UGC interface in the Windows host, walking
// the subscribed items, and the Lua table `dampf`.
#include "VXR2/Dampf.h"

#include <cstring>
#include <iostream>

#include "Records.h"
#include "VXRLua.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

bool DampfWorking = false;
DampfContext* dampfugc_interface_12 = nullptr;
void* (*SteamInternal_ContextInit)(DampfContext*) = nullptr;

// clang-format off
#ifdef _WIN32
// The host's code right after its call of the context-init entry: the
// 6-byte call through the import slot, and 7 bytes before it the lea of the
// context-init data into the first argument.
FRAGMENT_RECORD(fragCode_Find_UGCContext,
  REC_SEARCH("\x48\x8b\x30\x48\x89\x74\x24\x40\x48\x8b\x06\x48\x8b\xce"),
  REC_FROM_FIRST(-6),
  REC_SETREG(1),
  REC_STORE_AS(FRAGMENT_OP_STORESLOTVALUE, SteamInternal_ContextInit),
  REC_GETREG(1),
  REC_SKIP(-7),
  REC_STORE(dampfugc_interface_12),
  REC_END);
#else
// A placeholder: the Linux host has no workshop interface.
FRAGMENT_RECORD(fragCode_Find_UGCContext,
  REC_SEARCH("\xde\xad\xbe\xaf"),
  REC_FROM_FIRST(-6),
  REC_SETREG(1),
  REC_STORE_AS(FRAGMENT_OP_STORESLOTVALUE, SteamInternal_ContextInit),
  REC_GETREG(1),
  REC_SKIP(-7),
  REC_STORE(dampfugc_interface_12),
  REC_END);
#endif
// clang-format on

#ifdef _WIN32
int findDampf() {
  if (FragmentRunCodeX(&fragCode_Find_UGCContext)) return 1;
  DampfWorking = true;
  return 0;
}
#else
// The placeholder is never run: four bytes that happened to occur in the
// host's code would store garbage as the client's entry and open the table.
int findDampf() { return 1; }
#endif

DampfUGCObj* GetDampfUGC() {
  if (!DampfWorking) return nullptr;
  if (!dampfugc_interface_12 || !SteamInternal_ContextInit) {
    msglog(4, "GetDampfUGC dampfugc_interface_12 == null");
    return nullptr;
  }
  void* context = SteamInternal_ContextInit(dampfugc_interface_12);
  if (!context) {
    msglog(4, "ContextInit(dampfugc_interface_12) not possible");
    return nullptr;
  }
  return *static_cast<DampfUGCObj**>(context);
}

bool DampfUGC_SubscribedItems(DampfUGCObj* ugc, std::vector<PublishedFileIdHandle>* items) {
  const uint32_t n = ugc->vtable->GetNumSubscribedItems(ugc);
  items->assign(n, 0);
  const uint32_t m = ugc->vtable->GetSubscribedItems(ugc, items->data(), n);
  return m == n;
}

namespace {

const char* const kNoConnection = "Zelvix2 Workshop connection not possible\n";

// The folder buffer holds more cleared bytes than the size passed to the
// client, so its text ends even when the client fills all it was given.
constexpr size_t kFolderBufferSize = 2048;

bool installed(DampfUGCObj* ugc, PublishedFileIdHandle id) {
  return (ugc->vtable->GetItemState(ugc, id) & kDampfItemInstalled) != 0;
}

}  // namespace

int Dampf_LUA_GetMods(lua_State* L) {
  DampfUGCObj* ugc = GetDampfUGC();
  luaL_checkstack(L, 4, "dampf.getMods");
  if (!ugc) {
    std::cout << kNoConnection;
    lua_pushnil(L);
    return 1;
  }
  std::vector<PublishedFileIdHandle> items;
  DampfUGC_SubscribedItems(ugc, &items);
  lua_newtable(L);
  int index = 1;
  char folder[kFolderBufferSize];
  for (PublishedFileIdHandle id : items) {
    if (!installed(ugc, id)) continue;
    memset(folder, 0, sizeof folder);
    uint64_t size = 0;
    uint32_t timestamp = 0;
    if (!ugc->vtable->GetItemInstallInfo(ugc, id, &size, folder, 2000, &timestamp)) continue;
    lua_createtable(L, 0, 4);
    lua_pushinteger(L, static_cast<lua_Integer>(id));
    lua_setfield(L, -2, "handle");
    lua_pushstring(L, folder);
    lua_setfield(L, -2, "folder");
    lua_pushinteger(L, static_cast<lua_Integer>(timestamp));
    lua_setfield(L, -2, "timestamp");
    lua_pushinteger(L, static_cast<lua_Integer>(size));
    lua_setfield(L, -2, "sizeOnDisk");
    lua_rawseti(L, -2, index++);
  }
  return 1;
}

void Dampf_Dump() {
  DampfUGCObj* ugc = GetDampfUGC();
  if (!ugc) {
    std::cout << kNoConnection;
    return;
  }
  std::vector<PublishedFileIdHandle> items;
  DampfUGC_SubscribedItems(ugc, &items);
  std::cout << "Workshop Items: " << items.size() << " \n";
  char folder[kFolderBufferSize];
  for (PublishedFileIdHandle id : items) {
    if (!installed(ugc, id)) continue;
    std::cout << "Workshop Item Handle: " << id << " \n";
    memset(folder, 0, sizeof folder);
    uint64_t size = 0;
    uint32_t timestamp = 0;
    if (ugc->vtable->GetItemInstallInfo(ugc, id, &size, folder, 1024, &timestamp)) {
      std::cout << "Workshop Item Handle: " << id << " \n";
      std::cout << " sizeOnDisk= " << size << " timestamp=" << timestamp << " folder = " << folder << " \n";
    }
  }
}

int Dampf_LUA_dampftest(lua_State*) {
  Dampf_Dump();
  return 0;
}

static const luaL_Reg Dampf_libfns[] = {
    {"test", Dampf_LUA_dampftest},
    {"getMods", VXRLUA_UnwindSafe<Dampf_LUA_GetMods>},  // the item list lives while the table is built
    {nullptr, nullptr},
};

extern "C" int Dampf_Register(lua_State* L) {
  if (!DampfWorking) return 0;
  luaL_checkstack(L, 2, "dampf");
  lua_createtable(L, 0, 2);
  luaL_setfuncs(L, Dampf_libfns, 0);
  lua_setfield(L, -2, "dampf");
  return 0;
}
