// Census of the game-object and mod-selection-model records over the
// stand-in host's first loadable segment: each record's search pattern
// occurs as often as the record expects (once; the later 33444 load
// variant shares its bytes with the 28962 generation's site; the Windows
// record never), right where the planted site is, and the patterns that
// are only known at run time (the virtual table's slot, the constructors'
// table address) lead to the planted table and both constructors.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../../testhost/elf_image.h"
#include "BlockSearch.h"
#include "CGame_Hook.h"
#include "VXR2/ModDataProvider.h"

namespace {

struct Image {
  testhost::ElfImage elf;
  bool loaded = false;
  uint64_t base = 0;
  std::string segment;
  std::vector<testhost::FileSite> sites;

  static const Image& get() {
    static Image image = [] {
      Image i;
      i.loaded = i.elf.load(TESTHOST_PATH) && i.elf.firstLoad() && i.elf.sites(&i.sites);
      if (i.loaded) {
        i.base = i.elf.firstLoad()->p_vaddr;
        auto bytes = i.elf.firstLoadBytes();
        i.segment.assign(bytes.begin(), bytes.end());
      }
      return i;
    }();
    return image;
  }

  std::vector<uint64_t> find(const std::string& needle) const {
    std::vector<uint64_t> at;
    for (size_t p = segment.find(needle); p != std::string::npos; p = segment.find(needle, p + 1))
      at.push_back(base + p);
    return at;
  }

  const testhost::FileSite* site(const char* name) const {
    for (const auto& s : sites)
      if (s.name == name) return &s;
    return nullptr;
  }
};

std::string searchPattern(const FragmentCode& code) {
  const FragmentInstructions& first = code.instructions[0];
  EXPECT_EQ(first.type, FRAGMENT_OP_SEARCH) << code.name;
  return std::string(static_cast<const char*>(first.ptr), size_t(first.len));
}

struct RecordCase {
  const FragmentCode* code;
  const char* site;  // the planted site the single match must be, or null for none
};

std::ostream& operator<<(std::ostream& os, const RecordCase& c) { return os << c.code->name; }

const RecordCase kRecords[] = {
    {&fragCode_CGame_LoadGame_Hook, "CGame_LoadGame"},
    {&fragCode_CGame_NewGame_Hook, "CGame_NewGame"},
    {&fragCode_CGame_Destructor_Hook, "CGame_Destructor"},
    {&fragCode_CGameMai_LoadGame_Hook, "CGameMai_LoadGame"},
    {&fragCode_CGameMai_NewGame_Hook, "CGameMai_NewGame"},
    {&fragCode_CGameVulkan_Destructor_Hook, "CGameVulkan_Destructor"},
    {&fragCode_CGameSummer_LoadGame_Hook, "CGameSummer_LoadGame"},
    {&fragCode_CGameSummer_LoadGame_Hook33444, "CGameMai_LoadGame"},
    {&fragCode_CGameSummer_NewGame_Hook, "CGameSummer_NewGame"},
    {&fragCode_CGameSummer_NewGame_Hook33444, "CGameSummer_NewGame33444"},
    {&fragCode_CGameSummer_Destructor_Hook, "CGameSummer_Destructor"},
    {&fragCode_CGameSummer_Destructor_HookLinux33444, "CGameSummer_Destructor33444"},
    {&fragCode_CGameSummer_Destructor_HookLinux33872, "CGameSummer_Destructor33872"},
    {&fragCode_CGameSummer_Destructor_Win33872, nullptr},
    {&fragCode_UI_ModDataProvider_Linux_UnknownVtableFunction, "UI_ModDataProvider_UnknownVtableFunction"},
};

class GameRecordCensus : public ::testing::TestWithParam<RecordCase> {};

TEST_P(GameRecordCensus, PatternStandsOnceAtItsSite) {
  const Image& image = Image::get();
  ASSERT_TRUE(image.loaded) << TESTHOST_PATH << ": " << image.elf.error();
  const RecordCase& c = GetParam();
  auto at = image.find(searchPattern(*c.code));
  if (!c.site) {
    EXPECT_TRUE(at.empty()) << c.code->name << " matches the Linux host";
    return;
  }
  ASSERT_EQ(at.size(), 1u) << c.code->name;
  const testhost::FileSite* site = image.site(c.site);
  ASSERT_NE(site, nullptr) << c.site;
  EXPECT_EQ(at[0], site->address) << c.code->name;
}

INSTANTIATE_TEST_SUITE_P(GameRecords, GameRecordCensus, ::testing::ValuesIn(kRecords),
                         [](const ::testing::TestParamInfo<RecordCase>& info) {
                           return std::string(info.param.code->name).substr(strlen("fragCode_"));
                         });

TEST(GameRecordCensus, ModelTableAndConstructorsFollowFromTheMethod) {
  const Image& image = Image::get();
  ASSERT_TRUE(image.loaded);
  const testhost::FileSite* method = image.site("UI_ModDataProvider_UnknownVtableFunction");
  const testhost::FileSite* table = image.site("UI_ModDataProvider_vtable");
  ASSERT_TRUE(method && table);
  // the method's address as 8 bytes: once, in slot 2 of the table
  std::string slot(reinterpret_cast<const char*>(&method->address), 8);
  auto slots = image.find(slot);
  ASSERT_EQ(slots.size(), 1u);
  EXPECT_EQ(slots[0] - 16, table->target) << "slot 0 is 16 bytes before";
  // the constructor pattern with the table's low 4 bytes: both constructors
  std::string ctor = searchPattern(fragCode_UI_ModDataProvider_Linux_Constructor);
  EXPECT_EQ(image.find(ctor).size(), 0u) << "the placeholder matches nothing";
  uint32_t low = uint32_t(table->target);
  ctor.replace(3, 4, reinterpret_cast<const char*>(&low), 4);
  auto ctors = image.find(ctor);
  ASSERT_EQ(ctors.size(), 2u);
  EXPECT_EQ(ctors[0], image.site("UI_ModDataProvider_Constructor1")->address);
  EXPECT_EQ(ctors[1], image.site("UI_ModDataProvider_Constructor2")->address);
  EXPECT_EQ(fragCode_UI_ModDataProvider_Linux_Constructor.hit, 2);
  EXPECT_EQ(fragCode_UI_ModDataProvider_Linux_ConstructorSummer.hit, 1);
}

}  // namespace
