// Typing a bit rate in the manager dialog runs a search on every key: the full SJA1000 search over
// all 65,536 register words should stay below 2 ms, the CAN FD search below 1 ms.
#include <benchmark/benchmark.h>

#include "DroxBitrateCalculator.h"

using namespace kelo::bitrates;

namespace {

void BM_SJA1000Search500k(benchmark::State& state) {
  for (auto _ : state) {
    TDroxBitrateInfo alt;
    benchmark::DoNotOptimize(TSJA1000BitrateCalculator::Search(500000, 1, &alt));
  }
}
BENCHMARK(BM_SJA1000Search500k)->Unit(benchmark::kMicrosecond);

void BM_SJA1000SearchNoExactRate(benchmark::State& state) {
  for (auto _ : state) {
    TDroxBitrateInfo alt;
    benchmark::DoNotOptimize(TSJA1000BitrateCalculator::Search(510000, 1, &alt));
  }
}
BENCHMARK(BM_SJA1000SearchNoExactRate)->Unit(benchmark::kMicrosecond);

void BM_CanFdNominalSearch500kAt80MHz(benchmark::State& state) {
  for (auto _ : state) {
    TDroxBitrateInfo alt;
    auto list = TCANBitrateCalculator::Search(btNominal, 80000000, 500000, &alt);
    benchmark::DoNotOptimize(TCANBitrateCalculator::Choose(list, 80));
  }
}
BENCHMARK(BM_CanFdNominalSearch500kAt80MHz)->Unit(benchmark::kMicrosecond);

void BM_CanFdNominalSearchNoExactRate(benchmark::State& state) {
  for (auto _ : state) {
    TDroxBitrateInfo alt;
    benchmark::DoNotOptimize(TCANBitrateCalculator::Search(btNominal, 80000000, 510000, &alt));
  }
}
BENCHMARK(BM_CanFdNominalSearchNoExactRate)->Unit(benchmark::kMicrosecond);

void BM_CanFdDataSearch2MAt80MHz(benchmark::State& state) {
  for (auto _ : state) {
    TDroxBitrateInfo alt;
    benchmark::DoNotOptimize(TCANBitrateCalculator::Search(btData, 80000000, 2000000, &alt));
  }
}
BENCHMARK(BM_CanFdDataSearch2MAt80MHz)->Unit(benchmark::kMicrosecond);

}  // namespace
