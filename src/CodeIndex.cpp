// One scan over host code for many patterns at once, and the index of where
// each occurs.
//
// The scan filters every position with the nibbles of a 3-byte window of each
// pattern (its rarest in machine code): per window byte, two 16-entry tables
// give a byte of bucket bits for the value's low and high nibble, looked up
// 32 positions at a time with a byte shuffle. A position survives when some
// bucket accepts all three bytes; the patterns of that bucket are then
// compared in full there. Patterns whose windows are alike share a bucket,
// so the filter costs the same for one pattern or a dozen.

#include "CodeIndex.h"

#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>

#include "FragmentCode.h"
#include "MemoryTool.h"
#include "platform.h"

namespace {

constexpr size_t kWindow = 3;
constexpr int kBuckets = 8;
// A pattern found more often than this is no longer worth a list: its
// searches go back to memfind (which finds its early occurrences at once).
constexpr size_t kMaxHits = 1 << 16;
// Host code is read once, cold: fetch ahead of the scan as memfind does.
constexpr size_t kPrefetchAhead = 4096;

struct Member {
  size_t entry;   // index into the entries
  size_t offset;  // where the window starts in the pattern
  size_t len;
};

struct Filter {
  alignas(16) uint8_t lo[kWindow][16] = {};
  alignas(16) uint8_t hi[kWindow][16] = {};
  uint8_t exact[kWindow][256] = {};  // for the scalar tail
  std::vector<Member> members[kBuckets];
};

// A window's bytes per position, as the set of values the nibble tables let through.
struct Window {
  uint16_t lo[kWindow] = {};  // bit n: low nibble n accepted
  uint16_t hi[kWindow] = {};
  std::vector<size_t> members;  // the patterns' Member indexes
};

// Expected share of positions a window lets through, from a rough share of
// each byte value in machine code.
double passRate(const Window& w) {
  static const auto share = [] {
    std::array<double, 256> s{};
    for (int b = 0; b < 256; b++) s[b] = std::exp2((codeByteFrequency(static_cast<uint8_t>(b)) - 205) / 12.0);
    return s;
  }();
  double rate = 1;
  for (size_t j = 0; j < kWindow; j++) {
    double accepted = 0;
    for (unsigned lo = w.lo[j]; lo; lo &= lo - 1)
      for (unsigned hi = w.hi[j]; hi; hi &= hi - 1)
        accepted += share[static_cast<size_t>(__builtin_ctz(hi) << 4 | __builtin_ctz(lo))];
    rate *= std::min(accepted, 1.0);
  }
  return rate;
}

Window merged(const Window& a, const Window& b) {
  Window m;
  for (size_t j = 0; j < kWindow; j++) {
    m.lo[j] = a.lo[j] | b.lo[j];
    m.hi[j] = a.hi[j] | b.hi[j];
  }
  m.members = a.members;
  m.members.insert(m.members.end(), b.members.begin(), b.members.end());
  return m;
}

// The offset of the pattern's rarest window.
size_t rarestWindow(const uint8_t* p, size_t len) {
  size_t best = 0;
  unsigned bestScore = ~0u;
  for (size_t o = 0; o + kWindow <= len; o++) {
    unsigned score = 0;
    for (size_t j = 0; j < kWindow; j++) score += codeByteFrequency(p[o + j]);
    if (score < bestScore) {
      bestScore = score;
      best = o;
    }
  }
  return best;
}

// Groups the windows into at most kBuckets buckets, merging first the pair
// that lets the fewest extra positions through.
std::vector<Window> buckets(std::vector<Window> windows) {
  while (windows.size() > static_cast<size_t>(kBuckets)) {
    size_t bi = 0, bj = 1;
    double bestCost = INFINITY;
    for (size_t i = 0; i < windows.size(); i++)
      for (size_t j = i + 1; j < windows.size(); j++) {
        double cost = passRate(merged(windows[i], windows[j])) - passRate(windows[i]) - passRate(windows[j]);
        if (cost < bestCost) {
          bestCost = cost;
          bi = i;
          bj = j;
        }
      }
    windows[bi] = merged(windows[bi], windows[bj]);
    windows.erase(windows.begin() + static_cast<long>(bj));
  }
  return windows;
}

// The bucket bits that each of the 32 bytes at p gives as byte j of a window.
struct ByteMasks {
  __m256i m[kWindow];
};

__attribute__((target("avx2"), always_inline)) ZELVIX_READS_HOST_MEMORY inline ByteMasks masksAvx2(
    const uint8_t* p, const __m256i* lo, const __m256i* hi, __m256i nibble) {
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i ln = _mm256_and_si256(v, nibble);
  const __m256i hn = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  ByteMasks out;
  for (size_t j = 0; j < kWindow; j++)
    out.m[j] = _mm256_and_si256(_mm256_shuffle_epi8(lo[j], ln), _mm256_shuffle_epi8(hi[j], hn));
  return out;
}

// The 32 bytes of prev:cur that end k bytes before cur's end (k = 1 or 2).
template <int k>
__attribute__((target("avx2"), always_inline)) inline __m256i shiftedIn(__m256i prev, __m256i cur) {
  return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 16 - k);
}

using HitLists = std::vector<std::vector<const uint8_t*>>;

struct Scan {
  const uint8_t* block;
  size_t len;
  const Filter& filter;
  const std::vector<const uint8_t*>& patterns;  // per entry
  HitLists& hits;                              // per entry; one past kMaxHits marks a dropped list

  // Compares the patterns of the accepted buckets whose window would start at pos.
  ZELVIX_READS_HOST_MEMORY void candidate(size_t pos, unsigned accepted) {
    while (accepted) {
      const int b = __builtin_ctz(accepted);
      accepted &= accepted - 1;
      for (const Member& m : filter.members[b]) {
        if (pos < m.offset) continue;
        const size_t start = pos - m.offset;
        if (m.len > len - start) continue;
        if (hits[m.entry].size() <= kMaxHits && hostBytesEqual(block + start, patterns[m.entry], m.len))
          hits[m.entry].push_back(block + start);
      }
    }
  }

  // Window starts [from, len - kWindow], one at a time.
  ZELVIX_READS_HOST_MEMORY void scalar(size_t from) {
    for (size_t pos = from; pos + kWindow <= len; pos++) {
      unsigned accepted = 0xff;
      for (size_t j = 0; j < kWindow; j++) accepted &= filter.exact[j][block[pos + j]];
      if (accepted) candidate(pos, accepted);
    }
  }

  // Windows in blocks of 64 by the position of their last byte, each byte
  // of the block read once; returns where the scalar tail begins.
  __attribute__((target("avx2"))) ZELVIX_READS_HOST_MEMORY size_t avx2() {
    static_assert(kWindow == 3, "the shifts below join three window bytes");
    const __m256i nibble = _mm256_set1_epi8(0x0f);
    __m256i lo[kWindow], hi[kWindow];
    for (size_t j = 0; j < kWindow; j++) {
      lo[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(filter.lo[j])));
      hi[j] = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(filter.hi[j])));
    }
    const __m256i zero = _mm256_setzero_si256();
    __m256i prev0 = zero, prev1 = zero;  // masks of the bytes before the block: none at the start
    alignas(32) uint8_t bytes[64];
    size_t i = 0;
    for (; i + 64 <= len; i += 64) {
      const uint8_t* p = block + i;
      _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(p) + kPrefetchAhead), _MM_HINT_T0);
      const ByteMasks a = masksAvx2(p, lo, hi, nibble);
      const ByteMasks b = masksAvx2(p + 32, lo, hi, nibble);
      // Byte k: the window whose last byte is at i + k.
      const __m256i m0 = _mm256_and_si256(_mm256_and_si256(shiftedIn<2>(prev0, a.m[0]), shiftedIn<1>(prev1, a.m[1])), a.m[2]);
      const __m256i m1 = _mm256_and_si256(_mm256_and_si256(shiftedIn<2>(a.m[0], b.m[0]), shiftedIn<1>(a.m[1], b.m[1])), b.m[2]);
      prev0 = b.m[0];
      prev1 = b.m[1];
      const __m256i any = _mm256_or_si256(m0, m1);
      if (_mm256_testz_si256(any, any)) continue;
      uint64_t mask = ~(static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m0, zero)))) |
                        static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(m1, zero))))
                            << 32);
      _mm256_store_si256(reinterpret_cast<__m256i*>(bytes), m0);
      _mm256_store_si256(reinterpret_cast<__m256i*>(bytes + 32), m1);
      while (mask) {
        const unsigned k = static_cast<unsigned>(__builtin_ctzll(mask));
        mask &= mask - 1;
        candidate(i + k - (kWindow - 1), bytes[k]);
      }
    }
    // Windows ending in the block's last bytes are left: they start from i - 2 on.
    return i >= kWindow - 1 ? i - (kWindow - 1) : 0;
  }
};

bool haveAvx2() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
}

thread_local const CodeIndex* threadIndex = nullptr;

}  // namespace

CodeIndex::CodeIndex(const uint8_t* block, size_t blocklen, const std::vector<Pattern>& patterns)
    : block_(block), blocklen_(blocklen), writes_(MemoryTool_WriteCount()) {
  // Without the vector scan nothing is indexed: every search reads the code as before.
  if (!block || !haveAvx2()) return;
  try {
    build(patterns);
  } catch (const std::bad_alloc&) {
    entries_.clear();  // every search reads the code itself
  }
}

void CodeIndex::build(const std::vector<Pattern>& patterns) {
  const uint8_t* block = block_;
  const size_t blocklen = blocklen_;

  std::vector<Member> members;
  for (const Pattern& p : patterns) {
    if (!p.bytes || p.len < kWindow || entry(p.bytes, p.len)) continue;
    entries_.push_back(Entry{std::vector<uint8_t>(p.bytes, p.bytes + p.len), {}});
    members.push_back(Member{entries_.size() - 1, rarestWindow(p.bytes, p.len), p.len});
  }
  if (entries_.empty()) return;

  // One window per distinct byte triple; alike triples then share buckets.
  std::vector<Window> windows;
  for (size_t m = 0; m < members.size(); m++) {
    const uint8_t* w = entries_[members[m].entry].bytes.data() + members[m].offset;
    Window* same = nullptr;
    for (Window& x : windows) {
      const Member& first = members[x.members[0]];
      if (memcmp(entries_[first.entry].bytes.data() + first.offset, w, kWindow) == 0) same = &x;
    }
    if (same) {
      same->members.push_back(m);
      continue;
    }
    Window x;
    for (size_t j = 0; j < kWindow; j++) {
      x.lo[j] = static_cast<uint16_t>(1u << (w[j] & 15));
      x.hi[j] = static_cast<uint16_t>(1u << (w[j] >> 4));
    }
    x.members.push_back(m);
    windows.push_back(x);
  }
  windows = buckets(std::move(windows));

  Filter filter;
  for (size_t b = 0; b < windows.size(); b++) {
    const uint8_t bit = static_cast<uint8_t>(1u << b);
    for (size_t j = 0; j < kWindow; j++)
      for (int n = 0; n < 16; n++) {
        if (windows[b].lo[j] >> n & 1) filter.lo[j][n] |= bit;
        if (windows[b].hi[j] >> n & 1) filter.hi[j][n] |= bit;
      }
    for (size_t m : windows[b].members) {
      filter.members[b].push_back(members[m]);
      const Member& mm = members[m];
      for (size_t j = 0; j < kWindow; j++) filter.exact[j][entries_[mm.entry].bytes[mm.offset + j]] |= bit;
    }
  }

  std::vector<const uint8_t*> bytes;
  HitLists hits(entries_.size());
  for (const Entry& e : entries_) bytes.push_back(e.bytes.data());
  Scan scan{block, blocklen, filter, bytes, hits};
  scan.scalar(scan.avx2());

  std::vector<Entry> kept;
  for (size_t e = 0; e < entries_.size(); e++) {
    if (hits[e].size() > kMaxHits) continue;
    entries_[e].hits = std::move(hits[e]);
    kept.push_back(std::move(entries_[e]));
  }
  entries_ = std::move(kept);
}

const CodeIndex::Entry* CodeIndex::entry(const uint8_t* pattern, size_t patternlen) const {
  for (const Entry& e : entries_)
    if (e.bytes.size() == patternlen && memcmp(e.bytes.data(), pattern, patternlen) == 0) return &e;
  return nullptr;
}

const std::vector<const uint8_t*>* CodeIndex::occurrences(const uint8_t* pattern, size_t patternlen) const {
  const Entry* e = entry(pattern, patternlen);
  return e ? &e->hits : nullptr;
}

const CodeIndex::Entry* CodeIndex::part(const uint8_t* pattern, size_t patternlen, size_t* offset) const {
  const Entry* best = nullptr;
  for (const Entry& e : entries_) {
    const size_t n = e.bytes.size();
    if (n > patternlen || (best && n <= best->bytes.size())) continue;
    for (size_t k = 0; k + n <= patternlen; k++)
      if (memcmp(pattern + k, e.bytes.data(), n) == 0) {
        best = &e;
        *offset = k;
        break;
      }
  }
  return best;
}

bool CodeIndex::find(const uint8_t* from, size_t searchlen, const uint8_t* pattern, size_t patternlen,
                     const uint8_t** hit) const {
  const uintptr_t lo = reinterpret_cast<uintptr_t>(block_);
  const uintptr_t at = reinterpret_cast<uintptr_t>(from);
  if (at < lo || at - lo > blocklen_ || searchlen > blocklen_ - (at - lo)) return false;
  // A pattern learnt only as the start-up runs (an address the first
  // finders find) is answered from the occurrences of a listed part of it:
  // every match holds that part at the same offset, so the part's list
  // holds every match, and each candidate is compared in full.
  size_t offset = 0;
  const Entry* e = part(pattern, patternlen, &offset);
  if (!e) return false;
  const bool whole = offset == 0 && e->bytes.size() == patternlen;
  // Writes since the scan: a match may have gone or come only where one
  // overlaps them. A write of unknown extent leaves the search to memfind.
  const std::vector<MemoryToolWrite> written = MemoryTool_WritesSince(writes_);
  for (const MemoryToolWrite& w : written)
    if (w.len == SIZE_MAX) return false;
  *hit = nullptr;
  if (patternlen > searchlen) return true;

  const uintptr_t end = at + searchlen;  // matches lie wholly before it
  auto overlapsWrite = [&](uintptr_t a) {
    for (const MemoryToolWrite& w : written)
      if (a < w.start + w.len && w.start < a + patternlen) return true;
    return false;
  };
  // The first indexed match that is still there.
  const uint8_t* best = nullptr;
  const uint8_t* const partFrom = reinterpret_cast<const uint8_t*>(at + offset);
  for (auto it = std::lower_bound(e->hits.begin(), e->hits.end(), partFrom); it != e->hits.end(); ++it) {
    const uintptr_t a = reinterpret_cast<uintptr_t>(*it) - offset;
    if (a > end || end - a < patternlen) break;
    const uint8_t* p = reinterpret_cast<const uint8_t*>(a);
    if ((!whole || overlapsWrite(a)) && !hostBytesEqual(p, pattern, patternlen)) continue;
    best = p;
    break;
  }
  // Matches a write may have made: only around the written bytes.
  for (const MemoryToolWrite& w : written) {
    const uintptr_t wlo = w.start > patternlen - 1 ? w.start - (patternlen - 1) : 0;
    const uint8_t* a = reinterpret_cast<const uint8_t*>(std::max<uintptr_t>(wlo, at));
    const uintptr_t whi = w.start + w.len + (patternlen - 1);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(std::min<uintptr_t>(whi, end));
    if (best) b = std::min(b, best + patternlen - 1);  // only earlier ones matter
    if (a >= b || static_cast<size_t>(b - a) < patternlen) continue;
    if (const uint8_t* made = memfind(a, pattern, static_cast<size_t>(b - a), patternlen)) best = made;
  }
  *hit = best;
  return true;
}

namespace {
// Every search of the records that may run over the rest of the block:
// those not held to a window by the instruction before.
std::vector<CodeIndex::Pattern> searchPatterns(FragmentCode* const* records, size_t count, const char* const* texts,
                                               size_t textCount, const CodeIndex::Pattern* parts, size_t partCount) {
  std::vector<CodeIndex::Pattern> patterns(parts, parts + partCount);
  for (size_t t = 0; t < textCount; t++)
    if (texts[t]) patterns.push_back({reinterpret_cast<const uint8_t*>(texts[t]), strlen(texts[t]) + 1});
  for (size_t r = 0; r < count; r++) {
    const FragmentCode* code = records[r];
    if (!code || !code->instructions) continue;
    for (size_t i = 0; i < code->instructioncount; i++) {
      const FragmentInstructions& ins = code->instructions[i];
      const bool windowed = i > 0 && code->instructions[i - 1].type == FRAGMENT_OP_LIMITSEARCH;
      if (ins.type == FRAGMENT_OP_SEARCH && ins.len > 0 && ins.ptr && !windowed)
        patterns.push_back({static_cast<const uint8_t*>(ins.ptr), static_cast<size_t>(ins.len)});
    }
  }
  return patterns;
}
}  // namespace

CodeIndexScope::CodeIndexScope(const BlockMem* block, FragmentCode* const* records, size_t count,
                               const char* const* texts, size_t textCount, const CodeIndex::Pattern* parts,
                               size_t partCount)
    : index_(block ? block->memptr : nullptr, block ? block->memlen : 0,
             searchPatterns(records, count, texts, textCount, parts, partCount)),
      outer_(threadIndex) {
  threadIndex = &index_;
}

CodeIndexScope::~CodeIndexScope() { threadIndex = outer_; }

const uint8_t* codeSearch(const uint8_t* from, const uint8_t* pattern, size_t searchlen, size_t patternlen) {
  const uint8_t* hit = nullptr;
  if (threadIndex && threadIndex->find(from, searchlen, pattern, patternlen, &hit)) return hit;
  return memfind(from, pattern, searchlen, patternlen);
}
