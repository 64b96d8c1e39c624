// Access to the host's entity-component system: byte-for-byte mirrors of the
// host's engine and of the component records the module reads, the host's
// type-information objects of those component types, and the host functions
// that map an entity and a component type to the entity's record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "HostStd.h"

class FragmentSearcher;
struct FragmentCode;

namespace ecs {

// ---- host-mirror records (never constructed by the module) -------------------

// The host's standard vector: begin, end, capacity end.
template <typename T>
struct HostVector {
  T* start;
  T* finish;
  T* end_of_storage;
  size_t size() const { return start && finish > start ? size_t(finish - start) : 0; }
};

struct Entity {
  int32_t id;
};

struct typeindexid2index {
  int32_t typeindexid;
  int32_t dataindex;
};

struct Engine_m_entityComponents_entry {
  typeindexid2index* components_start;
  typeindexid2index* components_end;
  int64_t dataIndex;  // not read
};

// The Windows host keeps a type's records at 64 of its vector object and
// its type-index map in 64 bytes, which moves the engine's tables to 136 and
// 160.
#ifdef _WIN32
constexpr size_t kICompVecCommonSize = 64;
constexpr size_t kCompType2IndexSize = 64;
#else
constexpr size_t kICompVecCommonSize = 104;
constexpr size_t kCompType2IndexSize = 56;
#endif

struct ComponentManager_ICompVec_common {
  void* vftbl_icompvec;
  int64_t componentTypeId;  // not read
  char unknown[kICompVecCommonSize - 16];
};

struct ComponentManager_ICompVec {
  ComponentManager_ICompVec_common common;
  HostVector<char> data;  // the records of this type, each as large as the type
};

struct ComponentManager {
  char m_compType2index[kCompType2IndexSize];
  HostVector<ComponentManager_ICompVec*> m_componentDatas;  // by component type index
};

struct Engine {
  void* field_0;
  void* field_8;
  void* field_16;
  HostVector<void*> m_families;
  HostVector<void*> m_systems;
  ComponentManager componentManager;
  HostVector<Engine_m_entityComponents_entry> m_entityComponents;  // by entity id
  char unknown[424];
  int16_t m_beginCalledDEBUG;
  char m_allowPostAndNestedChangesHack;
};

namespace component {

struct Name {
  hoststd::string name;  // the game's own text object
};

struct Line_Stop_Summer {
  Entity entityStationGroup;
  Entity stationAndTerminal_first;
  Entity stationAndTerminal_second;
  int32_t loadMode;
  float minWaitingTime;
  float maxWaitingTime;
  HostVector<Entity> waypoints;
  char stopConfig[88];
#ifndef _WIN32
  char unknownLinux[16];
#endif
};

struct Line {
  HostVector<Line_Stop_Summer> stops;
  int32_t waitingTime;
  int32_t unknown_30;
  int64_t vehicleInfo_defaultPrice;
#ifndef _WIN32
  int64_t unknown;
#endif
};

struct TransportVehicle {
  int32_t type;
  int32_t field_4;
  char transportVehicleConfig[56];
  char config[80];
  int32_t state;  // 3: driving to a depot
  int32_t userStopped;
  int32_t depotid;
  int32_t sellOnArrival;
  int32_t lineId;     // -1: no line
  int32_t stopIndex;  // the stop the vehicle heads for; negative: none
  HostVector<int64_t> lineStopDepartures;
  int64_t lastLineStopDeparture;
  HostVector<float> sectionTimes_start;
  int64_t lineStop2cargo2available_start;
  int64_t lineStop2cargo2available_end;
  int64_t field_240;
  int32_t field_248;
  int32_t field_252;
  int32_t field_256;
  int64_t field_264;
  int64_t field_272;
  int64_t field_280;
  int64_t field_288;
  int64_t field_296;
  int64_t field_304;
  int32_t field_316;
  int32_t field_320;
  char field_324;
  int64_t field_328;
};

struct Train {
  HostVector<Entity> vehicles;
  int32_t reservedFrom;
  int32_t reservedTo;
};

constexpr int32_t kVehicleStateToDepot = 3;

}  // namespace component

// ---- the host's type-information objects (null until found) ------------------
namespace typid {
namespace component {
extern void* Name;
extern void* Line;
extern void* TransportVehicle;
extern void* Train;
extern void* Construction;       // declared, never found
extern void* ModelInstanceList;  // declared, never found
}  // namespace component
}  // namespace typid

// ---- host functions (null until found) ----------------------------------------
namespace ComponentManagerFn {
extern int (*GetComponentTypeIndex)(ComponentManager* manager, void** typeinfo);
}
namespace EngineFn {
extern int (*GetComponentDataIndex_Linux)(Engine* engine, const Entity* entity, int typeIndex);
extern bool (*HasComponent)(Engine* engine, const Entity* entity, void** typeinfo);
extern component::TransportVehicle* (*GetComponentTransportVehicle)(Engine* engine, Entity* entity);
extern void* (*GetComponentTrain)(Engine* engine, Entity* entity);              // declared, never found
extern void* (*GetComponentModelInstanceList)(Engine* engine, Entity* entity);  // declared, never found
}  // namespace EngineFn

extern bool systemok;

// The record of type size `size` at data index `index` of the type's vector,
// or null when the index lies outside it.
void* componentRecordAt(const ComponentManager_ICompVec* vec, int index, size_t size);
// The data index of component type `typeIndex` in an entity's (type, index)
// pairs, or -1 when the entity has no such component or its id lies outside
// the table.
int findDataIndexInEntity(const HostVector<Engine_m_entityComponents_entry>& table, int entityid, int typeIndex);
// The type's record vector, or null for a type index the engine does not have.
ComponentManager_ICompVec* componentVector(Engine* engine, int typeIndex);

// The entity's record of component type T (whose host type-information object
// is typeidptr), or null when the engine has no such record: an entity id
// outside the engine's table, a type the engine does not know or an entity
// without that component never yield an address.
template <typename T>
T* getComponentFromEntity(Engine* engine, int entityid, void* typeidptr) {
  if (!engine || !typeidptr || !ComponentManagerFn::GetComponentTypeIndex) return nullptr;
  if (entityid < 0 || size_t(entityid) >= engine->m_entityComponents.size()) return nullptr;
  void* typeinfo = typeidptr;
  int typeIndex = ComponentManagerFn::GetComponentTypeIndex(&engine->componentManager, &typeinfo);
  ComponentManager_ICompVec* vec = componentVector(engine, typeIndex);
  if (!vec) return nullptr;
#ifdef _WIN32
  int dataIndex = findDataIndexInEntity(engine->m_entityComponents, entityid, typeIndex);
#else
  if (!EngineFn::GetComponentDataIndex_Linux) return nullptr;
  Entity entity{entityid};
  int dataIndex = EngineFn::GetComponentDataIndex_Linux(engine, &entity, typeIndex);
#endif
  return static_cast<T*>(componentRecordAt(vec, dataIndex, sizeof(T)));
}

component::Name* getComponentFromEntity_Name(Engine* engine, int entityid, void* typeidptr);

}  // namespace ecs

extern const char* typid_name_Name;
extern const char* typid_name_Line;
extern const char* typid_name_TransportVehicle;
extern const char* typid_name_Train;

// The host's type-information object of the type whose mangled name is
// `name`: 0 and ptr set, or 1 with ptr unchanged (logged).
int findEntityTypeId(FragmentSearcher* fs, std::string name, void*& ptr);
// The scan behind findEntityTypeId over one region: 0 found, 1 the name is
// not in the region, 2 no pointer back to the name within 200 bytes after it
// (inside the region).
int findTypeInfoByName(const uint8_t* region, size_t len, const std::string& name, void** out);
// Finds the type-information objects and host functions once at start-up;
// 0 and ecs::systemok set when everything was found.
int findEntityFramework();

extern FragmentCode fragCode_find_ecs__ComponentManager__GetComponentTypeIndex;
extern FragmentCode fragCode_find_ecs__Engine__GetComponentDataIndex_Linux;
extern FragmentCode fragCode_find_ecs__Engine__HasComponent;
extern FragmentCode fragCode_find_ecs__Engine__GetComponentTransportVehicle;
extern FragmentCode fragCode_find_ecs__ComponentManager__GetComponentTypeIndex_Summer;
