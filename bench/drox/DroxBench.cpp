// Write-to-receive latency between two clients of droxd, and frames per second with bus time off.
// Each benchmark starts its own droxd on a private runtime folder.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "Drox.Client.h"
#include "TempDir.h"

using namespace kelo::drox;

namespace {

struct TBench {
  kelo::testing::TTempDir dir;
  TDaemonProcess daemon;
  std::shared_ptr<TDroxSession> s;
  THandle a = 0, b = 0, net = 0;

  explicit TBench(bool bus_time) {
    std::vector<std::string> args;
    if (!bus_time) args.push_back("--no-bus-time");
    if (!daemon.Start(std::string(KELO_BIN_DIR) + "/droxd", dir.Path(), args)) return;
    s = TDroxSession::Open(dir.Path(), false);
    TNetSpec net_spec;
    net_spec.name = "Bench";
    net_spec.fd = true;
    net_spec.use_btr = false;
    net_spec.nominal = {80000000, 1, 63, 16, 16};  // 1 Mbit/s
    net_spec.data = {80000000, 1, 7, 2, 1};        // 8 Mbit/s
    s->RegisterNet(net_spec, &net);
    for (THandle* c : {&a, &b}) {
      THandle n = 0;
      s->RegisterClient("bench", c);
      s->Connect(*c, "Bench", &n);
      s->RegisterMessages(*c, n, 0, 0x7FF, false);
    }
    s->SetParam(poClient, b, cpQueueCapacity, 65536);
  }
};

TFrame Frame() {
  TFrame f;
  f.id = 0x7E7;
  f.len = 8;
  return f;
}

// Latency of one 8-byte classic frame from Write to the receiver's blocked Read returning (taken
// on the reader's thread), with bus time off (the daemon's own overhead) and on (adds the frame's
// bit time at 1 Mbit/s, 111 us with its stuff bits).
void BM_WriteToReceiveLatency(benchmark::State& state) {
  TBench b(state.range(0) != 0);
  if (!b.s) return state.SkipWithError("droxd did not start");
  std::vector<double> us;
  for (auto _ : state) {
    TRxFrame rx;
    std::uint64_t t0 = 0, t1 = 0;
    std::thread reader([&] {
      b.s->Read(b.b, &rx, 1000);
      t1 = DroxNowUs();
    });
    // Let the reader block first so the figure includes waking it.
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    t0 = DroxNowUs();
    b.s->Write(b.a, b.net, Frame());
    reader.join();
    us.push_back(double(t1 - t0));
    state.SetIterationTime(double(t1 - t0) / 1e6);
  }
  std::sort(us.begin(), us.end());
  if (!us.empty()) {
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  }
}
BENCHMARK(BM_WriteToReceiveLatency)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

// Frames per second from one writer to one reader (batched reads), bus time off.
void BM_FramesPerSecond(benchmark::State& state) {
  TBench b(false);
  if (!b.s) return state.SkipWithError("droxd did not start");
  constexpr int kFrames = 20000;
  for (auto _ : state) {
    std::thread reader([&] {
      std::vector<TRxFrame> batch;
      for (int got = 0; got < kFrames;) {
        if (b.s->ReadMany(b.b, &batch, 64, 2000) != drOk) break;
        got += static_cast<int>(batch.size());
      }
    });
    for (int i = 0; i < kFrames; ++i) b.s->Write(b.a, b.net, Frame(), -1);
    reader.join();
  }
  state.counters["frames_per_s"] = benchmark::Counter(double(state.iterations()) * kFrames, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FramesPerSecond)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
