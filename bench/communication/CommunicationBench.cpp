// The communication client of kalvocfg binding Linkora to its connection: from the start of a
// transmission to "Transmit configuration", the phase `kalvo transmit --timing` calls "bind"
// (the client's first steps: start, InitZORPEx, the library's first status). Reported as
// bind_ms, the median of the runs (target: below 20 ms). A private droxd with a module node.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "Drox.Client.h"
#include "Files.Classes.h"
#include "NodeHost.h"
#include "NumberText.h"

using namespace kelo;
using Clock = std::chrono::steady_clock;

namespace {

// Measures only the time from SendConfiguration to the "Transmit configuration" information event.
// The runtime and registry variables both point at a fresh folder, so droxd, the connection and
// the client all share that folder.
void BM_CommunicationBind(benchmark::State& state) {
  char templ[] = "/tmp/kelo-bench-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, which is why the template is a writable char array and
  // not a string literal.
  const std::string dir = ::mkdtemp(templ);
  ::setenv("DROX_RUNTIME_DIR", dir.c_str(), 1);
  ::setenv("KELO_REGISTRY_DIR", dir.c_str(), 1);
  platform::SetLocaleDecimalSeparator('.');
  std::vector<double> ms;
  {
    // This inner block ends the node, client, connection and daemon before the folder is deleted
    // below.
    drox::TDaemonProcess daemon;
    if (!daemon.Start(std::string(KELO_BIN_DIR) + "/droxd", dir)) {
      state.SkipWithError("droxd did not start");
      return;
    }
    auto connection = std::make_unique<connection::TDroxConnection>("Kalvocfg", "", dir);
    bitrates::TBitrate rate;
    rate.InitializeBTR0BTR1(0x001C);
    auto session = drox::TDroxSession::Open(dir, false);
    if (!connection->ConnectToHardware(1, rate) || !session) {
      state.SkipWithError("no connection");
      return;
    }
    sim::TModuleIdentity identity;
    identity.module_id = 1;
    // The simulated module gets module_id 1 on the connection's own net, matching the module
    // number that SendConfiguration is given below.
    sim::TNodeHost node(session, "Module", connection->m_netName, identity);
    node.Start();
    model::TConfiguration config;
    config.InitConfigurations(model::TBoardTypes::Embedded());
    config.SetSelectedProtocol(model::TCanProtocol::cpCanClassic);
    communication::TLoopDispatcher loop;
    communication::TCommunication comm(loop, KELO_BIN_DIR);
    Clock::time_point bound;
    // Keeps the time of the latest matching event in `bound`. A default time_point means it has
    // not been seen yet.
    struct TWatch {
      Clock::time_point* at;
      void OnEvent(const communication::TCommunicationEventArgs& a) {
        if (a.EventType == communication::etInformation && a.Text == "Transmit configuration") *at = Clock::now();
      }
    } watch{&bound};
    const auto events = comm.Subscribe([&watch](const communication::TCommunicationEventArgs& a) { watch.OnEvent(a); });
    for (auto _ : state) {
      bound = {};
      const auto t0 = Clock::now();
      if (!comm.SendConfiguration(connection.get(), 1, &config.Project())) {
        state.SkipWithError("the transmission did not start");
        break;
      }
      const auto end = t0 + std::chrono::seconds(5);
      while (bound == Clock::time_point{} && Clock::now() < end) loop.ProcessEvents(1);
      // Aborts and then waits until Running is false, so each run starts with the client idle.
      // Both wait loops share the single 5 s deadline taken from t0.
      comm.Abort();  // the transfer itself is another benchmark's
      while (comm.Running() && Clock::now() < end) loop.ProcessEvents(1);
      if (bound == Clock::time_point{}) {
        state.SkipWithError("no \"Transmit configuration\"");
        break;
      }
      const double took = std::chrono::duration<double>(bound - t0).count();
      // Manual time counts only t0 to `bound`, so the abort and the wait after it are left out of
      // the reported figure.
      state.SetIterationTime(took);
      ms.push_back(took * 1000);
    }
    node.Stop();
  }
  std::string cmd = "rm -rf '" + dir + "'";
  (void)!std::system(cmd.c_str());
  std::sort(ms.begin(), ms.end());
  // With the 10 iterations set below, the sorted vector has 10 entries and ms[5] is the upper of
  // its two middle values.
  if (!ms.empty()) state.counters["bind_ms"] = ms[ms.size() / 2];
}
BENCHMARK(BM_CommunicationBind)->Iterations(10)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
