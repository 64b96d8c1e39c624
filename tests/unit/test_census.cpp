// Census of the start-up records over the stand-in host: each record must
// succeed exactly as often in the host's first loadable segment as it would
// in the game (once for every Linux record, never for the Windows-only
// ones), and what it stores must be the host object its site names.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "../../testhost/elf_image.h"
#include "BlockSearch.h"
#include "GUI/GUI.h"
#include "VXR2/UserProfile.h"
#include "VXRLua.h"
#include "Zelvix2Native.h"
#include "FragmentProbe.h"
#include "VXR2/FlexStreets.h"
#include "VXR2/LabelSystem.h"
#include "VXR2/LayerView.h"
#include "ecs/ecs.h"

namespace {

// What a record stored, and whether that is an address inside the searched
// bytes (decoded relative to them) or an absolute value taken from them.
enum class StoreKind { None, InsideBuffer, Absolute };

struct CensusCase {
  const char* record;
  FragmentCode* code;
  int expectedSuccesses;
  const char* site;  // planted site whose target the store must equal
  StoreKind kind;
  void (*reset)();
  uintptr_t (*stored)();
};

void resetBuildNr() { vxr_getBuildNr = nullptr; }
uintptr_t storedBuildNr() { return reinterpret_cast<uintptr_t>(vxr_getBuildNr); }
void resetNil() { vxr_lua_nilobjectlocation = nullptr; }
uintptr_t storedNil() { return reinterpret_cast<uintptr_t>(vxr_lua_nilobjectlocation); }
void resetDummy() { vxr_lua_dummynodelocation = nullptr; }
uintptr_t storedDummy() { return reinterpret_cast<uintptr_t>(vxr_lua_dummynodelocation); }
void resetThrow() { vxr_lua_throwlocation = nullptr; }
uintptr_t storedThrow() { return reinterpret_cast<uintptr_t>(vxr_lua_throwlocation); }
void resetProfile() { GetUserProfilePtr = nullptr; }
uintptr_t storedProfile() { return reinterpret_cast<uintptr_t>(GetUserProfilePtr); }
void resetLanguage() {
  VXRGetLanguageCode = nullptr;
  VXRGetGlobalUserProfile = nullptr;
}
uintptr_t storedLanguage() { return reinterpret_cast<uintptr_t>(VXRGetLanguageCode); }
uintptr_t storedGlobalProfile() { return reinterpret_cast<uintptr_t>(VXRGetGlobalUserProfile); }
void resetModDir() { ModRep_GetModDirPtr = nullptr; }
uintptr_t storedModDir() { return reinterpret_cast<uintptr_t>(ModRep_GetModDirPtr); }
void resetOpenUrl() { UserProfile_OpenUrlPtr = nullptr; }
uintptr_t storedOpenUrl() { return reinterpret_cast<uintptr_t>(UserProfile_OpenUrlPtr); }
void resetTypeIndex() { ecs::ComponentManagerFn::GetComponentTypeIndex = nullptr; }
uintptr_t storedTypeIndex() { return reinterpret_cast<uintptr_t>(ecs::ComponentManagerFn::GetComponentTypeIndex); }
void resetDataIndex() { ecs::EngineFn::GetComponentDataIndex_Linux = nullptr; }
uintptr_t storedDataIndex() { return reinterpret_cast<uintptr_t>(ecs::EngineFn::GetComponentDataIndex_Linux); }
void resetHas() { ecs::EngineFn::HasComponent = nullptr; }
uintptr_t storedHas() { return reinterpret_cast<uintptr_t>(ecs::EngineFn::HasComponent); }
void resetVehicle() { ecs::EngineFn::GetComponentTransportVehicle = nullptr; }
uintptr_t storedVehicle() { return reinterpret_cast<uintptr_t>(ecs::EngineFn::GetComponentTransportVehicle); }

void resetGLContext() { GetOpenGLContext = nullptr; }
uintptr_t storedGLContext() { return reinterpret_cast<uintptr_t>(GetOpenGLContext); }

std::ostream& operator<<(std::ostream& os, const CensusCase& c) { return os << c.record; }

const CensusCase kCases[] = {
    {"getBuildNr", &fragCode_getBuildNr, 1, "getBuildNr", StoreKind::InsideBuffer, resetBuildNr, storedBuildNr},
    {"getBuildNrLinux_Variant2", &fragCode_getBuildNrLinux_Variant2, 1, "getBuildNr_Variant2",
     StoreKind::InsideBuffer, resetBuildNr, storedBuildNr},
    {"getBuildNrLinux_Variant3", &fragCode_getBuildNrLinux_Variant3, 1, "getBuildNr_Variant3",
     StoreKind::InsideBuffer, resetBuildNr, storedBuildNr},
    {"getBuildNrLinux_Variant4", &fragCode_getBuildNrLinux_Variant4, 1, "getBuildNr_Variant4",
     StoreKind::InsideBuffer, resetBuildNr, storedBuildNr},
    {"getBuildNr_VariantMai", &fragCode_getBuildNr_VariantMai, 0, nullptr, StoreKind::None, resetBuildNr,
     storedBuildNr},
    {"getBuildNr_VariantSummer", &fragCode_getBuildNr_VariantSummer, 0, nullptr, StoreKind::None, resetBuildNr,
     storedBuildNr},
    {"lua_nilobjectlocation", &fragCode_lua_nilobjectlocation, 1, "lua_nilobject", StoreKind::InsideBuffer,
     resetNil, storedNil},
    {"lua_dummynodelocation", &fragCode_lua_dummynodelocation, 1, "lua_dummynode", StoreKind::Absolute, resetDummy,
     storedDummy},
    {"lua_throwlocation", &fragCode_lua_throwlocation, 1, "lua_throw", StoreKind::InsideBuffer, resetThrow,
     storedThrow},
    {"lua_throwlocation_Linux_Variant2", &fragCode_lua_throwlocation_Linux_Variant2, 1, "lua_throw_variant2",
     StoreKind::InsideBuffer, resetThrow, storedThrow},
    // User profile and mod repository. fragCode_find_GetGlobalState stores
    // two getters: one row for each. fragCode_UserProfile_RefreshMods is
    // never run (its empty pattern matches anywhere).
    {"GetUserProfile", &fragCode_GetUserProfile, 1, "GetUserProfile", StoreKind::InsideBuffer, resetProfile,
     storedProfile},
    {"GetUserProfileVukanDec_Linux", &fragCode_GetUserProfileVukanDec_Linux, 1, "GetUserProfileVukanDec_Linux",
     StoreKind::InsideBuffer, resetProfile, storedProfile},
    {"find_GetGlobalState", &fragCode_find_GetGlobalState, 1, "GetGlobalState", StoreKind::InsideBuffer,
     resetLanguage, storedLanguage},
    {"find_GetGlobalState_profile", &fragCode_find_GetGlobalState, 1, "GetGlobalState_profile",
     StoreKind::InsideBuffer, resetLanguage, storedGlobalProfile},
    {"ModRep_GetModDir", &fragCode_ModRep_GetModDir, 1, "ModRep_GetModDir", StoreKind::InsideBuffer, resetModDir,
     storedModDir},
    {"ModRep_GetModDir_Summer", &fragCode_ModRep_GetModDir_Summer, 1, "ModRep_GetModDir_Summer",
     StoreKind::InsideBuffer, resetModDir, storedModDir},
    {"GetUserProfileMai", &fragCode_GetUserProfileMai, 0, nullptr, StoreKind::None, resetProfile, storedProfile},
    {"GetUserProfileSummer", &fragCode_GetUserProfileSummer, 0, nullptr, StoreKind::None, resetProfile,
     storedProfile},
    {"UserProfile_GoToUrl", &fragCode_UserProfile_GoToUrl, 0, nullptr, StoreKind::None, resetOpenUrl,
     storedOpenUrl},
    // Entity-component functions; the Windows variant never matches.
    {"find_ecs__ComponentManager__GetComponentTypeIndex", &fragCode_find_ecs__ComponentManager__GetComponentTypeIndex,
     1, "ecs_GetComponentTypeIndex", StoreKind::InsideBuffer, resetTypeIndex, storedTypeIndex},
    {"find_ecs__Engine__GetComponentDataIndex_Linux", &fragCode_find_ecs__Engine__GetComponentDataIndex_Linux, 1,
     "ecs_GetComponentDataIndex_Linux", StoreKind::InsideBuffer, resetDataIndex, storedDataIndex},
    {"find_ecs__Engine__HasComponent", &fragCode_find_ecs__Engine__HasComponent, 1, "ecs_HasComponent",
     StoreKind::InsideBuffer, resetHas, storedHas},
    {"find_ecs__Engine__GetComponentTransportVehicle", &fragCode_find_ecs__Engine__GetComponentTransportVehicle, 1,
     "ecs_GetComponentTransportVehicle", StoreKind::InsideBuffer, resetVehicle, storedVehicle},
    {"find_ecs__ComponentManager__GetComponentTypeIndex_Summer",
     &fragCode_find_ecs__ComponentManager__GetComponentTypeIndex_Summer, 0, nullptr, StoreKind::None, resetTypeIndex,
     storedTypeIndex},
    // The overlay's GL-context getter, by either of its callers.
    {"GetGLContextImpl_inSetRelativeMouseMode", &fragCode_GetGLContextImpl_inSetRelativeMouseMode, 1,
     "GetGLContextImpl_inSetRelativeMouseMode", StoreKind::InsideBuffer, resetGLContext, storedGLContext},
    {"GetGLContextImpl_inCGameUI_SummerUpdate_Linux", &fragCode_GetGLContextImpl_inCGameUI_SummerUpdate_Linux, 1,
     "GetGLContextImpl_inCGameUI_SummerUpdate", StoreKind::InsideBuffer, resetGLContext, storedGLContext},
};

// The stand-in's file, read once.
struct HostImage {
  testhost::ElfImage elf;
  bool loaded = false;
  uint64_t segmentAddress = 0;
  std::vector<uint8_t> segment;
  std::vector<testhost::FileSite> sites;

  static const HostImage& get() {
    static HostImage image = [] {
      HostImage h;
      h.loaded = h.elf.load(TESTHOST_PATH) && h.elf.firstLoad() && h.elf.sites(&h.sites);
      if (h.loaded) {
        h.segmentAddress = h.elf.firstLoad()->p_vaddr;
        h.segment = h.elf.firstLoadBytes();
      }
      return h;
    }();
    return image;
  }

  const testhost::FileSite* site(const std::string& name) const {
    for (const auto& s : sites)
      if (s.name == name) return &s;
    return nullptr;
  }
};

struct Census {
  int successes = 0;
  std::vector<uint64_t> stores;     // each successful run's store, as a linked address
  std::vector<uint64_t> firstHits;  // each successful run's first match, as a linked address
};

// Runs the record from every next position after a first hit, the way the
// retry loop does, over a copy of the segment (the records only read).
Census runCensus(const CensusCase& c, const HostImage& image) {
  std::vector<uint8_t> buffer = image.segment;
  BlockMem block{};
  BlockMemReset(block, buffer.data(), buffer.size());
  uint8_t* start = buffer.data();
  uint8_t* end = buffer.data() + buffer.size();
  auto linked = [&](uintptr_t p) { return uint64_t(p - uintptr_t(buffer.data())) + image.segmentAddress; };
  Census census;
  while (start < end) {
    c.reset();
    uint8_t* firsthit = nullptr;
    int result = FragmentRunCodeInner(&block, start, c.code, &firsthit);
    if (result == 0) {
      census.successes++;
      uintptr_t v = c.stored();
      census.stores.push_back(c.kind == StoreKind::InsideBuffer ? linked(v) : uint64_t(v));
      census.firstHits.push_back(firsthit ? linked(uintptr_t(firsthit)) : 0);
    }
    if (!firsthit) break;
    start = firsthit + 1;
  }
  c.reset();
  return census;
}

class RecordCensus : public ::testing::TestWithParam<CensusCase> {};

TEST_P(RecordCensus, SucceedsAsOftenAsInTheGameAndStoresTheSitesObject) {
  const HostImage& image = HostImage::get();
  ASSERT_TRUE(image.loaded) << "cannot read " << TESTHOST_PATH << ": " << image.elf.error();
  const CensusCase& c = GetParam();

  Census census = runCensus(c, image);
  EXPECT_EQ(census.successes, c.expectedSuccesses) << "record fragCode_" << c.record;
  if (!c.site || census.successes != 1) return;

  const testhost::FileSite* site = image.site(c.site);
  ASSERT_NE(site, nullptr) << "no planted site " << c.site;
  ASSERT_NE(site->target, 0u);
  EXPECT_EQ(census.stores[0], site->target) << std::hex << "record fragCode_" << c.record << " stored 0x"
                                            << census.stores[0] << ", the host object is at 0x" << site->target;
  // The match is the planted site itself, not a lookalike elsewhere.
  EXPECT_EQ(census.firstHits[0], site->address) << std::hex << "first hit 0x" << census.firstHits[0];
}

INSTANTIATE_TEST_SUITE_P(StartupRecords, RecordCensus, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<CensusCase>& info) { return std::string(info.param.record); });

// Every planted site's pattern stands exactly once in the searched segment
// (once per row for shared patterns), so that knocking out its first byte
// removes it for every record.
TEST(SiteCensus, EveryPlantedPatternOccursOnce) {
  const HostImage& image = HostImage::get();
  ASSERT_TRUE(image.loaded) << "cannot read " << TESTHOST_PATH << ": " << image.elf.error();
  ASSERT_FALSE(image.sites.empty());
  std::string segment(image.segment.begin(), image.segment.end());
  for (const auto& s : image.sites) {
    const uint8_t* p = image.elf.bytesAtAddress(s.address, s.length);
    ASSERT_NE(p, nullptr) << s.name;
    std::string pattern(reinterpret_cast<const char*>(p), s.length);
    int count = 0;
    for (size_t at = segment.find(pattern); at != std::string::npos; at = segment.find(pattern, at + 1)) count++;
    // Sites that share a pattern (one record acting on several matches) each have a row.
    std::set<uint64_t> places;
    for (const auto& other : image.sites) {
      const uint8_t* q = other.length == s.length ? image.elf.bytesAtAddress(other.address, other.length) : nullptr;
      if (q && std::string(reinterpret_cast<const char*>(q), other.length) == pattern) places.insert(other.address);
    }
    EXPECT_EQ(count, int(places.size())) << "site " << s.name;
  }
}

// The game features' records, which patch what they find: each one's dry run
// over a copy of the segment finds exactly as many sites as the record acts
// on, no more. The label-type record gets the linked address of the host's
// "LINE_NAME" text first, as the module gives it the running host's.
TEST(FeatureCensus, EachRecordFindsItsSitesAndNoMore) {
  const HostImage& image = HostImage::get();
  ASSERT_TRUE(image.loaded) << "cannot read " << TESTHOST_PATH << ": " << image.elf.error();
  std::string segment(image.segment.begin(), image.segment.end());
  const std::string lineName("LINE_NAME", 10);
  size_t at = segment.find(lineName);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(segment.find(lineName, at + 1), std::string::npos) << "LINE_NAME occurs twice";
  uint32_t linked = uint32_t(image.segmentAddress + at);
  uint8_t* pattern = const_cast<uint8_t*>(static_cast<const uint8_t*>(fragCode_ReadLabelType.instructions[0].ptr));
  memcpy(pattern + 1, &linked, 4);

  std::vector<uint8_t> copy = image.segment;
  BlockMem block{};
  BlockMemReset(block, copy.data(), copy.size());
  BlockMem* previous = FragmentRunCodeXMem;
  FragmentRunCodeXInit(&block);
  struct Case {
    FragmentCode* code;
    int sites;
  } cases[] = {
      {&fragCode_TranslateStringNew2, 1},
      {&fragCode_GenerateLabelText, 1},
      {&fragCode_ReadLabelType, 1},
      {&fragmentCode_StreetShapeCountRoadLanes, 1},
      {&fragmentCode_CreateStreetContext_ValidateLanes, 1},
      {&fragmentCode_UI_CGameUI_UISetLayer_XManager, 2},
      {&fragmentCode_UI_CGameUI_SetLayer_GetGameUI, 1},
      {&fragCode_GenerateLabelText_SecondCall, 0},
  };
  for (const Case& c : cases) {
    FragmentCode code = *c.code;
    if (c.sites > 0) {
      code.hit = c.sites;
      EXPECT_EQ(FragmentProbeCodeX(&code), 0) << c.code->name << " does not find its sites";
    }
    code.hit = c.sites + 1;
    EXPECT_EQ(FragmentProbeCodeX(&code), 1) << c.code->name << " finds more sites";
  }
  EXPECT_EQ(fragmentCode_UI_CGameUI_UISetLayer_XManager.hit, 2);
  FragmentRunCodeXInit(previous);
  EXPECT_TRUE(std::equal(copy.begin(), copy.end(), image.segment.begin())) << "a dry run wrote";
}

// Each component type's name stands once in the searched segment, followed
// within the scan by the pointer of its type-information object.
TEST(SiteCensus, ComponentTypeNamesAreFoundOnceWithTheirTypeInformation) {
  const HostImage& image = HostImage::get();
  ASSERT_TRUE(image.loaded) << "cannot read " << TESTHOST_PATH << ": " << image.elf.error();
  std::string segment(image.segment.begin(), image.segment.end());
  for (const char* name : {typid_name_Name, typid_name_Line, typid_name_TransportVehicle, typid_name_Train}) {
    std::string withZero(name, strlen(name) + 1);
    size_t at = segment.find(withZero);
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_EQ(segment.find(withZero, at + 1), std::string::npos) << name << " occurs twice";
    void* typeinfo = nullptr;
    std::vector<uint8_t> copy = image.segment;
    // The pointer back is a linked address: search a copy whose name sits at
    // the linked address's offset, which is what it is in the host.
    EXPECT_EQ(findTypeInfoByName(copy.data(), copy.size(), name, &typeinfo), 2)
        << name << ": a copy elsewhere has no pointer back to itself";
    uint64_t linkedName = image.segmentAddress + at;
    bool pointerBack = false;
    for (size_t i = 0; i < 200 && at + strlen(name) + i + 8 <= segment.size(); i++) {
      uint64_t v;
      memcpy(&v, segment.data() + at + strlen(name) + i, 8);
      if (v == linkedName) pointerBack = true;
    }
    EXPECT_TRUE(pointerBack) << name << " has no type-information object after it";
  }
}

}  // namespace
