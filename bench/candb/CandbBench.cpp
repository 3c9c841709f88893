// Reading a CANdb network file of 2000 messages with 16 signals each and a value table per signal
// (about 3.6 MB), and `kalvo inspect --json` of the same file end to end.
//   ./scripts/build release --target bench_candb && build/release/bench/bench_candb
// The medians of the repetitions are the figures; "peak_MB" of BM_ReadCANdbFile is the peak memory
// of a process that only reads the file. With KELO_BENCH_DBC_FILE=PATH the generated file is also
// written there (for timing other tools on it); `bench_candb --read-once PATH` reads a file once.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "CANdb.Files.h"
#include "CANdb.Parser.h"
#include "Files.h"

extern char** environ;

namespace {

// Messages with a cycle time, a sender and 16 signals each (Intel and Motorola, signed and
// unsigned, with units and receivers), every signal with a "VAL_" table of its own; the tables
// follow 16 patterns, so equal ones are shared by the reader.
std::string Generate(int messages, int signals) {
  std::string text =
      "VERSION \"Benchmark\"\r\n\r\n\r\nNS_ :\r\n  CM_\r\n  BA_DEF_\r\n  BA_\r\n  VAL_\r\n  BA_DEF_DEF_\r\n"
      "  SIG_VALTYPE_\r\n\r\nBS_:\r\n\r\nBU_: Engine Gateway Dashboard\r\n\r\n\r\n";
  std::string tail = "BA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 65535;\r\nBA_DEF_DEF_  \"GenMsgCycleTime\" 0;\r\n";
  std::string values;
  char buf[256];
  for (int m = 0; m < messages; ++m) {
    const unsigned id = m < 1024 ? 0x100u + unsigned(m) : 0x80000000u + 0x18FF0000u + unsigned(m);
    std::snprintf(buf, sizeof buf, "BO_ %u Message_%04d: 8 %s\r\n", id, m, m % 2 ? "Engine" : "Gateway");
    text += buf;
    for (int s = 0; s < signals; ++s) {
      const bool motorola = s % 4 == 3;
      std::snprintf(buf, sizeof buf, "SG_ S%04d_%02d : %d|4@%c%c (0.25,-40) [-40|60] \"C\" Dashboard\r\n", m,
                    s, motorola ? (s * 4 / 8) * 8 + 7 - (s * 4) % 8 : s * 4, motorola ? '0' : '1', s % 2 ? '-' : '+');
      text += buf;
      std::snprintf(buf, sizeof buf, "VAL_ %u S%04d_%02d 2 \"Err%d\" 1 \"On\" 0 \"Off\" ;\r\n", id,
                    m, s, s);
      values += buf;
    }
    text += "\r\n";
    std::snprintf(buf, sizeof buf, "BA_ \"GenMsgCycleTime\" BO_ %u %d;\r\n", id, 10 * (1 + m % 10));
    tail += buf;
  }
  return text + tail + values;
}

const std::string& FilePath() {
  static const std::string path = [] {
    const std::string p = (std::filesystem::temp_directory_path() / "kalvo-bench-2000x16.dbc").string();
    const std::string text = Generate(2000, 16);
    kelo::platform::WriteFileAtomic(p, text);
    if (const char* copy = std::getenv("KELO_BENCH_DBC_FILE")) kelo::platform::WriteFileAtomic(copy, text);
    return p;
  }();
  return path;
}

// The peak resident memory of a fresh process that reads the file once, in MB.
double ReadPeak_MB() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return -1;
  self[n] = '\0';
  std::string file = FilePath();
  char arg1[] = "--read-once";
  char* argv[] = {self, arg1, file.data(), nullptr};
  pid_t pid = 0;
  if (::posix_spawn(&pid, self, nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  struct rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss / 1024.0 : -1;
}

void BM_ReadCANdbFile(benchmark::State& state) {
  const std::string& path = FilePath();
  size_t signals = 0;
  for (auto _ : state) {
    kelo::candb::TDBCFile file;
    file.LoadFromFile(path);
    if (!file.Error().sText.empty()) state.SkipWithError(file.Error().sText.c_str());
    signals = 0;
    for (const auto& m : file.SymbolObjects().GlSyms) signals += m.Mux.GlVars.size();
    benchmark::DoNotOptimize(signals);
  }
  state.counters["signals"] = static_cast<double>(signals);
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  state.counters["peak_MB"] = ReadPeak_MB();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * std::filesystem::file_size(path)));
}
BENCHMARK(BM_ReadCANdbFile)->Unit(benchmark::kMillisecond)->Repetitions(15)->ReportAggregatesOnly(true);

void BM_WriteCANdbFile(benchmark::State& state) {
  kelo::candb::TDBCFile file;
  file.LoadFromFile(FilePath());
  std::string bytes;
  for (auto _ : state) {
    file.SaveToBytes(bytes, "Benchmark");
    benchmark::DoNotOptimize(bytes.data());
  }
  state.counters["out_MB"] = static_cast<double>(bytes.size()) / 1e6;
}
BENCHMARK(BM_WriteCANdbFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// kalvo inspect FILE --json, from the process start to its end, output to /dev/null.
void BM_KalvoInspectJson(benchmark::State& state) {
  std::string kalvo = std::string(KELO_BIN_DIR) + "/kalvo";
  std::string file = FilePath();
  char inspect[] = "inspect", json[] = "--json";
  char* argv[] = {kalvo.data(), inspect, file.data(), json, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  for (auto _ : state) {
    pid_t pid = 0;
    if (::posix_spawn(&pid, kalvo.c_str(), &actions, nullptr, argv, environ) != 0) {
      state.SkipWithError("kalvo cannot be started");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("kalvo inspect failed");
      break;
    }
  }
  posix_spawn_file_actions_destroy(&actions);
}
BENCHMARK(BM_KalvoInspectJson)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(15)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--read-once") == 0) {
    kelo::candb::TDBCFile file;
    return file.LoadFromFile(argv[2]) && file.Error().sText.empty() ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove(FilePath());
  return 0;
}
namespace {
void BM_TokenizeOnly(benchmark::State& state) {
  auto bytes = kelo::platform::ReadWholeFile(FilePath());
  size_t n = 0;
  for (auto _ : state) {
    kelo::candb::TDBCParser p(*bytes);
    n = 0;
    while (p.NextToken() != 0) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.counters["tokens"] = double(n);
}
BENCHMARK(BM_TokenizeOnly)->Unit(benchmark::kMillisecond);
void BM_ReadFileOnly(benchmark::State& state) {
  for (auto _ : state) {
    auto bytes = kelo::platform::ReadWholeFile(FilePath());
    benchmark::DoNotOptimize(bytes->data());
  }
}
BENCHMARK(BM_ReadFileOnly)->Unit(benchmark::kMillisecond);
}
