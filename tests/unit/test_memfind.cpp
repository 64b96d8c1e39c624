// memfind and memfindregionsetto against a plain reference search.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "platform.h"

namespace {

// Tries every start offset from left to right, so it returns the leftmost match. An empty pattern
// matches at offset 0, even in an empty block.
const uint8_t* naiveFind(const uint8_t* block, const uint8_t* pattern, size_t blocklen, size_t patternlen) {
  if (patternlen > blocklen) return nullptr;
  for (size_t i = 0; i + patternlen <= blocklen; i++)
    if (memcmp(block + i, pattern, patternlen) == 0) return block + i;
  return nullptr;
}

// A block in an allocation of exactly its size, so that a read past its end
// is caught by the address sanitizer.
std::unique_ptr<uint8_t[]> exactCopy(const std::vector<uint8_t>& v) {
  // An empty vector still gets one byte, so the pointer is non-null and the result for an empty
  // block compares against a real address.
  std::unique_ptr<uint8_t[]> p(new uint8_t[v.size() ? v.size() : 1]);
  if (!v.empty()) memcpy(p.get(), v.data(), v.size());
  return p;
}

TEST(Memfind, AgreesWithAPlainSearchOnRandomData) {
  // A fixed seed makes any failing round repeat exactly.
  std::mt19937 rng(20240611);
  // Alphabets of 2 or 3 symbols make partial matches and repeated prefixes frequent, while 256
  // makes them rare.
  for (int alphabet : {2, 3, 16, 256}) {
    for (int round = 0; round < 1500; round++) {
      size_t blocklen = rng() % 300;
      // Block lengths run from 0 to 299 and pattern lengths from 0 to 40, so empty inputs and
      // patterns longer than the block both occur.
      size_t patlen = rng() % 41;
      std::vector<uint8_t> block(blocklen), pattern(patlen);
      for (auto& b : block) b = static_cast<uint8_t>(0x40 + rng() % alphabet);
      for (auto& b : pattern) b = static_cast<uint8_t>(0x40 + rng() % alphabet);
      // Plant the pattern now and then: at the start, the end or anywhere.
      if (patlen > 0 && patlen <= blocklen && rng() % 2) {
        // One time in three the pattern goes at offset 0, otherwise at the end or anywhere in
        // range. For example, blocklen 10 and patlen 4 give an end offset of 6.
        size_t where = (rng() % 3 == 0) ? 0 : (rng() % 2) ? blocklen - patlen : rng() % (blocklen - patlen + 1);
        memcpy(block.data() + where, pattern.data(), patlen);
      }
      auto b = exactCopy(block);
      auto p = exactCopy(pattern);
      const uint8_t* want = naiveFind(b.get(), p.get(), blocklen, patlen);
      ASSERT_EQ(memfind(b.get(), p.get(), blocklen, patlen), want)
          << "alphabet " << alphabet << " block " << blocklen << " pattern " << patlen;
    }
  }
}

TEST(Memfind, EdgeCases) {
  std::vector<uint8_t> big(1000, 0x11);
  const uint8_t pat[] = {0x11, 0x11, 0x22};
  // At the very end of a long block (the vector loop's tail).
  for (size_t len = 3; len < 200; len++) {
    auto v = std::vector<uint8_t>(big.begin(), big.begin() + len);
    // For len 5 the block is 11 11 11 11 22, and the match lies at offset 2, which is len - 3.
    v[len - 1] = 0x22;
    auto b = exactCopy(v);
    EXPECT_EQ(memfind(b.get(), pat, len, 3), b.get() + len - 3) << len;
    // Dropping the last byte removes the 0x22, so no match remains.
    EXPECT_EQ(memfind(b.get(), pat, len - 1, 3), nullptr) << len;
  }
  const uint8_t aaab[] = {'a', 'a', 'a', 'b'};
  const uint8_t text[] = {'a', 'a', 'a', 'a', 'a', 'b', 'a'};
  // Offsets 0 and 1 fail only at the fourth byte, and offset 2 holds aaab.
  EXPECT_EQ(memfind(text, aaab, sizeof text, 4), text + 2);  // overlapping candidates
  EXPECT_EQ(memfind(text, aaab, 0, 0), text);                 // empty pattern, empty block
  EXPECT_EQ(memfind(text, aaab, sizeof text, 0), text);
  EXPECT_EQ(memfind(text, text, sizeof text, sizeof text), text);
  EXPECT_EQ(memfind(text, text, sizeof text - 1, sizeof text), nullptr);  // longer than the block
  const uint8_t b1[] = {'b'};
  EXPECT_EQ(memfind(text, b1, sizeof text, 1), text + 5);
}

TEST(Memfind, RunsOfEqualBytes) {
  const uint8_t block[] = {0, 0xCC, 0xCC, 0, 0xCC, 0xCC, 0xCC, 0xCC, 1, 0xCC};
  // Runs of 0xCC are 2 bytes at offset 1, 4 at offset 4 and 1 at offset 9. So runlen 3 first fits
  // at offset 4, and a blocklen of 7 cuts that run to 3 bytes.
  const struct {
    uint8_t byte;
    size_t blocklen, runlen;
    long expected;  // offset, -1 for none
  } cases[] = {
      {0xCC, sizeof block, 1, 1},  {0xCC, sizeof block, 2, 1}, {0xCC, sizeof block, 3, 4},
      {0xCC, sizeof block, 4, 4},  {0xCC, sizeof block, 5, -1}, {0xCC, 7, 4, -1},
      {0xCC, 8, 4, 4},             {0x00, sizeof block, 1, 0}, {0x01, sizeof block, 1, 8},
      {0x02, sizeof block, 1, -1}, {0xCC, 3, 4, -1},           {0xCC, sizeof block, 0, 0},
  };
  for (const auto& c : cases) {
    // Only the first blocklen bytes are copied, so reading past the given length reaches the
    // sanitizer.
    auto b = exactCopy(std::vector<uint8_t>(block, block + c.blocklen));
    const uint8_t* r = memfindregionsetto(b.get(), c.byte, c.blocklen, c.runlen);
    EXPECT_EQ(r, c.expected < 0 ? nullptr : b.get() + c.expected)
        << int(c.byte) << " " << c.blocklen << " " << c.runlen;
  }
}

}  // namespace
