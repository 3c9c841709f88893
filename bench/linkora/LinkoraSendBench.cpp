// Linkora on droxd with its bus time on, a module node in another process, 500 kbit/s.
//
// BM_SendConfig10000At500k/<disturbed %>: sends a 10,000-byte configuration with a tick period of
// 5 ms; with 1 % disturbed frames droxd answers every hundredth transmission on average with an
// error frame and the sender's controller sends it again. Reported per run:
//   bus_ms          bus time of the frames that arrived (stuff bits counted), from a listener
//   locate_ms       from SendConfig to the end of the module's identify answer: the first tick
//                   (10 ms) and the module's answer delay (181 ms for address 44 << 6 | 5), both
//                   fixed by the protocol
//   transfer_ms     from the identify answer to the last frame of the transfer, by time stamps
//   transfer_ratio  transfer_ms / bus time of the frames of the transfer (target: below 1.3)
//   ratio           whole SendConfig (wall clock) / bus_ms
//   error_frames    disturbed transmissions that were sent again
//   error_bus_ms    bus time those transmissions and their error frames took: what the
//                   disturbance should add to transfer_ms
//   cpu_pct         CPU time of the sending process / elapsed time
//   droxd_cpu_pct   CPU time of droxd / elapsed time; module_cpu_pct the same for the module's process
// BM_BindLinkora/<mode>: binding a context: InitZORPEx on the program's client (mode 2) or
//   InitZORP on channel 1 of libDROXBasic (mode 1), as bind_ms (target: below 20 ms).
//
// KELO_BENCH_TRACE=1: droxd, Linkora and the module write a trace (DROX_TRACE); after the send
// benchmark one frame-and-answer pair from the middle of the transfer is printed with the time of
// each step. KELO_BENCH_NO_BUS_TIME=1: frames take no bus time (the overhead alone).
// KELO_BENCH_HAND_OVER_US=N: droxd's --hand-over-us.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "Drox.BusTime.h"
#include "Drox.Client.h"
#include "DynLib.h"
#include "NodeHost.h"

using namespace kelo;

namespace {

// CPU time (user + system) of another process in seconds, from /proc/<pid>/stat.
double ProcessCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0;
  for (int i = 3; fields >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) return static_cast<double>(utime + std::stoull(field)) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }
  return 0;
}

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// What the listener saw since its last reset (times: CLOCK_MONOTONIC µs, end of frame).
struct TSeen {
  uint64_t bus_ns = 0;           // every frame
  uint64_t transfer_bus_ns = 0;  // frames after the identify answer
  uint64_t answer_us = 0;        // end of the identify answer
  uint64_t last_us = 0;          // end of the last frame
  uint64_t frames = 0;
};

// The module side: a node that takes the file, and a listener that adds up the bus time of every
// frame on 0x7E7. Commands on `in`: 'r' reset, 'q' send what was seen, 'x' end.
[[noreturn]] void ModuleProcess(const std::string& dir, int in, int out) {
  auto s = drox::TDroxSession::Open(dir, false);
  sim::TModuleIdentity id;
  id.module_id = 5;
  sim::TNodeHost node(s, "Module", "DROXLight_1", id);
  node.Start();
  drox::THandle listener = 0, net = 0;
  s->RegisterClient("Listener", &listener);
  s->Connect(listener, "DROXLight_1", &net);
  s->RegisterMessages(listener, net, 0x7E7, 0x7E7, false);
  s->SetParam(drox::poClient, listener, drox::cpQueueCapacity, 65536);
  std::mutex lock;
  TSeen seen;
  std::atomic<bool> stop{false};
  // The listener takes what came every 10 ms, so that it neither wakes for every frame nor holds
  // any frame up (they have ended by then) and stays out of the way of the exchange it measures.
  std::thread t([&] {
    std::vector<drox::TRxFrame> frames;
    while (!stop) {
      frames.clear();
      if (s->ReadMany(listener, &frames, 64, 0) != drox::drOk) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      std::lock_guard g(lock);
      for (const auto& f : frames) {
        const uint64_t ns = drox::FrameTimeNs(f.frame, 500000, 0);
        seen.bus_ns += ns;
        if (seen.answer_us) seen.transfer_bus_ns += ns;
        const bool identify_answer = f.frame.len >= 3 && (f.frame.data[0] & 0xC0) == 0xC0 && f.frame.data[2] == 6;
        if (identify_answer) seen.answer_us = f.time_us;
        seen.last_us = f.time_us;
        ++seen.frames;
      }
    }
  });
  char c;
  while (::read(in, &c, 1) == 1 && c != 'x') {
    TSeen v;
    {
      std::lock_guard g(lock);
      if (c == 'r') seen = TSeen{};
      v = seen;
    }
    if (::write(out, &v, sizeof v) != sizeof v) break;
  }
  stop = true;
  t.join();
  node.Stop();
  ::_exit(0);
}

struct TBench {
  std::string dir;
  drox::TDaemonProcess daemon;
  std::shared_ptr<drox::TDroxSession> session;
  drox::THandle client = 0, net = 0;
  pid_t child = -1;
  int toChild = -1, fromChild = -1;
  platform::TDynLib lib;
  int32_t (*Init)(uint16_t, const char*, uint8_t, uint8_t, uint32_t) = nullptr;
  int32_t (*InitEx)(const char*, uint8_t, uint8_t, uint8_t, const char*, uint8_t, uint8_t, uint32_t) = nullptr;
  int32_t (*Send)(int32_t, const uint8_t*, uint32_t, int32_t, uint8_t) = nullptr;
  int32_t (*Status)(uint32_t*) = nullptr;
  int32_t (*Deinit)() = nullptr;
  bool ok = false;
  bool trace = false;

  TBench() {
    char templ[] = "/tmp/kelo-bench-XXXXXX";
    dir = ::mkdtemp(templ);
    ::setenv("DROX_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", dir.c_str(), 1);
    trace = std::getenv("KELO_BENCH_TRACE") != nullptr;
    if (trace) ::setenv("DROX_TRACE", TracePath().c_str(), 1);  // before droxd, the module and Linkora start
    std::vector<std::string> args;
    if (std::getenv("KELO_BENCH_NO_BUS_TIME")) args.push_back("--no-bus-time");  // to see the overhead alone
    if (const char* h = std::getenv("KELO_BENCH_HAND_OVER_US")) args.insert(args.end(), {"--hand-over-us", h});
    if (!daemon.Start(std::string(KELO_BIN_DIR) + "/droxd", dir, args)) return;
    session = drox::TDroxSession::Open(dir, false);
    drox::TNetSpec net_spec;
    net_spec.name = "DROXLight_1";
    net_spec.hardware = 1;
    net_spec.btr = 0x001C;
    if (!session || session->RegisterClient("Kalvocfg", &client) || session->RegisterNet(net_spec, &net) ||
        session->Connect(client, "DROXLight_1", &net))
      return;
    int a[2], b[2];
    if (::pipe(a) || ::pipe(b)) return;
    child = ::fork();
    if (child == 0) ModuleProcess(dir, a[0], b[1]);
    toChild = a[1];
    fromChild = b[0];
    if (!lib.Load(std::string(KELO_BIN_DIR) + "/libLinkora.so")) return;
    Init = lib.Function<decltype(Init)>("InitZORP");
    InitEx = lib.Function<decltype(InitEx)>("InitZORPEx");
    Send = lib.Function<decltype(Send)>("SendConfig");
    Status = lib.Function<decltype(Status)>("GetStatus");
    Deinit = lib.Function<decltype(Deinit)>("DeinitZORP");
    ok = Init && InitEx && Send && Status && Deinit;
    // The module and the listener join the bus (two clients besides the program's).
    for (int i = 0; i < 200 && ok; ++i) {
      std::vector<drox::TClientInfo> clients;
      if (session->ListClients(&clients) == drox::drOk && clients.size() >= 3) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  std::string TracePath() const { return dir + "/trace.txt"; }
  bool BindEx() { return InitEx("drox_virtual", client, 1, net, "", 0, 0, 0) == 0; }
  TSeen Ask(char c) {
    TSeen v;
    if (::write(toChild, &c, 1) != 1 || ::read(fromChild, &v, sizeof v) != sizeof v) return TSeen{};
    return v;
  }
  uint32_t ErrorFrames() {
    uint32_t n = 0;
    session->GetParam(drox::poHardware, 1, drox::hpErrorFrames, &n);
    return n;
  }
  uint32_t ErrorBusTimeUs() {
    uint32_t n = 0;
    session->GetParam(drox::poHardware, 1, drox::hpErrorBusTime, &n);
    return n;
  }
  ~TBench() {
    if (Deinit) Deinit();
    if (child > 0) {
      const char x = 'x';
      (void)!::write(toChild, &x, 1);
      ::waitpid(child, nullptr, 0);
    }
    session.reset();
    daemon.Stop();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
  }
};

TBench& Bench() {
  static TBench bench;
  return bench;
}

// Prints the trace lines of one frame-and-answer pair in the middle of the transfer: from
// Linkora's 800th write to its 801st, each with its time after the first.
void PrintTraceOfOnePair(const std::string& path) {
  std::ifstream in(path);
  const std::string self = " " + std::to_string(::getpid()) + "/";
  std::vector<std::string> lines;
  int writes = 0;
  for (std::string line; std::getline(in, line);) {
    const bool own_write = line.find(self) != std::string::npos && line.find("client call Write") != std::string::npos;
    if (own_write) ++writes;
    if (writes == 800 || (writes == 801 && own_write)) lines.push_back(line);
    if (writes > 801) break;
  }
  if (lines.empty()) return;
  const uint64_t t0 = std::stoull(lines.front());
  std::printf("One frame-and-answer pair (µs after Linkora's write; process/thread; event):\n");
  for (const std::string& l : lines) {
    const uint64_t t = std::stoull(l);
    std::printf("  %6llu  %s\n", static_cast<unsigned long long>(t - t0), l.substr(l.find(' ') + 1).c_str());
  }
}

void BM_SendConfig10000At500k(benchmark::State& state) {
  TBench& bench = Bench();
  if (!bench.ok || !bench.BindEx()) {
    state.SkipWithError("no droxd, module or library");
    return;
  }
  const uint32_t disturbed = static_cast<uint32_t>(state.range(0));
  drox::TFaults faults;
  faults.corrupt_percent = disturbed;
  faults.seed = 7;
  bench.session->SetFaults(1, faults);
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  double busSum = 0, elapsedSum = 0, cpuSum = 0, locateSum = 0, transferSum = 0, transferBusSum = 0;
  double droxdCpuSum = 0, moduleCpuSum = 0;
  const uint32_t errors0 = bench.ErrorFrames(), errorUs0 = bench.ErrorBusTimeUs();
  for (auto _ : state) {
    bench.Ask('r');
    const double cpu0 = CpuSeconds();
    const double droxdCpu0 = ProcessCpuSeconds(bench.daemon.Pid()), moduleCpu0 = ProcessCpuSeconds(bench.child);
    const uint64_t t0_us = drox::DroxNowUs();
    const auto t0 = std::chrono::steady_clock::now();
    bench.Send(5, data.data(), static_cast<uint32_t>(data.size()), 5, 1);
    uint32_t progress = 0;
    int32_t st;
    while ((st = bench.Status(&progress)) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    droxdCpuSum += ProcessCpuSeconds(bench.daemon.Pid()) - droxdCpu0;
    moduleCpuSum += ProcessCpuSeconds(bench.child) - moduleCpu0;
    if (st != 0) {
      state.SkipWithError("transmission failed");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the listener takes the last frames
    const TSeen seen = bench.Ask('q');
    state.SetIterationTime(elapsed);
    busSum += static_cast<double>(seen.bus_ns) / 1e9;
    transferBusSum += static_cast<double>(seen.transfer_bus_ns) / 1e9;
    elapsedSum += elapsed;
    cpuSum += cpu;
    locateSum += static_cast<double>(seen.answer_us - t0_us) / 1e6;
    transferSum += static_cast<double>(seen.last_us - seen.answer_us) / 1e6;
  }
  bench.session->SetFaults(1, drox::TFaults{});
  bench.Deinit();
  const double n = static_cast<double>(state.iterations());
  if (busSum <= 0 || n == 0) return;
  state.counters["bus_ms"] = 1000 * busSum / n;
  state.counters["locate_ms"] = 1000 * locateSum / n;
  state.counters["transfer_ms"] = 1000 * transferSum / n;
  state.counters["transfer_ratio"] = transferSum / transferBusSum;
  state.counters["ratio"] = elapsedSum / busSum;
  state.counters["error_frames"] = (bench.ErrorFrames() - errors0) / n;
  state.counters["error_bus_ms"] = (bench.ErrorBusTimeUs() - errorUs0) / n / 1000;
  state.counters["cpu_pct"] = 100 * cpuSum / elapsedSum;
  state.counters["droxd_cpu_pct"] = 100 * droxdCpuSum / elapsedSum;
  state.counters["module_cpu_pct"] = 100 * moduleCpuSum / elapsedSum;
  if (bench.trace) PrintTraceOfOnePair(bench.TracePath());
}
BENCHMARK(BM_SendConfig10000At500k)->Arg(0)->Arg(1)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_BindLinkora(benchmark::State& state) {
  TBench& bench = Bench();
  if (!bench.ok) {
    state.SkipWithError("no droxd, module or library");
    return;
  }
  const bool mode1 = state.range(0) == 1;
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const int32_t r = mode1 ? bench.Init(1, "", 0, 1, 0) : (bench.BindEx() ? 0 : -1);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    bench.Deinit();
    if (r != 0) {
      state.SkipWithError("binding failed");
      break;
    }
    state.SetIterationTime(took);
    ms.push_back(took * 1000);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) state.counters["bind_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_BindLinkora)->Arg(2)->Arg(1)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
