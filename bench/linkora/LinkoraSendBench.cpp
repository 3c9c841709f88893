// Sending a 10,000-byte configuration at 500 kbit/s with a tick period of 5 ms, through droxd with
// its bus time on, to a module node in another process. Reported per run:
//   bus_ms    the bus time of every frame of the exchange (stuff bits counted), from a listener
//   ratio     elapsed time / bus time (target: below 1.3)
//   cpu_pct   CPU time of the sending process / elapsed time (target: below 10 %)
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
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

double CpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The module side: a node that takes the file, and a listener that adds up the bus time of every
// frame on 0x7E7. Commands on `in`: 'r' reset the sum, 'q' send the sum (ns), 'x' end.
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
  std::atomic<uint64_t> sum{0};
  std::atomic<bool> stop{false};
  std::thread t([&] {
    std::vector<drox::TRxFrame> frames;
    while (!stop) {
      frames.clear();
      if (s->ReadMany(listener, &frames, 64, 50) == drox::drOk)
        for (const auto& f : frames) sum += drox::FrameTimeNs(f.frame, 500000, 0);
    }
  });
  char c;
  while (::read(in, &c, 1) == 1 && c != 'x') {
    if (c == 'r') sum = 0;
    const uint64_t v = sum;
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
  pid_t child = -1;
  int toChild = -1, fromChild = -1;
  platform::TDynLib lib;
  int32_t (*InitEx)(const char*, uint8_t, uint8_t, uint8_t, const char*, uint8_t, uint8_t, uint32_t) = nullptr;
  int32_t (*Send)(int32_t, const uint8_t*, uint32_t, int32_t, uint8_t) = nullptr;
  int32_t (*Status)(uint32_t*) = nullptr;
  int32_t (*Deinit)() = nullptr;
  bool ok = false;

  TBench() {
    char templ[] = "/tmp/kelo-bench-XXXXXX";
    dir = ::mkdtemp(templ);
    ::setenv("DROX_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", dir.c_str(), 1);
    std::vector<std::string> args;
    if (std::getenv("KELO_BENCH_NO_BUS_TIME")) args.push_back("--no-bus-time");  // to see the overhead alone
    if (!daemon.Start(std::string(KELO_BIN_DIR) + "/droxd", dir, args)) return;
    auto s = drox::TDroxSession::Open(dir, false);
    drox::THandle client = 0, net = 0;
    drox::TNetSpec net_spec;
    net_spec.name = "DROXLight_1";
    net_spec.hardware = 1;
    net_spec.btr = 0x001C;
    if (s->RegisterClient("Kalvocfg", &client) || s->RegisterNet(net_spec, &net) || s->Connect(client, "DROXLight_1", &net))
      return;
    int a[2], b[2];
    if (::pipe(a) || ::pipe(b)) return;
    child = ::fork();
    if (child == 0) ModuleProcess(dir, a[0], b[1]);
    toChild = a[1];
    fromChild = b[0];
    if (!lib.Load(std::string(KELO_BIN_DIR) + "/libLinkora.so")) return;
    InitEx = lib.Function<decltype(InitEx)>("InitZORPEx");
    Send = lib.Function<decltype(Send)>("SendConfig");
    Status = lib.Function<decltype(Status)>("GetStatus");
    Deinit = lib.Function<decltype(Deinit)>("DeinitZORP");
    ok = InitEx && InitEx("drox_virtual", client, 1, net, "", 0, 0, 0) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the module joins the bus
  }
  uint64_t Ask(char c) {
    uint64_t v = 0;
    if (::write(toChild, &c, 1) != 1 || ::read(fromChild, &v, sizeof v) != sizeof v) return 0;
    return v;
  }
  ~TBench() {
    if (Deinit) Deinit();
    if (child > 0) {
      const char x = 'x';
      (void)!::write(toChild, &x, 1);
      ::waitpid(child, nullptr, 0);
    }
    daemon.Stop();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!std::system(cmd.c_str());
  }
};

void BM_SendConfig10000At500k(benchmark::State& state) {
  static TBench bench;
  if (!bench.ok) {
    state.SkipWithError("no droxd, module or library");
    return;
  }
  std::vector<uint8_t> data(10000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  double busSum = 0, elapsedSum = 0, cpuSum = 0;
  for (auto _ : state) {
    bench.Ask('r');
    const double cpu0 = CpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    bench.Send(5, data.data(), static_cast<uint32_t>(data.size()), 5, 1);
    uint32_t progress = 0;
    int32_t st;
    while ((st = bench.Status(&progress)) == 1) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    if (st != 0) {
      state.SkipWithError("transmission failed");
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the listener takes the last frames
    const double bus = static_cast<double>(bench.Ask('q')) / 1e9;
    state.SetIterationTime(elapsed);
    busSum += bus;
    elapsedSum += elapsed;
    cpuSum += cpu;
  }
  state.counters["bus_ms"] = 1000 * busSum / static_cast<double>(state.iterations());
  state.counters["ratio"] = elapsedSum / busSum;
  state.counters["cpu_pct"] = 100 * cpuSum / elapsedSum;
}
BENCHMARK(BM_SendConfig10000At500k)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
