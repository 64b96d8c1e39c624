// The per-frame check of a mod-selection model: the checksum of 3,000 order
// numbers, next to one memcpy of the same bytes (the baseline) measured in
// the same run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ModList.h"
#include "VXR2/ModDataProvider.h"

namespace {

constexpr int kMods = 3000;

std::vector<int>& orders() {
  static std::vector<int> o = [] {
    std::vector<int> v(kMods, -1);
    for (int i = 0; i < kMods; i += 7) v[size_t(i)] = i / 7;
    return v;
  }();
  return o;
}

void BM_MemcpyOrderBytes(benchmark::State& state) {
  std::vector<int> copy(orders().size());
  for (auto _ : state) {
    std::memcpy(copy.data(), orders().data(), orders().size() * sizeof(int));
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMods * int64_t(sizeof(int)));
}
BENCHMARK(BM_MemcpyOrderBytes);

void BM_ModelChecksum(benchmark::State& state) {
  UI_ModDataProvider model{};
  model.activemods = &orders();
  for (auto _ : state) {
    benchmark::DoNotOptimize(UI_ModDataProvider_checksum(&model));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kMods * int64_t(sizeof(int)));
}
BENCHMARK(BM_ModelChecksum);

}  // namespace

BENCHMARK_MAIN();
