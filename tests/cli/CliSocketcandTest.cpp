// droxd's buses open to other tools and machines: python-can's socketcand client on a net with a
// simulated module, and a second droxd that serves the first one's bus as remote hardware, on
// which kalvo detects and configures the module.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FreePort.h"

#include "CliRun.h"
#include "DroxTestDaemon.h"
#include "SimProcess.h"
#include "TempDir.h"

using namespace kelo::cli::testing;
using namespace std::chrono_literals;

namespace {

const std::string kPythonSocketcand = std::string(KELO_SOURCE_DIR) + "/tests/cli/python_can_socketcand.py";

using kelo::testing::FreePort;

class CliSocketcand : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDroxd.Ok());
    ::setenv("KELO_REGISTRY_DIR", FRegistry.Path().c_str(), 1);
    FSim.Start({"--runtime-dir", FDroxd.Dir(), "--hardware", "1", "--module", "1"}, FDir / "sim.log");
    ASSERT_TRUE(FSim.WaitFor("on the bus as module ID", 1)) << FSim.Output();
  }
  void TearDown() override { ::unsetenv("KELO_REGISTRY_DIR"); }

  kelo::testing::TTempDir FDir;
  kelo::testing::TTempDir FRegistry;
  int FnPort = FreePort();
  std::string FLog = FDir / "droxd.log";
  kelo::drox::testing::TPrivateDroxd FDroxd{{"--socketcand", std::to_string(FnPort), "--log", FLog}};
  kelo::testing::TSimProcess FSim;  // stopped before droxd
};

TEST_F(CliSocketcand, PythonCanSeesTheModuleAndTheModuleAndDroxClientsSeePythonCan) {
  using namespace kelo::drox;
  // A client of droxd on the module's net, to see what python-can sends.
  THandle c = 0, net = 0;
  ASSERT_EQ(FDroxd.S().RegisterClient("watcher", &c), drOk);
  ASSERT_EQ(FDroxd.S().Connect(c, "Sim1 500k", &net), drOk);
  ASSERT_EQ(FDroxd.S().RegisterMessages(c, net, 0, 0x7FF, false), drOk);
  ASSERT_EQ(FDroxd.S().RegisterMessages(c, net, 0, 0x1FFFFFFF, true), drOk);

  const TRun py = RunProgram("/usr/bin/python3", {kPythonSocketcand, std::to_string(FnPort), "Sim1_500k", "1.5"});
  ASSERT_EQ(py.code, 0) << py.err;
  // The module's measurement frames (every 300 ms) and its answer to the identify request.
  size_t measurements = 0;
  for (size_t at = py.out.find("\n100 "); at != std::string::npos; at = py.out.find("\n100 ", at + 1)) ++measurements;
  EXPECT_GE(measurements, 3u) << py.out;
  EXPECT_NE(py.out.find("7E7 CB0106"), std::string::npos) << "no identify answer of module 1:\n" << py.out;

  std::vector<TRxFrame> frames, all;
  for (int i = 0; i < 20; ++i) {
    FDroxd.S().ReadMany(c, &frames, kMaxReadBatch, 50);
    all.insert(all.end(), frames.begin(), frames.end());
  }
  bool standard = false, extended = false;
  for (const auto& rx : all) {
    standard = standard || (rx.frame.id == 0x321 && rx.frame.len == 3 && rx.frame.data[2] == 3 && !(rx.frame.type & mtExtended));
    extended = extended || (rx.frame.id == 0x1234567 && (rx.frame.type & mtExtended) && rx.frame.data[1] == 0x0B);
  }
  EXPECT_TRUE(standard);
  EXPECT_TRUE(extended);
}

TEST_F(CliSocketcand, KalvoDetectsAndConfiguresAModuleThroughRemoteHardware) {
  kelo::drox::testing::TPrivateDroxd near(
      {"--remote", "socketcand://127.0.0.1:" + std::to_string(FnPort) + "/Sim1_500k", "--log", FDir / "near.log"});
  ASSERT_TRUE(near.Ok());
  ::setenv("DROX_RUNTIME_DIR", near.Dir().c_str(), 1);
  // The remote is hardware 3, after the two virtual channels.
  std::vector<kelo::drox::THardwareInfo> hws;
  for (int i = 0; i < 50; ++i) {
    near.S().ListHardware(&hws);
    if (hws.size() == 3 && hws[2].bus_state == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(hws.size(), 3u);
  EXPECT_NE(hws[2].name.find("socketcand 127.0.0.1:"), std::string::npos) << hws[2].name;

  const TRun detect = Kalvo({"detect", "--hardware", "3", "--json"});
  EXPECT_EQ(detect.code, 0) << detect.out << detect.err;
  EXPECT_NE(detect.out.find("\"id\":1,"), std::string::npos) << detect.out;
  const TRun transmit = Kalvo({"transmit", "--module", "1", "--hardware", "3", "--reset-time", "500"});
  EXPECT_EQ(transmit.code, 0) << transmit.out << transmit.err;
  EXPECT_NE(transmit.out.find("Verified: the module holds this configuration"), std::string::npos) << transmit.out;

  // The far droxd goes: the remote is bus off; it comes back: the remote is joined again.
  FSim.Stop();
  FDroxd.Kill();
  bool off = false;
  for (int i = 0; i < 50 && !off; ++i) {
    near.S().ListHardware(&hws);
    off = hws.size() == 3 && (hws[2].bus_state & kelo::drox::drBusOff);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(off);
  ASSERT_TRUE(FDroxd.Restart());
  // The bus is there again once a node is on it.
  FSim.Start({"--runtime-dir", FDroxd.Dir(), "--hardware", "1", "--module", "1"}, FDir / "sim2.log");
  ASSERT_TRUE(FSim.WaitFor("on the bus as module ID", 1)) << FSim.Output();
  bool back = false;
  for (int i = 0; i < 50 && !back; ++i) {
    near.S().ListHardware(&hws);
    back = hws.size() == 3 && hws[2].bus_state == 0;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(back) << kelo::cli::testing::ReadFile(FDir / "near.log");
  ::unsetenv("DROX_RUNTIME_DIR");
}

}  // namespace
