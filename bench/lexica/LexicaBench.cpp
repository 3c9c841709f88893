// Frame data coding and late binding: what a client pays per value and per call.
//   ./scripts/build release && build/release/bench/bench_lexica
#include <benchmark/benchmark.h>

#include "DataBuff.h"
#include "Lexica.Objects.h"

using namespace kelo::lexica;

namespace {

// range(0) chooses Motorola or Intel order and range(1) the start bit of a 16-bit signed field
// with factor 0.0625. v steps by 0.0625 through -100..100, so the raw values -1600..1600 are whole
// numbers within the 16-bit range.
void BM_EncodeDecodeSigned(benchmark::State& state) {
  const bool motorola = state.range(0) != 0;
  const TFieldLayout layout{static_cast<int>(state.range(1)), 16, motorola};
  // 64 bytes leave room for the field at bit 300, which ends at bit 315 in byte 39.
  TDataBuff data(64);
  double v = -100;
  for (auto _ : state) {
    EncodeValue(sym::dtSigned, layout, 0.0625, 0, TValue::Float(v), data);
    benchmark::DoNotOptimize(DecodeValue(sym::dtSigned, layout, 0.0625, 0, data));
    v += 0.0625;
    if (v > 100) v = -100;
  }
}
// Inside the first 8 bytes (the 64-bit path) and beyond them (bit by bit).
BENCHMARK(BM_EncodeDecodeSigned)->Args({0, 4})->Args({1, 4})->Args({0, 300})->Args({1, 300});

// One 8-byte multiplexer holds eight unsigned byte fields at bits 0, 8, ... 56, with defaults 1 to
// 8. The loop times only DefaultData building the bytes from them.
void BM_DefaultDataOfEightVariables(benchmark::State& state) {
  TComPtr<TSymbols> root(new TSymbols());
  TSymbol* s = root->AddSymbol();
  TMultiplexer* m = s->Multiplexers()->AddMultiplexer();
  m->put_DataLength(8);
  for (int i = 0; i < 8; ++i) {
    TVariable* v = m->Variables()->AddVariable();
    v->put_BitStart(i * 8);
    v->put_BitCount(8);
    v->put_DataType(psDataTypeUnsigned);
    VARIANT x;
    VariantInit(&x);
    x.vt = VT_I4;
    x.lVal = i + 1;
    v->put_DefaultValue(&x);
  }
  for (auto _ : state) benchmark::DoNotOptimize(m->DefaultData());
}
BENCHMARK(BM_DefaultDataOfEightVariables);

// Late-bound counterpart of BM_DirectGetCount: the same count read goes through Invoke, so the
// difference between the two is the dispatch cost per call.
void BM_InvokeGetCount(benchmark::State& state) {
  TComPtr<TSymbols> root(new TSymbols());
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT r;
  for (auto _ : state) {
    root->Invoke(11, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
    benchmark::DoNotOptimize(r.lVal);
  }
}
BENCHMARK(BM_InvokeGetCount);

void BM_DirectGetCount(benchmark::State& state) {
  TComPtr<TSymbols> root(new TSymbols());
  ISymbols* s = root.Get();
  int32_t n = 0;
  for (auto _ : state) {
    s->get_Count(&n);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_DirectGetCount);

}  // namespace
