// The user-profile and mod-repository finders over a small code block with
// the call shapes planted, and the accessors over profile objects of both
// layouts with decoys at the other layout's offsets.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "BlockSearch.h"
#include "HostBuild.h"
#include "VXR2/UserProfile.h"
#include "platform.h"
#include "test_support.h"

namespace {

// The build number the module reads through vxr_getBuildNr; HostGlobals sets it for each case.
int gBuild = 33872;
int reportBuild() { return gBuild; }

// Points the module's host globals at the test's and puts them back.
class HostGlobals {
 public:
  // Clearing every found pointer both on construction and on destruction keeps one case's finds
  // from leaking into the next.
  HostGlobals(int build, BlockMem* block = nullptr)
      : savedBuild(vxr_getBuildNr), savedBlock(FragmentRunCodeXMem) {
    gBuild = build;
    vxr_getBuildNr = reportBuild;
    if (block) FragmentRunCodeXInit(block);
    clear();
  }
  ~HostGlobals() {
    vxr_getBuildNr = savedBuild;
    FragmentRunCodeXInit(savedBlock);
    clear();
  }
  static void clear() {
    GetUserProfilePtr = nullptr;
    VXRGetLanguageCode = nullptr;
    VXRGetGlobalUserProfile = nullptr;
    ModRep_GetModDirPtr = nullptr;
    UserProfile_OpenUrlPtr = nullptr;
    UserProfile_RefreshModsPtr = nullptr;
  }

 private:
  int (*savedBuild)();
  BlockMem* savedBlock;
};

// ---- a code block with the host's call shapes ----------------------------------

enum Site : unsigned {
  // Bit flags: a CodeBlock plants only the call shapes whose bits are set, so cases can combine
  // sites or leave them out.
  kProfile1 = 1,
  kProfile2 = 2,
  kGlobalState = 4,
  kModDir1 = 8,
  kModDir2 = 16,
};

// Where each planted call leads (offsets into the block).
constexpr size_t kProfile1Target = 400, kProfile2Target = 410, kGlobalTarget = 420, kLanguageTarget = 430,
                 kModDir1Target = 440, kModDir2Target = 450;

struct CodeBlock {
  // Filled with 0xCC so only the planted sequences can match a search.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(512, 0xCC);
  BlockMem block{};

  explicit CodeBlock(unsigned sites) {
    if (sites & kProfile1) {
      put(16, "\x0f\x94\xc2\x49\x83\x7c\x24\x08\x00\x0f\x94\xc0\x38\xc2", 14);
      // The call sits 15 bytes past the end of the pattern, at 16 + 14 + 15 = 45. The second shape
      // uses its own gap: 64 + 13 + 12 = 89.
      call(16 + 14 + 15, kProfile1Target);
    }
    if (sites & kProfile2) {
      put(64, "\x0f\x94\xc2\x49\x83\x7f\x08\x00\x0f\x94\xc0\x38\xc2", 13);
      call(64 + 13 + 12, kProfile2Target);
    }
    if (sites & kGlobalState) {
      // The global-state call at 120 is followed by 17 bytes, then the language-code call at 142 =
      // 120 + 5 + 17.
      call(120, kGlobalTarget);
      put(125, "\x8b\x70\x08\x48\x8d\xbd\xa0\xfd\xff\xff\x4c\x8b\xa8\xf0\x00\x00\x00", 17);
      call(142, kLanguageTarget);
    }
    if (sites & kModDir1) {
      put(160, "\x48\x8b\xb5\x58\xff\xff\xff\x48\x8d\x7d\xa0\x8b\x4a\x20", 14);
      call(174, kModDir1Target);
    }
    if (sites & kModDir2) {
      put(200, "\x48\x8b\xb5\x28\xfe\xff\xff\x8b\x4b\x20\x48\x89\xda\x48\x8d\xbd\xc0\xfe\xff\xff", 20);
      call(220, kModDir2Target);
    }
    // The block keeps bytes.data(); the vector is never resized afterwards, so that pointer stays
    // valid.
    BlockMemReset(block, bytes.data(), bytes.size());
  }
  void put(size_t at, const char* p, size_t n) { memcpy(bytes.data() + at, p, n); }
  void call(size_t at, size_t target) {
    bytes[at] = 0xE8;
    // Counted from the end of the 5-byte call: call(45, 400) writes 400 - 50 = 350.
    int32_t rel = int32_t(target) - int32_t(at + 5);
    memcpy(bytes.data() + at + 1, &rel, 4);
  }
  // Absolute address of an offset, to compare with the pointers the finders store.
  uintptr_t at(size_t offset) const { return reinterpret_cast<uintptr_t>(bytes.data() + offset); }
};

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }
template <typename F>
uintptr_t addr(F* f) {
  return reinterpret_cast<uintptr_t>(f);
}

const char kNoProfileGetter[] = "Can't find GetUserProfileVukanDec_Linux";
const char kNoLanguageGetter[] = "Can't find GetGlobalState & GetLanguageCode";

struct FinderCase {
  const char* what;
  unsigned sites;
  int build;
  int rc;
  size_t profileTarget;   // 0: none stored
  size_t languageTarget;  // 0: none stored
  const char* error;      // the one error message, or null
};

// The stored target shows which shape won: with both planted, the first is taken. Only build 28771
// also looks for the language getter; failing to find it returns 1 even though the profile getter
// was stored. Build 0 additionally logs its build number.
TEST(UserProfileFinder, VariantsBuildsAndFailures) {
  const unsigned all = kProfile1 | kProfile2 | kGlobalState;
  const FinderCase cases[] = {
      {"first shape live", all, 33872, 0, kProfile1Target, 0, nullptr},
      {"only the second shape live", kProfile2 | kGlobalState, 33872, 0, kProfile2Target, 0, nullptr},
      {"no shape live", kGlobalState, 33872, 1, 0, 0, kNoProfileGetter},
      {"build 28771 finds the language getter", all, 28771, 0, kProfile1Target, kLanguageTarget, nullptr},
      {"build 28771 without the language getter", kProfile1, 28771, 1, kProfile1Target, 0, kNoLanguageGetter},
      {"build 28772 does not look for it", kProfile1, 28772, 0, kProfile1Target, 0, nullptr},
      {"build 0 does not look for it", all, 0, 0, kProfile1Target, 0, nullptr},
  };
  for (const FinderCase& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBlock code(c.sites);
    HostGlobals globals(c.build, &code.block);
    LogCapture log;
    setMsgLogLevel(99);

    EXPECT_EQ(findUserProfile(), c.rc);
    EXPECT_EQ(addr(GetUserProfilePtr), c.profileTarget ? code.at(c.profileTarget) : 0u);
    EXPECT_EQ(addr(VXRGetLanguageCode), c.languageTarget ? code.at(c.languageTarget) : 0u);
    EXPECT_EQ(addr(VXRGetGlobalUserProfile), c.languageTarget ? code.at(kGlobalTarget) : 0u);
    EXPECT_EQ(log.contains("findUserProfile: buildNr = 0"), c.build == 0) << log.all();
    if (c.error) {
      ASSERT_EQ(recordedDialogs().size(), 1u);
      const std::string& text = recordedDialogs()[0].text;
      // Only the end of the dialog text is compared with the expected error.
      EXPECT_EQ(text.substr(text.size() - strlen(c.error)), c.error);
    } else {
      EXPECT_TRUE(recordedDialogs().empty()) << recordedDialogs()[0].text;
    }
  }
}

TEST(ModRepFinder, VariantsAndFailure) {
  struct Case {
    const char* what;
    unsigned sites;
    int rc;
    size_t target;
  } cases[] = {
      {"first shape", kModDir1 | kModDir2, 0, kModDir1Target},
      {"only the summer shape", kModDir2, 0, kModDir2Target},
      {"none", kProfile1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CodeBlock code(c.sites);
    HostGlobals globals(33872, &code.block);
    LogCapture log;
    // With both shapes planted the first one's target is stored; a failure shows one dialog and
    // logs its message.
    EXPECT_EQ(findModRep(), c.rc);
    EXPECT_EQ(addr(ModRep_GetModDirPtr), c.target ? code.at(c.target) : 0u);
    EXPECT_EQ(recordedDialogs().size(), c.rc ? 1u : 0u);
    if (c.rc) EXPECT_TRUE(log.contains("Can't find ModRep_GetModDir")) << log.all();
  }
}

// After failed finders every accessor gives its default.
TEST(UserProfileAccessors, DefaultsWithoutHostFunctions) {
  // A block with no sites makes both finders fail, so every host pointer stays null.
  CodeBlock code(0);
  HostGlobals globals(33872, &code.block);
  LogCapture log;
  EXPECT_EQ(findUserProfile(), 1);
  EXPECT_EQ(findModRep(), 1);
  EXPECT_EQ(GetUserProfile(), nullptr);
  int repository = 0;
  // Without host functions the mod folder comes back as "" and opening a URL returns 1.
  EXPECT_EQ(ModRep_GetModDir(&repository, "mod", 3), "");
  std::string url = "steam://store";
  EXPECT_EQ(UserProfile_GoToUrl(nullptr, &url), 1);
}

// ---- accessors over both layouts -------------------------------------------------

// A profile object made of raw bytes: texts and pointers where a layout
// keeps them, and decoys where the other layout would.
class RawProfile {
 public:
  // The 0xA5 fill makes any field a layout does not set read as a decoy rather than zero.
  RawProfile() { memset(bytes, 0xA5, sizeof bytes); }
  ~RawProfile() {
    // Only the strings built by text() are destroyed; the other bytes are raw.
    for (size_t at : texts) reinterpret_cast<std::string*>(bytes + at)->~basic_string();
  }
  void text(size_t at, const std::string& s) {
    // Placement new builds a real std::string at the offset, so the accessor reads it as it would
    // read a host object.
    new (bytes + at) std::string(s);
    texts.push_back(at);
  }
  void pointer(size_t at, const void* p) { memcpy(bytes + at, &p, sizeof p); }
  void integer(size_t at, int v) { memcpy(bytes + at, &v, sizeof v); }
  UserProfile* profile() { return reinterpret_cast<UserProfile*>(bytes); }

 private:
  // Sized to hold the last text placed at 312.
  alignas(8) unsigned char bytes[344];
  std::vector<size_t> texts;
};

int repositoryA, repositoryB;
// Stands in for the host's language getter; "lang3" shows the old layout's integer 3 at offset 8
// went through it.
std::string languageOf(int code) { return "lang" + std::to_string(code); }

struct LayoutCase {
  int build;
  const char* folder;
  const void* repository;
  const char* language;
};

TEST(UserProfileAccessors, ReadTheLayoutOfTheBuild) {
  // Builds up to 28771: folder at 80, repository at 240, language code at 8.
  RawProfile old;
  old.integer(8, 3);
  old.text(80, "/old/folder");
  // Each object puts repositoryB where the other layout keeps the repository. repositoryA is found
  // only if the build's own offset is read.
  old.pointer(232, &repositoryB);
  old.pointer(240, &repositoryA);
  // From 28772 on: folder at 72, repository at 232, language text at 312.
  RawProfile mai;
  mai.integer(8, 3);
  mai.text(72, "/mai/folder");
  mai.pointer(232, &repositoryA);
  mai.pointer(240, &repositoryB);
  mai.text(312, "pt_BR");

  const LayoutCase cases[] = {
      {20000, "/old/folder", &repositoryA, "lang3"},
      {28771, "/old/folder", &repositoryA, "lang3"},
      {28772, "/mai/folder", &repositoryA, "pt_BR"},
      {33872, "/mai/folder", &repositoryA, "pt_BR"},
      {0, "", nullptr, "en"},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE("build " + std::to_string(c.build));
    HostGlobals globals(c.build);
    VXRGetLanguageCode = languageOf;
    LogCapture log;
    // Builds below 28772, except 0, use the old object. For build 0 every accessor must return its
    // default: "", null and "en".
    UserProfile* profile = c.build != 0 && c.build < 28772 ? old.profile() : mai.profile();
    EXPECT_EQ(UserProfile_GetUserDataFolder(profile), c.folder);
    EXPECT_EQ(UserProfile_GetModRep(profile), c.repository);
    EXPECT_EQ(UserProfile_GetLanguageCodeShort(profile), c.language);
    EXPECT_TRUE(recordedDialogs().empty());
  }
}

// HostGlobals cleared VXRGetLanguageCode, so the old layout has no way to turn code 3 into text
// and gives "en".
TEST(UserProfileAccessors, LanguageWithoutTheGetterIsEnglish) {
  RawProfile old;
  old.integer(8, 3);
  HostGlobals globals(28771);
  EXPECT_EQ(UserProfile_GetLanguageCodeShort(old.profile()), "en");
}

UserProfile* gCurrentProfile = nullptr;
UserProfile* currentProfile() { return gCurrentProfile; }

TEST(UserProfileAccessors, GetUserProfileAsksTheHost) {
  HostGlobals globals(33872);
  RawProfile p;
  // With no getter the result is null; with one, whatever it returns is passed on, null included.
  EXPECT_EQ(GetUserProfile(), nullptr);
  GetUserProfilePtr = currentProfile;
  gCurrentProfile = nullptr;
  EXPECT_EQ(GetUserProfile(), nullptr);
  gCurrentProfile = p.profile();
  EXPECT_EQ(GetUserProfile(), p.profile());
}

// ---- the mod folder lookup ---------------------------------------------------------

// A repository with a real member function: the module must call it with the
// Linux convention for members (result, object, name's copy, version).
struct FakeRepository {
  std::string base = "/mods";
  int calls = 0;
  // noinline keeps an out-of-line body whose address can be taken and called directly.
  __attribute__((noinline)) std::string GetModDir(std::string name, int version) {
    calls++;
    return base + "/" + name + "_" + std::to_string(version);
  }
};

TEST(ModRepGetModDir, CallsTheHostMemberFunction) {
  HostGlobals globals(33872);
  auto member = &FakeRepository::GetModDir;
  void* code;
  static_assert(sizeof member >= sizeof code, "member pointer layout");
  // Under the Itanium C++ ABI, a pointer to a non-virtual member holds the function's address in
  // its first word.
  memcpy(&code, &member, sizeof code);  // a non-virtual member's address
  ModRep_GetModDirPtr = reinterpret_cast<std::string (*)(void*, std::string, int)>(code);

  FakeRepository rep;
  std::string name = "a rather long mod name beyond the short buffer";
  // The name is longer than the short-string buffer, so the by-value copy is heap-backed; the
  // caller's string must come back unchanged.
  EXPECT_EQ(ModRep_GetModDir(&rep, name, 42), "/mods/" + name + "_42");
  EXPECT_EQ(name, "a rather long mod name beyond the short buffer");
  EXPECT_EQ(rep.calls, 1);
  // No repository: nothing reaches the host.
  EXPECT_EQ(ModRep_GetModDir(nullptr, "x", 1), "");
  EXPECT_EQ(rep.calls, 1);
}

// The result is "" in both cases; only a non-empty list is logged, with its size.
TEST(ModRepGetSteamModDir, EmptyAlwaysAndReportsAFilledList) {
  ModRepPartial rep;
  {
    LogCapture log;
    EXPECT_EQ(ModRep_GetSteamModDir(&rep), "");
    EXPECT_TRUE(log.messages().empty());
  }
  rep.m_workshopId2path.push_back({7, "/ws/7"});
  rep.m_workshopId2path.push_back({8, "/ws/8"});
  LogCapture log;
  EXPECT_EQ(ModRep_GetSteamModDir(&rep), "");
  EXPECT_TRUE(log.contains("ModRep_GetSteamModDir: m_workshopId2path.size() = 2")) << log.all();
}

}  // namespace
