// Throughput of memfind over 64 MiB of real machine code, next to glibc's
// memmem and memchr for an absent byte. Patterns are of the records' kind
// and mostly absent, so each search scans the whole buffer. The start-up's
// one scan for all its records' patterns is timed against one memfind per
// pattern over the same buffer.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BlockSearch.h"
#include "CodeIndex.h"
#include "Zelvix2Native.h"
#include "platform.h"

namespace {

// 64 << 20 is 67,108,864 bytes. Every search benchmark runs over a buffer of exactly this size, so
// their byte rates can be compared.
constexpr size_t kBufferSize = 64u << 20;

// The buffer is built once, on first use, and then shared by every benchmark. Readable candidates
// are joined in list order until at least kBufferSize bytes are gathered. That run is then
// repeated to fill exactly kBufferSize: 10 MiB of code read gives six whole copies plus its first
// 4 MiB.
const std::vector<uint8_t>& codeBuffer() {
  static std::vector<uint8_t> buffer = [] {
    const char* candidates[] = {
        "/usr/lib/x86_64-linux-gnu/libLLVM-15.so.1", "/usr/lib/x86_64-linux-gnu/libLLVM-14.so.1",
        "/usr/bin/x86_64-linux-gnu-lto-dump-12",     "/usr/lib/x86_64-linux-gnu/libclang-14.so.14.0.6",
        "/usr/lib/x86_64-linux-gnu/libz3.so.4",      "/usr/bin/cmake",
        "/usr/bin/ctest",                            "/proc/self/exe",
    };
    std::vector<uint8_t> code;
    for (const char* path : candidates) {
      // The size is checked only before each read, so the last file read can overshoot
      // kBufferSize. The fill loop below drops the excess.
      if (code.size() >= kBufferSize) break;
      std::ifstream in(path, std::ios::binary);
      // Missing or unreadable paths are skipped. /proc/self/exe, the running benchmark itself on
      // Linux, is the last fallback.
      if (!in) continue;
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      code.insert(code.end(), bytes.begin(), bytes.end());
    }
    // If nothing was read, n below would stay 0 and the fill loop would never end, so the process
    // stops here instead.
    if (code.empty()) {
      fprintf(stderr, "no binaries to read\n");
      exit(1);
    }
    std::vector<uint8_t> out;
    out.reserve(kBufferSize);
    while (out.size() < kBufferSize) {
      // n is the whole of code on every pass but the last, which copies only what is still
      // missing.
      size_t n = std::min(code.size(), kBufferSize - out.size());
      out.insert(out.end(), code.begin(), code.begin() + static_cast<long>(n));
    }
    return out;
  }();
  return buffer;
}

// name becomes the benchmark's label.
struct Pattern {
  const char* name;
  std::vector<uint8_t> bytes;
};

// A benchmark's argument indexes this list, so DenseRange(0, 6) below covers its seven entries in
// order.
const std::vector<Pattern>& patterns() {
  static const std::vector<Pattern> p = {
      {"xor_mov_16", {0x31, 0xf6, 0x4c, 0x89, 0xef, 0x48, 0x8b, 0x94, 0x24, 0x08, 0x01, 0x00, 0x00, 0x49, 0x89, 0xc0}},
      {"lea_mov_15", {0x4c, 0x8d, 0xa4, 0x24, 0xd0, 0x00, 0x00, 0x00, 0x89, 0x44, 0x24, 0x0c, 0x4c, 0x89, 0xe7}},
      {"cmp_cmov_12", {0x48, 0x39, 0x77, 0x10, 0x48, 0x89, 0xf0, 0x48, 0x0f, 0x46, 0xc2, 0xc3}},
      {"shift_15", {0x74, 0x0d, 0x0f, 0xb6, 0x4e, 0x0b, 0xb8, 0x01, 0x00, 0x00, 0x00, 0xd3, 0xe0, 0x89, 0xc1}},
      {"or_store_28", {0xbe, 0x01, 0x00, 0x00, 0x00, 0x48, 0x89, 0xef, 0x41, 0x80, 0x4f, 0x22, 0x80, 0x48,
                       0x8b, 0x45, 0x10, 0x48, 0x83, 0xe8, 0x10, 0x49, 0x89, 0x07, 0xde, 0xad, 0xbe, 0xef}},
      {"mov_lea_10", {0x8b, 0xc8, 0x4c, 0x8d, 0x4c, 0x24, 0x7d, 0x85, 0xc0, 0x79}},
      {"lea_call_5", {0x48, 0x8d, 0x4d, 0xa8, 0xe8}},
  };
  return p;
}

// Runs once per process, before the first timed search. It compares memfind with memmem on each
// pattern and exits on any difference, so the timings set side by side are of searches that gave
// the same answer.
void checkSameResults() {
  static bool checked = false;
  if (checked) return;
  checked = true;
  const auto& buf = codeBuffer();
  for (const auto& p : patterns()) {
    const uint8_t* a = memfind(buf.data(), p.bytes.data(), buf.size(), p.bytes.size());
    const void* b = memmem(buf.data(), buf.size(), p.bytes.data(), p.bytes.size());
    // Both results are compared as addresses: the same first occurrence, or both null.
    if (static_cast<const void*>(a) != b) {
      fprintf(stderr, "memfind and memmem differ for %s: %p %p\n", p.name, static_cast<const void*>(a), b);
      exit(1);
    }
    // A found pattern stops the scan early, which the byte count of scanned reflects.
    fprintf(stderr, "%-12s %s\n", p.name, a ? "found (search stops there)" : "absent (whole buffer scanned)");
  }
}

// Bytes scanned by one search: up to the match, or the whole buffer.
size_t scanned(const uint8_t* base, const void* hit, size_t len, size_t patlen) {
  // A 5-byte pattern found at offset 1000 counts 1005 bytes; a miss counts all of len.
  return hit ? static_cast<size_t>(static_cast<const uint8_t*>(hit) - base) + patlen : len;
}

// One search function over every pattern: the throughput of the bytes it scanned.
template <typename Search>
void searchBenchmark(benchmark::State& state, Search search) {
  checkSameResults();
  const auto& buf = codeBuffer();
  // state.range(0) picks the pattern, as set by DenseRange at registration.
  const Pattern& p = patterns()[static_cast<size_t>(state.range(0))];
  state.SetLabel(p.name);
  // Bytes are summed per search so the reported rate covers what was actually scanned.
  size_t bytes = 0;
  for (auto _ : state) {
    const void* r = search(buf.data(), buf.size(), p.bytes.data(), p.bytes.size());
    benchmark::DoNotOptimize(r);
    bytes += scanned(buf.data(), r, buf.size(), p.bytes.size());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// This lambda and BM_memmem's bring memfind's (haystack, pattern, lengths) order and memmem's
// order to one signature.
void BM_memfind(benchmark::State& state) {
  searchBenchmark(state, [](const uint8_t* b, size_t n, const uint8_t* pat, size_t m) -> const void* {
    return memfind(b, pat, n, m);
  });
}

void BM_memmem(benchmark::State& state) {
  searchBenchmark(state, [](const uint8_t* b, size_t n, const uint8_t* pat, size_t m) -> const void* {
    return memmem(b, n, pat, m);
  });
}

void BM_memchr_absent(benchmark::State& state) {
  const auto& buf = codeBuffer();
  // A byte value that does not occur in the buffer, or the rarest one.
  size_t counts[256] = {};
  for (uint8_t b : buf) counts[b]++;
  // The lowest count wins; on a tie the smaller byte value is kept.
  int rare = 0;
  for (int i = 1; i < 256; i++)
    if (counts[i] < counts[rare]) rare = i;
  // The copy keeps the shared buffer unchanged. Every occurrence of rare becomes rare + 1 (0 when
  // rare is 255), so rare never occurs and each memchr scans the whole copy.
  std::vector<uint8_t> copy(buf);
  for (auto& b : copy)
    if (b == rare) b = static_cast<uint8_t>(rare + 1);
  size_t bytes = 0;
  for (auto _ : state) {
    const void* r = memchr(copy.data(), rare, copy.size());
    benchmark::DoNotOptimize(r);
    bytes += copy.size();
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// The patterns of the start-up's records that may search the whole section.
std::vector<CodeIndex::Pattern> startupPatterns() {
  std::vector<CodeIndex::Pattern> out;
  // Only records whose first instruction is FRAGMENT_OP_SEARCH with a non-empty pattern are kept.
  for (size_t r = 0; r < startupRecordCount; r++) {
    const FragmentInstructions& first = startupRecords[r]->instructions[0];
    if (first.type == FRAGMENT_OP_SEARCH && first.len > 0)
      out.push_back({static_cast<const uint8_t*>(first.ptr), static_cast<size_t>(first.len)});
  }
  return out;
}

// Each iteration builds one CodeIndex over all the patterns. Both start-up benchmarks count one
// buffer per iteration, so their rates compare one joint scan with a separate search per pattern.
void BM_startup_one_scan(benchmark::State& state) {
  const auto& buf = codeBuffer();
  const auto patterns = startupPatterns();
  state.SetLabel(std::to_string(patterns.size()) + " patterns");
  for (auto _ : state) {
    CodeIndex index(buf.data(), buf.size(), patterns);
    // Passing the index's address keeps its construction from being discarded.
    benchmark::DoNotOptimize(&index);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

void BM_startup_memfind_each(benchmark::State& state) {
  const auto& buf = codeBuffer();
  const auto patterns = startupPatterns();
  state.SetLabel(std::to_string(patterns.size()) + " patterns");
  // A search that finds its pattern stops early, yet the count below still credits one full buffer
  // per iteration.
  for (auto _ : state)
    for (const auto& p : patterns) benchmark::DoNotOptimize(memfind(buf.data(), p.bytes, buf.size(), p.len));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * buf.size()));
}

// Arguments 0 to 6 give one run per entry of patterns().
BENCHMARK(BM_memfind)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_startup_one_scan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_startup_memfind_each)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memmem)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_memchr_absent)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every registered benchmark.
BENCHMARK_MAIN();
