// The writable track-type repository: the hook at the host's registration
// of the read-only accessor, and the patch's logic over in-process host code
// with the Windows host's two call sites.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "BlockSearch.h"
#include "VXR2/TrackTypeRep.h"
#include "platform.h"
#include "test_support.h"

namespace {

// One recorded constructor call: which fake ran ("ro" or "rw") and the three arguments it
// received.
struct Call {
  std::string ctor;
  void* table;
  std::string key;
  void* repo;
};
std::vector<Call> calls;

// Returns a value of its own so the test can see that the hook hands back the read-only
// constructor's result.
void* fakeReadonly(void* table, std::string key, void* repo) {
  calls.push_back({"ro", table, key, repo});
  return reinterpret_cast<void*>(0x5150);
}
// Returns a different value, so the hook returning the read-write result instead would be caught.
void* fakeReadwrite(void* table, std::string key, void* repo) {
  calls.push_back({"rw", table, key, repo});
  return reinterpret_cast<void*>(0x7777);
}

TEST(TrackTypeHook, RegistersTheReadWriteAccessorBesideTheReadOnlyOne) {
  int table, repo;
  // The hook runs with and without a read-write constructor; without one it must still call the
  // read-only one and skip the second registration.
  for (bool haveReadwrite : {true, false}) {
    SCOPED_TRACE(haveReadwrite);
    calls.clear();
    api_res_TrackTypeRep_accessConstructor_readonly = fakeReadonly;
    api_res_TrackTypeRep_accessConstructor_readwrite = haveReadwrite ? fakeReadwrite : nullptr;
    EXPECT_EQ(api_res_TrackTypeRep_accessConstructor_readonly_hook(&table, "trackTypeRep", &repo),
              reinterpret_cast<void*>(0x5150));
    ASSERT_EQ(calls.size(), haveReadwrite ? 2u : 1u);
    EXPECT_EQ(calls[0].ctor, "ro");
    EXPECT_EQ(calls[0].key, "trackTypeRep");
    EXPECT_EQ(calls[0].table, &table);
    EXPECT_EQ(calls[0].repo, &repo);
    if (haveReadwrite) {
      EXPECT_EQ(calls[1].ctor, "rw");
      // The read-write accessor goes onto the same table and repository, under its own key.
      EXPECT_EQ(calls[1].key, "trackTypeRep_Zelvix2_RW");
      EXPECT_EQ(calls[1].table, &table);
      EXPECT_EQ(calls[1].repo, &repo);
    }
  }
  // These pointers are process-wide, so they are cleared for later tests.
  api_res_TrackTypeRep_accessConstructor_readonly = nullptr;
  api_res_TrackTypeRep_accessConstructor_readwrite = nullptr;
}

TEST(TrackTypeHook, LinuxPatchDoesNothingAtEveryCall) {
  LogCapture log;
  // Three calls show the patch stays a no-op on Linux however often it is retried.
  for (int i = 0; i < 3; i++) EXPECT_EQ(patchLuaRepsRW(), 0);
  EXPECT_FALSE(LuaRepsRWInstalled);
  EXPECT_EQ(api_res_TrackTypeRep_accessConstructor_readonly, nullptr);
  EXPECT_TRUE(log.messages().empty()) << log.all();
}

// ---- the patch over host code with the Windows host's sites --------------------------------

#define HOOK(fn) reinterpret_cast<const void*>(&fn)
// Both call sites that layCall plants begin with these same 18 bytes, so only the bytes each
// record compares at the call's target tell the two sites apart.
#define SETUP_BYTES "\x45\x0f\xb6\xce\x4c\x8b\x46\x40\x48\x8d\x54\x24\x30\x48\x8d\x4c\x24\x58"
// clang-format off
FRAGMENT_RECORD(windowsTracktypeRo,
  {FRAGMENT_OP_SEARCH, 18, SETUP_BYTES},
  {FRAGMENT_OP_SETREG, 1, nullptr},
  {FRAGMENT_OP_FOLLOWCALL, 0, nullptr},
  {FRAGMENT_OP_COMPARE, 2, "\x40\x55"},
  {FRAGMENT_OP_GETREG, 1, nullptr},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &api_res_TrackTypeRep_accessConstructor_readonly},
  {FRAGMENT_OP_REPLACECALL, 0, HOOK(api_res_TrackTypeRep_accessConstructor_readonly_hook)},
  {FRAGMENT_OP_RETURN, 0, nullptr});
// Unlike the read-only record this one has no REPLACECALL step, so it stores the constructor's
// address and leaves its call site as it was.
FRAGMENT_RECORD(windowsTracktypeRw,
  {FRAGMENT_OP_SEARCH, 18, SETUP_BYTES},
  {FRAGMENT_OP_SETREG, 1, nullptr},
  {FRAGMENT_OP_FOLLOWCALL, 0, nullptr},
  {FRAGMENT_OP_COMPARE, 3, "\x48\x8b\xc4"},
  {FRAGMENT_OP_GETREG, 1, nullptr},
  {FRAGMENT_OP_STOREDECODEDPTR, 0, &api_res_TrackTypeRep_accessConstructor_readwrite},
  {FRAGMENT_OP_RETURN, 0, nullptr});
// clang-format on

// The host's resource-interface set-up: two accessor calls, and the two
// constructors' first bytes. In .bss, within reach of the stub region.
alignas(16) uint8_t gTrack[256];
// Offsets into gTrack. Each call site is 23 bytes: the 18 setup bytes, then a 5-byte call. The
// sites sit at 0 and 40, and the constructors they call start at 128 and 160.
constexpr size_t kRoCall = 0, kRwCall = 40, kRoCtor = 128, kRwCtor = 160;

void layCall(size_t at, size_t target) {
  memcpy(gTrack + at, SETUP_BYTES, 18);
  gTrack[at + 18] = 0xE8;
  // The displacement counts from the end of the call, at + 23: from kRoCall to kRoCtor it is 128 -
  // 23 = 105.
  int32_t rel = static_cast<int32_t>(target) - static_cast<int32_t>(at + 23);
  memcpy(gTrack + at + 19, &rel, 4);
}

void layTrackSites(bool roCtor, bool rwCtor) {
  // With this fill, a constructor that is left unwritten cannot match its record's compare bytes.
  memset(gTrack, 0xCC, sizeof gTrack);
  layCall(kRoCall, kRoCtor);
  layCall(kRwCall, kRwCtor);
  if (roCtor) memcpy(gTrack + kRoCtor, "\x40\x55", 2);
  if (rwCtor) memcpy(gTrack + kRwCtor, "\x48\x8b\xc4", 3);
}

// Inverse of layCall: reads the displacement back and returns the call's current target, to see
// whether the patch rewrote it.
uint8_t* callTarget(size_t at) {
  int32_t rel;
  memcpy(&rel, gTrack + at + 19, 4);
  return gTrack + at + 23 + rel;
}

class TrackTypePatch : public ::testing::Test {
 protected:
  void SetUp() override {
    // FragmentRunCodeXMem is process-wide, so each test points the runner at gTrack and restores
    // the previous block afterwards.
    previous = FragmentRunCodeXMem;
    FragmentRunCodeXInit(&block);
    api_res_TrackTypeRep_accessConstructor_readonly = nullptr;
    api_res_TrackTypeRep_accessConstructor_readwrite = nullptr;
  }
  void TearDown() override {
    FragmentRunCodeXInit(previous);
    api_res_TrackTypeRep_accessConstructor_readonly = nullptr;
    api_res_TrackTypeRep_accessConstructor_readwrite = nullptr;
  }
  BlockMem block{gTrack, sizeof gTrack, 0, 0};
  BlockMem* previous = nullptr;
};

TEST_F(TrackTypePatch, BothSitesFoundAtOnce) {
  layTrackSites(true, true);
  LuaRepsRWPatch patch(&windowsTracktypeRo, &windowsTracktypeRw);
  LogCapture log;
  EXPECT_EQ(patch.run(), 0);
  EXPECT_TRUE(patch.installed());
  EXPECT_TRUE(log.messages().empty()) << log.all();
  EXPECT_EQ(reinterpret_cast<uint8_t*>(api_res_TrackTypeRep_accessConstructor_readonly), gTrack + kRoCtor);
  EXPECT_EQ(reinterpret_cast<uint8_t*>(api_res_TrackTypeRep_accessConstructor_readwrite), gTrack + kRwCtor);
  EXPECT_NE(callTarget(kRoCall), gTrack + kRoCtor) << "the read-only call goes to the hook";
  EXPECT_EQ(callTarget(kRwCall), gTrack + kRwCtor) << "the read-write call is only read";
  // Once installed, a further run returns 0 straight away.
  EXPECT_EQ(patch.run(), 0) << "done before";
}

// Each case: the constructor missing at first, found at a later doPatches.
TEST_F(TrackTypePatch, ARetryFinishesWhatAnEarlierRunStartedAndShowsOneDialog) {
  const struct {
    const char* missing;
    bool roCtor, rwCtor;
    const char* message;
  } cases[] = {
      {"read-write", true, false, "Can't find scripting::SetupResourcesInterface res tracktype_rw"},
      {"read-only", false, true, "Can't find scripting::SetupResourcesInterface res tracktype_ro"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    layTrackSites(c.roCtor, c.rwCtor);
    LuaRepsRWPatch patch(&windowsTracktypeRo, &windowsTracktypeRw);
    {
      LogCapture log;
      // LogCapture puts the previous level back when it leaves scope.
      msg_loglevel = 99;
      for (int i = 0; i < 3; i++) EXPECT_EQ(patch.run(), 1);
      // Three failed runs log three messages but show only one dialog.
      EXPECT_EQ(recordedDialogs().size(), 1u) << "one dialog for three tries";
      EXPECT_EQ(log.messages().size(), 3u) << log.all();
      for (const auto& m : log.messages()) EXPECT_NE(m.find(c.message), std::string::npos) << m;
    }
    EXPECT_FALSE(patch.installed());
    // What a record found stays found: were the store-only record run
    // again, it would fail now.
    if (c.rwCtor) memset(gTrack + kRwCtor, 0xCC, 3);
    // The missing constructor appears.
    if (!c.roCtor) memcpy(gTrack + kRoCtor, "\x40\x55", 2);
    if (!c.rwCtor) memcpy(gTrack + kRwCtor, "\x48\x8b\xc4", 3);
    {
      LogCapture log;
      // The retry completes the install without logging anything.
      EXPECT_EQ(patch.run(), 0);
      EXPECT_TRUE(log.messages().empty()) << log.all();
    }
    EXPECT_TRUE(patch.installed());
    EXPECT_EQ(reinterpret_cast<uint8_t*>(api_res_TrackTypeRep_accessConstructor_readonly), gTrack + kRoCtor);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(api_res_TrackTypeRep_accessConstructor_readwrite), gTrack + kRwCtor);
    // In both cases the read-only call site ends up redirected away from its constructor.
    EXPECT_NE(callTarget(kRoCall), gTrack + kRoCtor);
  }
}

}  // namespace
