// Reading and writing a large symbol file: 2000 messages of 16 variables, a value table per
// variable (about 4.5 MB).
//   ./scripts/build release && build/release/bench/bench_lexica_file
// With KELO_BENCH_SYM_FILE=PATH the generated file is also written there (for timing other tools
// on it). The peak memory of the process is printed at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "Files.h"
#include "Lexica.ObjectFiles.h"
#include "Lexica.ObjectModel.h"
#include "Lexica.ObjectTexts.h"
#include "Lexica.Objects.h"
#include "SymbolFile.h"
#include "sym/SymIO.h"

using namespace kelo::lexica;

namespace {

std::string Generate(int messages, int variables) {
  std::string enums = "{ENUMS}\r\n", symbols = "{SENDRECEIVE}\r\n\r\n";
  char buf[256];
  for (int m = 0; m < messages; ++m) {
    std::snprintf(buf, sizeof buf, "[Message_%04d]\r\nID=%03Xh\r\nLen=8\r\nCycleTime=100\r\n", m, 0x100 + m % 0x600);
    if (m >= 0x600) std::snprintf(buf, sizeof buf, "[Message_%04d]\r\nID=%08Xh\r\nType=Extended\r\nLen=8\r\nCycleTime=100\r\n", m, 0x10000 + m);
    symbols += buf;
    for (int v = 0; v < variables; ++v) {
      std::snprintf(buf, sizeof buf,
                    "Enum=M%04d_V%02d_States(0=\"Off\", 1=\"On\", 2=\"Error\", 3=\"Not available\")\r\n", m, v);
      enums += buf;
      std::snprintf(buf, sizeof buf, "Var=Signal_%04d_%02d unsigned %d,4 /u:km/h /f:0.25 /o:-40 /e:M%04d_V%02d_States\r\n",
                    m, v, v * 4, m, v);
      symbols += buf;
    }
    symbols += "\r\n";
  }
  return "FormatVersion=6.0 // Do not edit this line!\r\nTitle=\"Benchmark\"\r\n\r\n" + enums + "\r\n" + symbols;
}

const std::string& File() {
  static const std::string text = [] {
    std::string t = Generate(2000, 16);
    if (const char* path = std::getenv("KELO_BENCH_SYM_FILE")) kelo::platform::WriteFileAtomic(path, t);
    return t;
  }();
  return text;
}

// Bytes of the file to the object tree: decoding, parsing into the plain model and the objects made
// of it (what the background open does after reading the file; an ASCII text is parsed where it
// lies).
void BM_ReadSymbolFile(benchmark::State& state) {
  const std::string& bytes = File();
  size_t symbols = 0;
  for (auto _ : state) {
    TComPtr<TSymbols> root(new TSymbols());
    std::string storage;
    std::string_view text;
    DecodeFileText(bytes, storage, text, 9);
    root->FnFormatVersion = 0x300;
    if (!ParseSymbolText(*root, text)) state.SkipWithError("the file does not read");
    symbols = root->Symbols().size();
    state.PauseTiming();  // freeing the tree is not reading
    root.Reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["symbols"] = static_cast<double>(symbols);
}
BENCHMARK(BM_ReadSymbolFile)->Unit(benchmark::kMillisecond);

// The object tree to the bytes of the file.
void BM_WriteSymbolFile(benchmark::State& state) {
  TComPtr<TSymbols> root(new TSymbols());
  ParseSymbolText(*root, File());
  size_t size = 0;
  for (auto _ : state) {
    const std::string bytes = EncodeFileText(BuildSymbolText(*root), root->FnFormatVersion);
    size = bytes.size();
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["same_size"] = size == File().size() ? 1 : 0;
}
BENCHMARK(BM_WriteSymbolFile)->Unit(benchmark::kMillisecond);

// The whole open from the disk (page cache) and the whole save with its temporary file and rename.
void BM_LoadFromDisk(benchmark::State& state) {
  const std::string path = "/tmp/kelo-bench-lexica-load.sym";
  kelo::platform::WriteFileAtomic(path, File());
  TComPtr<TSymbols> root(new TSymbols());
  for (auto _ : state)
    if (!LoadSymbolFile(*root, path, false, {})) state.SkipWithError("the file does not read");
  std::remove(path.c_str());
}
BENCHMARK(BM_LoadFromDisk)->Unit(benchmark::kMillisecond);

void BM_SaveToDisk(benchmark::State& state) {
  const std::string path = "/tmp/kelo-bench-lexica-save.sym";
  TComPtr<TSymbols> root(new TSymbols());
  ParseSymbolText(*root, File());
  for (auto _ : state)
    if (!SaveSymbolFile(*root, path, false, {})) state.SkipWithError("the file was not written");
  std::remove(path.c_str());
}
BENCHMARK(BM_SaveToDisk)->Unit(benchmark::kMillisecond);

// Bytes of the file to the plain model (lexica/sym), as kalvo inspect and monitor read it.
void BM_ReadSymbolFileModel(benchmark::State& state) {
  const std::string& bytes = File();
  size_t symbols = 0;
  for (auto _ : state) {
    sym::TSymRead read = sym::ReadSymText(bytes);
    if (!read.Ok()) state.SkipWithError("the file does not read");
    symbols = read.File.Symbols.size();
    state.PauseTiming();  // freeing the model is not reading
    read = {};
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
  state.counters["symbols"] = static_cast<double>(symbols);
}
BENCHMARK(BM_ReadSymbolFileModel)->Unit(benchmark::kMillisecond);

// The plain model to the bytes of the file.
void BM_WriteSymbolFileModel(benchmark::State& state) {
  const sym::TSymFile model = sym::ReadSymText(File()).File;
  size_t size = 0;
  for (auto _ : state) {
    const std::string text = sym::WriteSymText(model);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
  state.counters["same_size"] = size == File().size() ? 1 : 0;
}
BENCHMARK(BM_WriteSymbolFileModel)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::printf("generated file: %zu bytes\n", File().size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak memory (maximum resident set): %.1f MB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return 0;
}
