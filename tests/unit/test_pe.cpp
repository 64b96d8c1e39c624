// The pure pieces of the Windows build, checked natively: PE section tables,
// the search for a virtual table by its MSVC type name in a mapped image, and
// the long-path forms of file names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "FS.h"
#include "FragmentSearcher.h"
#include "PEImage.h"

namespace {

// An image laid out as the loader maps it: headers at 0, sections at their
// virtual addresses.
struct Image {
  static constexpr uint32_t kNt = 0x80;
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x4000, 0);

  void put32(size_t at, uint32_t v) { memcpy(&bytes[at], &v, 4); }
  void put16(size_t at, uint16_t v) { memcpy(&bytes[at], &v, 2); }
  void put64(size_t at, uint64_t v) { memcpy(&bytes[at], &v, 8); }
  uint8_t* at(size_t offset) { return bytes.data() + offset; }

  struct Sec {
    const char* name;
    uint32_t va, vsize, raw;
  };
  // DOS header pointing at the NT headers, a PE32+ optional header of 240
  // bytes, then the section table.
  Image(std::initializer_list<Sec> sections, uint32_t signature = 0x00004550) {
    put32(0x3C, kNt);
    put32(kNt, signature);
    put16(kNt + 4 + 2, static_cast<uint16_t>(sections.size()));
    put16(kNt + 4 + 16, 240);
    size_t entry = kNt + 24 + 240;
    for (const Sec& s : sections) {
      memcpy(&bytes[entry], s.name, strnlen(s.name, 8));
      put32(entry + 8, s.vsize);
      put32(entry + 12, s.va);
      put32(entry + 16, s.raw);
      entry += 40;
    }
  }
};

}  // namespace

TEST(PESections, ReadsTheTableInOrder) {
  Image img({{".text", 0x1000, 0x7a8, 0x800}, {".data", 0x2000, 0x100, 0x200}, {"/4", 0x3000, 0x10, 0x200},
             {".rdata12", 0x3800, 0x20, 0x200}});
  std::vector<PESection> s;
  ASSERT_EQ(peReadSections(img.bytes.data(), 0x400, &s), PEResult::Ok);
  ASSERT_EQ(s.size(), 4u);
  EXPECT_EQ(s[0].name, ".text");
  EXPECT_EQ(s[0].virtualAddress, 0x1000u);
  EXPECT_EQ(s[0].virtualSize, 0x7a8u);
  EXPECT_EQ(s[0].rawSize, 0x800u) << "raw size larger than the virtual size is kept";
  EXPECT_EQ(s[2].name, "/4");
  EXPECT_EQ(s[3].name, ".rdata12") << "an 8-character name has no terminator";
  EXPECT_EQ(peFindSection(s, ".data"), &s[1]);
  EXPECT_EQ(peFindSection(s, ".rdata"), nullptr) << "names compare over all 8 bytes";
  EXPECT_EQ(peFindSection(s, ".rdata12"), &s[3]);
}

TEST(PESections, RefusesBrokenHeaders) {
  struct Case {
    const char* what;
    size_t headerLen;
    uint32_t signature;
    uint32_t ntOffset;
    PEResult want;
  } cases[] = {
      {"too short for the header offset", 0x3E, 0x00004550, Image::kNt, PEResult::Truncated},
      {"header offset beyond the headers", 0x400, 0x00004550, 0x7FFFFFF0, PEResult::Truncated},
      {"header offset at the very end", 0x400, 0x00004550, 0xFFFFFFFF, PEResult::Truncated},
      {"not PE", 0x400, 0x00004551, Image::kNt, PEResult::BadSignature},
      {"section table cut off", Image::kNt + 24 + 240 + 40, 0x00004550, Image::kNt, PEResult::Truncated},
  };
  for (const Case& c : cases) {
    Image img({{".text", 0x1000, 0x10, 0x200}, {".data", 0x2000, 0x10, 0x200}}, c.signature);
    img.put32(0x3C, c.ntOffset);
    std::vector<PESection> s{PESection{}};
    EXPECT_EQ(peReadSections(img.bytes.data(), c.headerLen, &s), c.want) << c.what;
    EXPECT_TRUE(s.empty()) << c.what;
  }
}

TEST(PESections, ManySectionsCountedAgainstTheHeaders) {
  Image img({{".text", 0x1000, 0x10, 0x200}});
  img.put16(Image::kNt + 4 + 2, 0xFFFF);  // claims 65535 sections
  std::vector<PESection> s;
  EXPECT_EQ(peReadSections(img.bytes.data(), 0x1000, &s), PEResult::Truncated);
}

// ---- MSVC type information in a mapped image ----------------------------------------------

namespace {
const char kTypeName[] = ".?AVModDataProvider@UI@@";
constexpr size_t kData = 0x1000, kRdata = 0x2000, kLen = 0x800;

// Type descriptor in .data at +0x80 (name at +0x90), complete object
// locator in .rdata at +0x100, its address in the slot at +0x300, the
// table after it. A copy of the name stands in .rdata first, as a decoy.
Image msvcImage() {
  Image img({{".text", 0x800, 0x10, 0x200}, {".data", kData, kLen, kLen}, {".rdata", kRdata, kLen, kLen}});
  strcpy(reinterpret_cast<char*>(img.at(kRdata + 0x20)), kTypeName);
  strcpy(reinterpret_cast<char*>(img.at(kData + 0x90)), kTypeName);
  img.put32(kRdata + 0x100, 1);                  // signature
  img.put32(kRdata + 0x100 + 12, kData + 0x80);  // type descriptor, image-relative
  img.put64(kRdata + 0x300, reinterpret_cast<uint64_t>(img.at(kRdata + 0x100)));
  img.put64(kRdata + 0x308, 0x140001234);        // first virtual function
  return img;
}

int search(Image& img, void** out, const char* name = kTypeName) {
  return findVTableWinInImage(img.at(0), img.at(kData), kLen, img.at(kRdata), kLen, name, out);
}
}  // namespace

TEST(VTableWinByName, FindsTheTableAfterTheLocatorSlot) {
  Image img = msvcImage();
  void* out = nullptr;
  ASSERT_EQ(search(img, &out), 0);
  EXPECT_EQ(out, img.at(kRdata + 0x308));
}

TEST(VTableWinByName, ReportsTheStepThatFails) {
  struct Case {
    const char* what;
    void (*spoil)(Image&);
    int step;
  } cases[] = {
      {"name missing from .data", [](Image& i) { i.at(kData + 0x90)[3] = 'X'; }, 1},
      {"a prefix of the name is no match", [](Image& i) { i.at(kData + 0x90 + strlen(kTypeName))[0] = '@'; }, 1},
      {"no locator names the descriptor", [](Image& i) { i.put32(kRdata + 0x100 + 12, kData + 0x84); }, 2},
      {"no slot holds the locator", [](Image& i) { i.put64(kRdata + 0x300, 0); }, 3},
  };
  for (const Case& c : cases) {
    Image img = msvcImage();
    c.spoil(img);
    void* out = nullptr;
    EXPECT_EQ(search(img, &out), c.step) << c.what;
    EXPECT_EQ(out, nullptr) << c.what;
  }
  Image img = msvcImage();
  void* out = nullptr;
  EXPECT_EQ(findVTableWinInImage(img.at(0), nullptr, 0, img.at(kRdata), kLen, kTypeName, &out), 1) << "no .data";
  EXPECT_EQ(findVTableWinInImage(img.at(0), img.at(kData), kLen, nullptr, 0, kTypeName, &out), 2) << "no .rdata";
}

// ---- long-path forms --------------------------------------------------------------------

TEST(WinPathForms, LongFormOnlyForLongFullPaths) {
  const std::string longTail(260, 'x');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"C:\\short\\path", "C:\\short\\path"},
      {"C:\\" + longTail, "\\\\?\\C:\\" + longTail},
      {"c:/" + longTail + "/f", "\\\\?\\c:\\" + longTail + "\\f"},
      {"\\\\server\\share\\" + longTail, "\\\\?\\UNC\\server\\share\\" + longTail},
      {"\\\\?\\C:\\" + longTail, "\\\\?\\C:\\" + longTail},  // already long
      {"\\\\.\\pipe\\" + longTail, "\\\\.\\pipe\\" + longTail},
      {"relative\\" + longTail, "relative\\" + longTail},
      {"C:" + longTail, "C:" + longTail},  // drive-relative: left alone
  };
  for (const Case& c : cases) EXPECT_EQ(fsLongPathForm(c.in), c.want) << c.in.substr(0, 20);
}

TEST(WinPathForms, StripsTheLongPathPrefix) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"\\\\?\\C:\\dir\\f.txt", "C:\\dir\\f.txt"},
      {"\\\\?\\UNC\\server\\share\\x", "\\\\server\\share\\x"},
      {"C:\\plain", "C:\\plain"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\?\\", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fsStripLongPathPrefix(c.in), c.want) << c.in;
}
