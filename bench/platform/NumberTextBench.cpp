// Number texts are written for every factor, offset and curve point of every file the suite writes.
#include <benchmark/benchmark.h>

#include "NumberText.h"

namespace {

void BM_FloatToFileString(benchmark::State& state) {
  const double values[] = {0.0625, -20, 100000.13, 7.0219325, 1e-5, 123456789};
  for (auto _ : state)
    for (const double v : values) benchmark::DoNotOptimize(kelo::platform::FloatToFileString(v));
  state.SetItemsProcessed(state.iterations() * 6);
}
BENCHMARK(BM_FloatToFileString);

void BM_ReadNumber(benchmark::State& state) {
  const char* texts[] = {"0.0625", "-20", "100000.13", "7FFh", "0x1f", "#12", "$FF", "1010b"};
  for (auto _ : state)
    for (const char* t : texts) benchmark::DoNotOptimize(kelo::platform::ReadNumber(t));
  state.SetItemsProcessed(state.iterations() * 8);
}
BENCHMARK(BM_ReadNumber);

}  // namespace
