// Construction events on the host's entity notification adapter, and the
// window-open trace. Debug and experimental code: no part of the module
// installs it.
#include "GameEvents.h"

#include <cinttypes>

#include "Records.h"
#include "SharedData.h"
#include "ecs/ecs.h"
#include "platform.h"

extern "C" {
#include "lauxlib.h"
#include "lua.h"
}

// Stored by the adapter record below; the hooks never read it.
void* ecsNotifcationAdapter_VTable = nullptr;
// The adapter's own entries, null until the record stores them; each hook calls its original
// before firing, so the host's handling runs first.
void* (*ecsNotifcationAdapter_EntityAdded)(void*, ecs::Engine*, const ecs::Entity&) = nullptr;
void* (*ecsNotifcationAdapter_EntityToBeRemoved)(void*, ecs::Engine*, const ecs::Entity&) = nullptr;
void* (*ecsNotifcationAdapter_ComponentToBeRemovedFromEntity)(void*, const ecs::Engine*, const ecs::Entity&,
                                                              void*) = nullptr;
// Stored by the window record at the site its hook is placed on; findGameEvents runs only the
// adapter record, so this stays null there.
void* (*UIViewManager_OpenWindow_CreateView)(void*, void*, uint64_t, uint64_t) = nullptr;


// clang-format off
#ifndef _WIN32
// The adapter's constructor loads its virtual table 7 bytes before the
// pattern; the old slots are kept and the hooks' addresses written in.
FRAGMENT_RECORD(fragCode_find_ecsNotifcationAdapter_VTable,
  REC_SEARCH("\x48\x8b\xbf\xa8\x00\x00\x00\x48\x85\xff\x75\x07"),
  REC_FROM_FIRST(-7),
  REC_STORE(ecsNotifcationAdapter_VTable),
  REC_STEP(FRAGMENT_OP_DECODEPTR),
  REC_SETREG(1),
  REC_SKIP(24),
  REC_STORE_AS(FRAGMENT_OP_STOREINT64, ecsNotifcationAdapter_EntityAdded),
  REC_HOOK_AS(FRAGMENT_OP_REPLACE64, ecsNotifcationAdapter_EntityAddedHook),
  REC_GETREG(1),
  REC_SKIP(32),
  REC_STORE_AS(FRAGMENT_OP_STOREINT64, ecsNotifcationAdapter_EntityToBeRemoved),
  REC_HOOK_AS(FRAGMENT_OP_REPLACE64, ecsNotifcationAdapter_EntityToBeRemovedHook),
  REC_GETREG(1),
  REC_SKIP(48),
  REC_STORE_AS(FRAGMENT_OP_STOREINT64, ecsNotifcationAdapter_ComponentToBeRemovedFromEntity),
  REC_HOOK_AS(FRAGMENT_OP_REPLACE64, ecsNotifcationAdapter_ComponentToBeRemovedFromEntityHook),
  REC_END);
#else
// The Windows adapter's slots hold jumps to the functions: those jumps are
// redirected.
FRAGMENT_RECORD(fragCode_find_ecsNotifcationAdapter_VTable,
  REC_SEARCH("\x48\x89\x01\x48\x8d\x79\x08\x48\x89\x7c\x24\x70"),
  REC_FROM_FIRST(-7),
  REC_STORE(ecsNotifcationAdapter_VTable),
  REC_STEP(FRAGMENT_OP_DECODEPTR),
  REC_SETREG(1),
  REC_SKIP(16),
  REC_STEP(FRAGMENT_OP_DEREF),
  REC_STORE(ecsNotifcationAdapter_EntityAdded),
  REC_HOOK_JMP(ecsNotifcationAdapter_EntityAddedHook),
  REC_GETREG(1),
  REC_SKIP(24),
  REC_STEP(FRAGMENT_OP_DEREF),
  REC_STORE(ecsNotifcationAdapter_EntityToBeRemoved),
  REC_HOOK_JMP(ecsNotifcationAdapter_EntityToBeRemovedHook),
  REC_GETREG(1),
  REC_SKIP(40),
  REC_STEP(FRAGMENT_OP_DEREF),
  REC_STORE(ecsNotifcationAdapter_ComponentToBeRemovedFromEntity),
  REC_HOOK_JMP(ecsNotifcationAdapter_ComponentToBeRemovedFromEntityHook),
  REC_END);
#endif

// The record stores the call's target before sending that call to the hook, which then passes on
// to it.
FRAGMENT_RECORD(fragCode_find_UIViewManager_OpenWindow_CreateView,
  REC_SEARCH("\x49\x8d\x96\x28\x03\x00\x00\x44\x8b\xcf\x48\x8d\x4c\x24\x38"),
  REC_STORE(UIViewManager_OpenWindow_CreateView),
  REC_HOOK_CALL(UIViewManager_OpenWindow_CreateViewHook),
  REC_END);
// clang-format on

namespace {

// The entity component that the hooks report on, or null while the
// entity-component access or its type object is missing.
void* constructionType() { return ecs::systemok ? ecs::typid::component::Construction : nullptr; }

// Callback_Fire takes non-const pointers, but the event builder only reads the entity, so the
// casts change nothing it sees.
void fire(const char* eventname, const ecs::Entity& entity) {
  Callback_Fire(const_cast<char*>(eventname), Callback_ecsNotifcationAdapter_CreateEventData,
                const_cast<ecs::Entity*>(&entity));
}

}  // namespace

// Both checks come before the record runs, so with either one missing no table slot or jump is
// changed.
int findGameEvents(BlockMem* mem) {
  // Without both, the added-entity hook could only call a null function or
  // ask the host about a null type.
  if (!constructionType() || !ecs::EngineFn::HasComponent) {
    msglog(10, "findGameEvents needs the entity-component access and its Construction type");
    return 1;
  }
  // A nonzero result from FragmentRunCode becomes 1, so 0 means every hook in the record was
  // placed.
  return FragmentRunCode(mem, &fragCode_find_ecsNotifcationAdapter_VTable) ? 1 : 0;
}

// The type is read again on each call, so when the component access is lost the event is skipped
// rather than asking the host about a null type.
void* ecsNotifcationAdapter_EntityAddedHook(void* isys, ecs::Engine* engine, const ecs::Entity& entity) {
  void* result = ecsNotifcationAdapter_EntityAdded(isys, engine, entity);
  void* typeinfo = constructionType();
  // HasComponent takes the type's address, not the type itself.
  if (typeinfo && ecs::EngineFn::HasComponent && ecs::EngineFn::HasComponent(engine, &entity, &typeinfo))
    fire("Construction_EntityAdded", entity);
  return result;
}

void* ecsNotifcationAdapter_EntityToBeRemovedHook(void* isys, ecs::Engine* engine, const ecs::Entity& entity) {
  void* result = ecsNotifcationAdapter_EntityToBeRemoved(isys, engine, entity);
  // No component check here: every removed entity fires, with or without construction.
  fire("Construction_EntityToBeRemoved", entity);
  return result;
}

// Fires only when the removed component's type object is the Construction type, compared by
// pointer.
void* ecsNotifcationAdapter_ComponentToBeRemovedFromEntityHook(void* sys, const ecs::Engine* engine,
                                                               const ecs::Entity& entity, void* typeinfo) {
  void* result = ecsNotifcationAdapter_ComponentToBeRemovedFromEntity(sys, engine, entity, typeinfo);
  void* construction = constructionType();
  // With the type missing, construction is null and the test fails before any comparison with
  // typeinfo.
  if (construction && typeinfo == construction) fire("Construction_ComponentToBeRemovedFromEntity", entity);
  return result;
}

// Clears the caller's view slot, logs the clicked entity at level 4 and returns the original's
// result.
void* UIViewManager_OpenWindow_CreateViewHook(void* viewptr, void* listptr, uint64_t entityid, uint64_t unknown) {
  *static_cast<void**>(viewptr) = nullptr;
  msglog(4, "Construction_Click: entity %" PRIu64, entityid);
  return UIViewManager_OpenWindow_CreateView(viewptr, listptr, entityid, unknown);
}

// Leaves one table on the Lua stack, {entity = id}, as the event's argument.
void Callback_ecsNotifcationAdapter_CreateEventData(lua_State* L, void* data) {
  const ecs::Entity* entity = static_cast<const ecs::Entity*>(data);
  // Two slots: the table and the id pushed into it before setfield pops it.
  luaL_checkstack(L, 2, "entity event");
  lua_createtable(L, 0, 1);
  // The id goes in as a Lua number, not an integer.
  lua_pushnumber(L, entity->id);
  lua_setfield(L, -2, "entity");
}

// Builds the same table, so data must also point at an ecs::Entity.
void Callback_OpenWindow_CreateViewHook_CreateEventData(lua_State* L, void* data) {
  Callback_ecsNotifcationAdapter_CreateEventData(L, data);
}
