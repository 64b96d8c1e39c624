// Access to the host's entity-component system: the start-up finder of the
// component types' type-information objects and of the host's entity-component
// functions, and the bounded lookup of an entity's component record.
#include "ecs/ecs.h"

#include <cstring>

#include "CodeIndex.h"
#include "FragmentSearcher.h"
#include "MemoryTool.h"
#include "Records.h"
#include "platform.h"

#ifndef _WIN32
// The mirrors must match the host's records byte for byte.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(sizeof(ecs::Entity) == 4 && sizeof(ecs::typeindexid2index) == 8, "entity records");
// Each entry of the per-entity table is 24 bytes, and findDataIndexInEntity indexes the table by
// entity id, so a different size would read another entity's entry.
static_assert(sizeof(ecs::Engine_m_entityComponents_entry) == 24, "entity table entry");
static_assert(sizeof(ecs::ComponentManager_ICompVec_common) == 104, "ICompVec common part");
// componentRecordAt reads data.start and data.size() at this offset, which lies right after the
// 104-byte common part; a shifted offset would return addresses outside the component storage.
static_assert(offsetof(ecs::ComponentManager_ICompVec, data) == 104 && sizeof(ecs::ComponentManager_ICompVec) == 128,
              "ICompVec layout");
static_assert(offsetof(ecs::ComponentManager, m_componentDatas) == 56 && sizeof(ecs::ComponentManager) == 80,
              "ComponentManager layout");
// These are the Engine members that the lookups read through this mirror: componentVector reads
// componentManager.m_componentDatas and findDataIndexInEntity receives m_entityComponents.
static_assert(offsetof(ecs::Engine, m_families) == 24 && offsetof(ecs::Engine, m_systems) == 48 &&
                  offsetof(ecs::Engine, componentManager) == 72 && offsetof(ecs::Engine, m_entityComponents) == 152 &&
                  offsetof(ecs::Engine, m_beginCalledDEBUG) == 600 &&
                  offsetof(ecs::Engine, m_allowPostAndNestedChangesHack) == 602 && sizeof(ecs::Engine) == 608,
              "Engine layout");
static_assert(sizeof(ecs::component::Name) == 32, "Name layout");
static_assert(offsetof(ecs::component::Line, waitingTime) == 24 && sizeof(ecs::component::Line) == 48, "Line layout");
static_assert(offsetof(ecs::component::Line_Stop_Summer, waypoints) == 24 &&
                  offsetof(ecs::component::Line_Stop_Summer, stopConfig) == 48 &&
                  sizeof(ecs::component::Line_Stop_Summer) == 152,
              "line stop layout");
// Each member read through the mirror is pinned to the host's offset, so a field read here lands
// on the same bytes the host writes.
static_assert(offsetof(ecs::component::TransportVehicle, config) == 64 &&
                  offsetof(ecs::component::TransportVehicle, state) == 144 &&
                  offsetof(ecs::component::TransportVehicle, lineId) == 160 &&
                  offsetof(ecs::component::TransportVehicle, stopIndex) == 164 &&
                  offsetof(ecs::component::TransportVehicle, lineStopDepartures) == 168 &&
                  offsetof(ecs::component::TransportVehicle, sectionTimes_start) == 200 &&
                  offsetof(ecs::component::TransportVehicle, field_248) == 248 &&
                  offsetof(ecs::component::TransportVehicle, field_264) == 264 &&
                  offsetof(ecs::component::TransportVehicle, field_316) == 312 &&
                  offsetof(ecs::component::TransportVehicle, field_324) == 320 &&
                  offsetof(ecs::component::TransportVehicle, field_328) == 328 &&
                  sizeof(ecs::component::TransportVehicle) == 336,
              "TransportVehicle layout");
static_assert(offsetof(ecs::component::Train, reservedFrom) == 24 && sizeof(ecs::component::Train) == 32,
              "Train layout");
#pragma GCC diagnostic pop
#else
// The Windows game's engine and the parts of its records that are read.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(ecs::ComponentManager_ICompVec, data) == 64, "ICompVec layout");
// On Windows only the offsets that are read are pinned, including m_componentDatas at 136 reached
// through componentManager, which componentVector walks.
static_assert(offsetof(ecs::Engine, componentManager) == 72 &&
                  offsetof(ecs::Engine, componentManager.m_componentDatas) == 136 &&
                  offsetof(ecs::Engine, m_entityComponents) == 160,
              "Engine layout");
static_assert(sizeof(ecs::component::Name) == 32, "Name layout");
static_assert(sizeof(ecs::component::Line) == 40 && offsetof(ecs::component::Line, stops) == 0, "Line layout");
static_assert(sizeof(ecs::component::Line_Stop_Summer) == 136 &&
                  offsetof(ecs::component::Line_Stop_Summer, entityStationGroup) == 0,
              "line stop layout");
static_assert(offsetof(ecs::component::TransportVehicle, state) == 144 &&
                  offsetof(ecs::component::TransportVehicle, lineId) == 160 &&
                  offsetof(ecs::component::TransportVehicle, stopIndex) == 164,
              "TransportVehicle layout");
#pragma GCC diagnostic pop
#endif

namespace ecs {
namespace typid {
namespace component {
// Each of these is set by findEntityFramework when its type-information lookup succeeds and stays
// null until then; findEntityFramework looks up only Name, Line, TransportVehicle and Train.
void* Name = nullptr;
void* Line = nullptr;
void* TransportVehicle = nullptr;
void* Train = nullptr;
void* Construction = nullptr;
void* ModelInstanceList = nullptr;
}  // namespace component
}  // namespace typid

namespace ComponentManagerFn {
// Filled with addresses that the fragment records find at start-up and null until then, so callers
// should check systemok before calling through them.
int (*GetComponentTypeIndex)(ComponentManager*, void**) = nullptr;
}
namespace EngineFn {
int (*GetComponentDataIndex_Linux)(Engine*, const Entity*, int) = nullptr;
bool (*HasComponent)(Engine*, const Entity*, void**) = nullptr;
component::TransportVehicle* (*GetComponentTransportVehicle)(Engine*, Entity*) = nullptr;
void* (*GetComponentTrain)(Engine*, Entity*) = nullptr;
void* (*GetComponentModelInstanceList)(Engine*, Entity*) = nullptr;
}  // namespace EngineFn

// Becomes true only after findEntityFramework has found all four type objects, the type-index
// getter and every engine function; it stays false if any step fails.
bool systemok = false;

// Returns the vector that holds one component type's records, or null for a negative index or one
// past the end: with 5 vectors, index 5 gives null.
ComponentManager_ICompVec* componentVector(Engine* engine, int typeIndex) {
  const auto& datas = engine->componentManager.m_componentDatas;
  if (typeIndex < 0 || size_t(typeIndex) >= datas.size()) return nullptr;
  return datas.start[typeIndex];
}

// Records are packed size bytes apart, so the count is the byte length divided by size; with 100
// bytes of 32-byte records the count is 3, and index 3 gives null even though a partial fourth
// record is present.
void* componentRecordAt(const ComponentManager_ICompVec* vec, int index, size_t size) {
  // A zero size is rejected here, before it could be used as a divisor.
  if (!vec || index < 0 || size == 0) return nullptr;
  if (size_t(index) >= vec->data.size() / size) return nullptr;
  return vec->data.start + size_t(index) * size;
}

// Takes the entity's entry and scans its (type index, data index) pairs in order, returning the
// first pair's data index for typeIndex; it returns -1 when the id is out of range, the pair list
// is null, or the type is absent.
int findDataIndexInEntity(const HostVector<Engine_m_entityComponents_entry>& table, int entityid, int typeIndex) {
  if (entityid < 0 || size_t(entityid) >= table.size()) return -1;
  const Engine_m_entityComponents_entry& entry = table.start[entityid];
  for (const typeindexid2index* p = entry.components_start; p && p < entry.components_end; ++p)
    if (p->typeindexid == typeIndex) return p->dataindex;
  return -1;
}

// A plain function over the template, so the Name lookup has one compiled body that code outside
// the header can call.
component::Name* getComponentFromEntity_Name(Engine* engine, int entityid, void* typeidptr) {
  return getComponentFromEntity<component::Name>(engine, entityid, typeidptr);
}

}  // namespace ecs

#ifndef _WIN32
// Type names as each platform's compiler stores them in type information; on Linux
// findTypeInfoByName matches them together with their terminating zero.
const char* typid_name_Name = "N3ecs9component4NameE";
const char* typid_name_Line = "N3ecs9component4LineE";
const char* typid_name_TransportVehicle = "N3ecs9component16TransportVehicleE";
const char* typid_name_Train = "N3ecs9component5TrainE";
#else
// On Windows the name is searched in .data without its terminating zero, and the object is taken
// to start 16 bytes before it.
const char* typid_name_Name = ".?AUName@component@ecs@@";
const char* typid_name_Line = ".?AULine@component@ecs@@";
const char* typid_name_TransportVehicle = ".?AUTransportVehicle@component@ecs@@";
const char* typid_name_Train = ".?AUTrain@component@ecs@@";
#endif

// clang-format off
#ifndef _WIN32
FRAGMENT_RECORD(fragCode_find_ecs__ComponentManager__GetComponentTypeIndex,
  REC_SEARCH("\x49\x8b\x97\x80\x00\x00\x00\x48\x63\xc8"),
  REC_FROM_FIRST(-5),
  REC_STORE(ecs::ComponentManagerFn::GetComponentTypeIndex),
  REC_END);

// Unlike its neighbours, this record applies no offset or skip between the search and the store.
FRAGMENT_RECORD(fragCode_find_ecs__Engine__GetComponentDataIndex_Linux,
  REC_SEARCH("\x89\xc2\x48\x89\x8d\x18\xfb\xff\xff"),
  REC_STORE(ecs::EngineFn::GetComponentDataIndex_Linux),
  REC_END);

FRAGMENT_RECORD(fragCode_find_ecs__Engine__HasComponent,
  REC_SEARCH("\x48\x8b\x7d\xb0\x4c\x01\xde\x48\x8d\x55\xc0\x4c\x89\x5d\xa0"),
  REC_SKIP(8),
  REC_STORE(ecs::EngineFn::HasComponent),
  REC_END);

FRAGMENT_RECORD(fragCode_find_ecs__Engine__GetComponentTransportVehicle,
  REC_SEARCH("\x8b\x80\x90\x00\x00\x00\x83\xf8\x01\x74\x0c"),
  REC_FROM_FIRST(-5),
  REC_STORE(ecs::EngineFn::GetComponentTransportVehicle),
  REC_END);
#else
FRAGMENT_RECORD(fragCode_find_ecs__ComponentManager__GetComponentTypeIndex,
  REC_SEARCH("\x48\x8d\x54\x24\x70\x48\x89\x74\x24\x70\x48\x8d\x4f\x48"),
  REC_STORE(ecs::ComponentManagerFn::GetComponentTypeIndex),
  REC_END);

FRAGMENT_RECORD(fragCode_find_ecs__Engine__HasComponent,
  REC_SEARCH("\x48\x8b\x07\x48\x8d\x14\x88\x48\x8b\xcd"),
  REC_STORE(ecs::EngineFn::HasComponent),
  REC_END);

FRAGMENT_RECORD(fragCode_find_ecs__Engine__GetComponentTransportVehicle,
  REC_SEARCH("\x81\xfe\x1c\x01\x00\x00\x7d"),
  REC_SKIP(12),
  REC_STORE(ecs::EngineFn::GetComponentTransportVehicle),
  REC_END);
#endif

// A variant of the Windows host; declared on both, run only there.
FRAGMENT_RECORD(fragCode_find_ecs__ComponentManager__GetComponentTypeIndex_Summer,
  REC_SEARCH("\x48\x8d\x94\x24\x80\x00\x00\x00\x48\x89\x9c\x24\x80\x00\x00\x00\x48\x8d\x4f\x48"),
  REC_STORE(ecs::ComponentManagerFn::GetComponentTypeIndex),
  REC_END);
// clang-format on

namespace {
// How far after a type name the pointer back to it is looked for.
constexpr size_t kTypeInfoScan = 200;
}  // namespace

// Finds the name in the region, then looks through the next 200 bytes, one byte at a time, for a
// 64-bit value equal to the name's address, and takes the type-information object to start 8 bytes
// before that value. It returns 0 when found, 1 when the name is absent, and 2 when no such
// pointer is in range.
ZELVIX_READS_HOST_MEMORY int findTypeInfoByName(const uint8_t* region, size_t len, const std::string& name,
                                                void** out) {
  // Including the zero means a longer name that begins with the same text is not matched.
  const size_t namelen = name.size() + 1;  // with the terminating zero
  const uint8_t* hit = codeSearch(region, reinterpret_cast<const uint8_t*>(name.c_str()), len, namelen);
  if (!hit) return 1;
  const uint64_t nameaddr = reinterpret_cast<uint64_t>(hit);
  const uint8_t* regionend = region + len;
  const uint8_t* scan = hit + name.size();
  // Only pointers that lie wholly inside the region are read.
  for (size_t i = 0; i < kTypeInfoScan && scan + i + sizeof nameaddr <= regionend; i++) {
    uint64_t v;
    // The offset scan + i may be unaligned, so the value is copied out with memcpy instead of
    // being read through a pointer cast.
    memcpy(&v, scan + i, sizeof v);
    if (v == nameaddr) {
      *out = const_cast<uint8_t*>(scan + i - 8);
      return 0;
    }
  }
  return 2;
}

#ifndef _WIN32
// On Linux the type information is searched in the .text region. If the region is missing or the
// name is absent, the result is 1; if no pointer is found, the result is 2. In both cases the
// function returns 1 and leaves ptr unchanged, so the second log line shows the earlier value.
int findEntityTypeId(FragmentSearcher*, std::string name, void*& ptr) {
  const MemoryTool::region_info* text = MemoryTool::instance()->getRegionByName(".text");
  void* found = nullptr;
  int result = text ? findTypeInfoByName(text->ptr, text->len, name, &found) : 1;
  if (result == 1) {
    msglog(4, "Typeid: %s not found", name.c_str());
    return 1;
  }
  if (result == 2) {
    msglog(4, "Typeid: %s %p problem, runmax reached, should not happen", name.c_str(), ptr);
    return 1;
  }
  ptr = found;
  msglog(99, "Typeid: %s %p", name.c_str(), ptr);
  return 0;
}
#else
// On Windows, FragmentSearcher looks for the name in .data, and a truthy return from find is
// treated as not found; on failure ptr is left unchanged.
int findEntityTypeId(FragmentSearcher* fs, std::string name, void*& ptr) {
  void* found = nullptr;
  if (fs->find(".data", reinterpret_cast<const uint8_t*>(name.c_str()), name.size(), &found)) {
    msglog(4, "Typeid: %s not found", name.c_str());
    return 1;
  }
  ptr = static_cast<uint8_t*>(found) - 16;
  return 0;
}
#endif

namespace {
// Where each host build reaches the component-type index, tried in turn,
// and the engine's functions found after it; only the Linux host has a
// separate data-index getter.
#ifndef _WIN32
const std::initializer_list<FragmentCode*> typeIndexSites = {
    &fragCode_find_ecs__ComponentManager__GetComponentTypeIndex};
// Logged when no site in typeIndexSites matches; the Windows text names the Summer variant
// whichever site was tried.
const char* const typeIndexMissing = "fragCode_find_ecs__ComponentManager__GetComponentTypeIndex failed";
// findEntityFramework searches these in this order and stops at the first one that is not found.
FragmentCode* const engineFunctions[] = {&fragCode_find_ecs__Engine__GetComponentDataIndex_Linux,
                                         &fragCode_find_ecs__Engine__HasComponent,
                                         &fragCode_find_ecs__Engine__GetComponentTransportVehicle};
#else
// The plain Windows pattern is listed first and the Summer variant second, and both store into the
// same GetComponentTypeIndex pointer.
const std::initializer_list<FragmentCode*> typeIndexSites = {
    &fragCode_find_ecs__ComponentManager__GetComponentTypeIndex,
    &fragCode_find_ecs__ComponentManager__GetComponentTypeIndex_Summer};
const char* const typeIndexMissing = "fragCode_find_ecs__ComponentManager__GetComponentTypeIndex_Summer failed";
FragmentCode* const engineFunctions[] = {&fragCode_find_ecs__Engine__HasComponent,
                                         &fragCode_find_ecs__Engine__GetComponentTransportVehicle};
#endif
}  // namespace

// Steps run in a fixed order: first the four type objects (|| stops at the first failure), then
// the type-index getter, then the engine functions. The function returns 0 and sets systemok only
// when every step succeeds; on failure it returns 1, and pointers found before the failure stay
// set.
int findEntityFramework() {
  FragmentSearcher* fs = FragmentSearcher::instance();
  if (findEntityTypeId(fs, typid_name_Name, ecs::typid::component::Name) ||
      findEntityTypeId(fs, typid_name_Line, ecs::typid::component::Line) ||
      findEntityTypeId(fs, typid_name_TransportVehicle, ecs::typid::component::TransportVehicle) ||
      findEntityTypeId(fs, typid_name_Train, ecs::typid::component::Train))
    return 1;
  // A nonzero result means that none of the typeIndexSites matched.
  if (fragmentRunFirst(typeIndexSites)) {
    msglog(4, "%s", typeIndexMissing);
    return 1;
  }
  // findOrShowError reports its own failure, so nothing is logged here before returning.
  for (FragmentCode* code : engineFunctions)
    if (fs->findOrShowError(code)) return 1;
  ecs::systemok = true;
  return 0;
}

