// Construction events: hooks on the host's entity notification adapter that
// report construction entities being added and removed to the event entry
// Callback_Fire, and a hook on the host's window opening that logs the
// clicked entity. Nothing in the module installs them.
#pragma once

#include <cstdint>

struct BlockMem;
struct FragmentCode;
struct lua_State;

namespace ecs {
struct Engine;
struct Entity;
}  // namespace ecs

// ---- host functions (null until a record stores them) -----------------------------
extern void* ecsNotifcationAdapter_VTable;
extern void* (*ecsNotifcationAdapter_EntityAdded)(void* listener, ecs::Engine* engine, const ecs::Entity& entity);
extern void* (*ecsNotifcationAdapter_EntityToBeRemoved)(void* listener, ecs::Engine* engine,
                                                        const ecs::Entity& entity);
extern void* (*ecsNotifcationAdapter_ComponentToBeRemovedFromEntity)(void* listener, const ecs::Engine* engine,
                                                                     const ecs::Entity& entity, void* typeinfo);
extern void* (*UIViewManager_OpenWindow_CreateView)(void* view, void* list, uint64_t entityid, uint64_t unknown);

extern FragmentCode fragCode_find_ecsNotifcationAdapter_VTable;
extern FragmentCode fragCode_find_UIViewManager_OpenWindow_CreateView;

// 0: the adapter's hooks are placed. 1: the entity-component access
// (ecs::systemok, ecs::EngineFn::HasComponent) or the Construction type
// object is missing (nothing is touched), or the record failed.
int findGameEvents(BlockMem* mem);

void* ecsNotifcationAdapter_EntityAddedHook(void* isys, ecs::Engine* engine, const ecs::Entity& entity);
void* ecsNotifcationAdapter_EntityToBeRemovedHook(void* isys, ecs::Engine* engine, const ecs::Entity& entity);
void* ecsNotifcationAdapter_ComponentToBeRemovedFromEntityHook(void* sys, const ecs::Engine* engine,
                                                               const ecs::Entity& entity, void* typeinfo);
void* UIViewManager_OpenWindow_CreateViewHook(void* viewptr, void* listptr, uint64_t entityid, uint64_t unknown);

// Push the event's argument table {entity = id}; data points at the entity.
void Callback_ecsNotifcationAdapter_CreateEventData(lua_State* L, void* data);
void Callback_OpenWindow_CreateViewHook_CreateEventData(lua_State* L, void* data);
