// The active-mod checksum: Adler-32 with both sums starting at 0, against a
// byte-at-a-time reference, over lengths around every block and reduction
// boundary of the fast path and over bytes that drive the sums highest.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "ModList.h"
#include "VXR2/ModDataProvider.h"

namespace {

unsigned int reference(const std::vector<unsigned char>& bytes) {
  uint32_t a = 0, b = 0;
  for (unsigned char c : bytes) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

std::vector<unsigned char> bytesOf(size_t length, int fill) {
  std::vector<unsigned char> bytes(length);
  std::mt19937 rng(unsigned(length * 31 + unsigned(fill + 1)));
  for (auto& c : bytes) c = fill >= 0 ? static_cast<unsigned char>(fill) : static_cast<unsigned char>(rng());
  return bytes;
}

TEST(ModListChecksum, MatchesTheReferenceAtEveryBoundary) {
  const size_t lengths[] = {0, 1, 3, 4, 31, 32, 33, 63, 64, 65, 100, 5535, 5536, 5537, 5551, 5552, 5553,
                            11072, 11104, 12000, 12001, 65536, 100003};
  for (int fill : {-1, 0xFF, 0x00, 0x7F}) {
    for (size_t length : lengths) {
      auto bytes = bytesOf(length, fill);
      EXPECT_EQ(ModList_Adler32Zero(bytes.data(), bytes.size()), reference(bytes))
          << "length " << length << " fill " << fill;
    }
  }
}

TEST(ModListChecksum, StartsBothSumsAtZero) {
  EXPECT_EQ(ModList_Adler32Zero(nullptr, 0), 0u);
  const unsigned char one[] = {1};
  EXPECT_EQ(ModList_Adler32Zero(one, 1), 0x00010001u);
  const unsigned char abc[] = {'a', 'b', 'c'};
  // standard Adler-32 of "abc" is 0x024d0127; starting a at 0 takes 3 from b and 1 from a
  EXPECT_EQ(ModList_Adler32Zero(abc, 3), 0x024d0127u - 0x00030001u);
}

TEST(ModListChecksum, OfAModelsOrderNumbers) {
  std::vector<int> orders = {-1, 0, 2, 1, -1};
  UI_ModDataProvider model{};
  model.activemods = &orders;
  std::vector<unsigned char> bytes(reinterpret_cast<unsigned char*>(orders.data()),
                                   reinterpret_cast<unsigned char*>(orders.data() + orders.size()));
  EXPECT_EQ(UI_ModDataProvider_checksum(&model), reference(bytes));
  // one mod active at position 0: every byte zero, so the sum is 0 too
  std::vector<int> single = {0};
  model.activemods = &single;
  EXPECT_EQ(UI_ModDataProvider_checksum(&model), 0u);
  model.activemods = nullptr;
  EXPECT_EQ(UI_ModDataProvider_checksum(&model), 0u);
  EXPECT_EQ(UI_ModDataProvider_checksum(nullptr), 0u);
}

}  // namespace
