// Records the Linux build declares but never runs on the Linux host (the
// workshop placeholder, the crash-diagnostics records that only the Windows
// build installs, and the dormant event records): none of their patterns may
// stand in the stand-in's searched segment, so that no test could pass by a
// lookalike and the placeholder stays a non-match.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../../testhost/elf_image.h"
#include "BlockSearch.h"
#include "CrashDebug.h"
#include "GameEvents.h"
#include "VXR2/Dampf.h"
#include "VXR2/VehicleEvents.h"

namespace {

// Every search pattern of the record, in order.
std::vector<std::string> patterns(const FragmentCode& code) {
  std::vector<std::string> out;
  for (size_t i = 0; i < code.instructioncount; i++) {
    const FragmentInstructions& ins = code.instructions[i];
    if (ins.type == FRAGMENT_OP_SEARCH && ins.len > 0)
      out.emplace_back(static_cast<const char*>(ins.ptr), static_cast<size_t>(ins.len));
  }
  return out;
}

TEST(UnmatchedRecords, NoPatternStandsInTheStandInsCode) {
  testhost::ElfImage elf;
  ASSERT_TRUE(elf.load(TESTHOST_PATH) && elf.firstLoad()) << elf.error();
  const std::vector<uint8_t> bytes = elf.firstLoadBytes();
  const std::string segment(bytes.begin(), bytes.end());
  const FragmentCode* records[] = {
      &fragCode_Find_UGCContext,
      &fragCode_find_AssertFunction,
      &fragCode_find_std__Fiopen_wopen,
      &fragCode_find__wopen,
      &fragCode_find_IdRepMesh_Add,
      &fragCode_find_CreateTriangleMesh,
      &fragCode_find_castto__model_metadata__Description,
      &fragCode_find_MetadataMapGet_in_ecs_TransportVehicleSystem_EntityAdded,
      &fragmentCode_GameScriptRep_sendHandleEvent,
      &fragmentCode_GameState_installEventHandler_byCGameInitGame,
      &fragmentCode_GameState_installEventHandler_byCGameStartGameSim,
      &fragCode_TransportVehicleSystem_ComponentChanged_EventFns,
      &fragmentCode_vehicle_util_setPathToStationDeferred,
      &fragmentCode_fixAddToSectionInfo,
      &fragmentCode_fixRemoveFromSection,
      &fragCode_find_ecsNotifcationAdapter_VTable,
      &fragCode_find_UIViewManager_OpenWindow_CreateView,
  };
  for (const FragmentCode* code : records) {
    const std::vector<std::string> found = patterns(*code);
    ASSERT_FALSE(found.empty()) << code->name;
    // The first pattern decides whether the record can match at all.
    EXPECT_EQ(segment.find(found[0]), std::string::npos) << code->name;
  }
  EXPECT_EQ(patterns(fragCode_Find_UGCContext)[0], std::string("\xde\xad\xbe\xaf"));
}

}  // namespace
