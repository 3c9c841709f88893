// kalvo-module-sim over droxd, as the program meets it: Linkora detects the simulated modules,
// sends configurations and reads their blocks; the simulator runs as its own process.
#include <fcntl.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DroxTestDaemon.h"
#include "DynLib.h"
#include "LinkoraApi.h"
#include "Files.h"
#include "Linkora.h"
#include "NumberText.h"
#include "SimTestHelpers.h"
#include "SimProcess.h"
#include "TempDir.h"

using namespace kelo;
using namespace kelo::drox;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using kelo::sim::testing::BaseboardValues;
using kelo::sim::testing::ConfigText;
using kelo::sim::testing::Edited;

namespace {

kelo::testing::TLinkoraApi& Api() { return kelo::testing::Linkora(); }

using kelo::testing::TSimProcess;

// A private droxd with the program's client on a 500 kbit/s net of hardware 1, and the simulator.
class SimBus : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetLocaleDecimalSeparator('.');
    ASSERT_TRUE(Api().InitEx != nullptr);
    ASSERT_TRUE(FDroxd.Ok());
    ::setenv("DROX_RUNTIME_DIR", FDroxd.Dir().c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", FTemp.Path().c_str(), 1);
    ConnectProgram();
  }
  // The program's client on its net, as the CAN page connects it.
  void ConnectProgram() {
    TNetSpec net_spec;
    net_spec.name = "DROXLight_1";
    net_spec.hardware = 1;
    net_spec.btr = 0x001C;
    ASSERT_EQ(FDroxd.S().RegisterClient("Kalvocfg", &FnClient), drOk);
    ASSERT_EQ(FDroxd.S().RegisterNet(net_spec, &FnNet), drOk);
    ASSERT_EQ(FDroxd.S().Connect(FnClient, "DROXLight_1", &FnNet), drOk);
  }
  void TearDown() override {
    if (Api().Deinit) Api().Deinit();
    FSim.Stop();
    ::unsetenv("DROX_RUNTIME_DIR");
    ::unsetenv("KELO_REGISTRY_DIR");
    platform::SetLocaleDecimalSeparator('\0');
  }

  void StartSim(std::vector<std::string> args, int modules) {
    args.insert(args.begin(), {"--runtime-dir", FDroxd.Dir(), "--reset-ms", "300"});
    FSim.Start(args, FTemp / ("sim-" + std::to_string(++FnRuns) + ".out"));
    ASSERT_TRUE(FSim.WaitFor(": on the bus", modules)) << FSim.Output();
    ASSERT_EQ(Api().InitEx("drox_virtual", FnClient, 1, FnNet, "", 0, 0, 0), 0);
  }

  // Module ID -> "address date version" of every module that answers.
  std::map<uint32_t, std::string> Detect() {
    std::map<uint32_t, std::string> found;
    EXPECT_EQ(Api().Detect(1000), 1);
    EXPECT_EQ(Api().Wait(), 0);
    const Bytes r = Api().ResultBytes();
    for (size_t at = 0; at + 14 <= r.size(); at += 14) {
      uint32_t id, address;
      std::memcpy(&id, &r[at], 4);
      std::memcpy(&address, &r[at + 4], 4);
      std::ostringstream s;
      s << address << " " << int(r[at + 8]) << "." << int(r[at + 9]) << "." << (r[at + 10] | r[at + 11] << 8) << " v"
        << int(r[at + 12]);
      found[id] = s.str();
    }
    return found;
  }
  int32_t Send(int module_id, const Bytes& text) {
    EXPECT_EQ(Api().Send(module_id, text.data(), static_cast<uint32_t>(text.size()), 2, 1), 1);
    return Api().Wait();
  }
  std::string FailureRegister(int module_id) {
    EXPECT_EQ(Api().ReadFailure(module_id, 2, 1), 1);
    return Api().Wait() == 0 ? Api().ResultText() : "<no answer>";
  }

  drox::testing::TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FTemp;
  THandle FnClient = 0, FnNet = 0;
  TSimProcess FSim;
  int FnRuns = 0;
};

TEST_F(SimBus, ModulesAreDetectedTakeConfigurationsAndComeBackAsConfigured) {
  const std::string state = FTemp / "state";
  StartSim({"--module", "5", "--module", "9", "--firmware-date", "2024-03-15", "--firmware-version", "2.3",
            "--state-dir", state},
           2);
  EXPECT_EQ(Detect(), (std::map<uint32_t, std::string>{{5, "2821 15.3.2024 v67"}, {9, "2825 15.3.2024 v67"}}));
  ASSERT_EQ(Api().ReadBaseboard(5, 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  const auto info = BaseboardValues(Api().ResultText());
  ASSERT_EQ(info.size(), 36u);
  EXPECT_EQ(info[0], 16);  // the board type the program configures
  EXPECT_EQ(info[11], 0);  // standard firmware

  // The CAN 2.0 default for module 5, as the wizard sends it: delivered, stored byte for byte.
  const Bytes config = ConfigText(platform::TCanProtocol::cpCanClassic, 5);
  ASSERT_EQ(Send(5, config), 0);
  ASSERT_TRUE(FSim.WaitFor("module 5: on the bus", 2)) << FSim.Output();  // after its restart
  EXPECT_EQ(FailureRegister(5), "0 OK configuration 1 taken (module ID 5, 500 kbit/s)");
  ASSERT_EQ(Api().Read(5, 0, 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  EXPECT_EQ(Api().ResultBytes(), config);
  const auto stored = platform::ReadWholeFile(state + "/module-5/config-00000001-5.ini");
  ASSERT_TRUE(stored);
  EXPECT_EQ(Bytes(stored->begin(), stored->end()), config);

  // Another module ID: it answers under the new one.
  ASSERT_EQ(Send(5, Edited(config, {{"confignumber", "7"}}, true)), 0);
  ASSERT_TRUE(FSim.WaitFor("module 5: on the bus", 3)) << FSim.Output();
  EXPECT_EQ(FailureRegister(7), "0 OK configuration 2 taken (module ID 7, 500 kbit/s)");

  // Another bit rate: the module is silent on the 500 kbit/s bus, on a net of its own at 250 kbit/s.
  ASSERT_EQ(Send(9, Edited(ConfigText(platform::TCanProtocol::cpCanClassic, 9), {{"bitrate", "2"}}, true)), 0);
  ASSERT_TRUE(FSim.WaitFor("module 9: on the bus", 2)) << FSim.Output();
  auto found = Detect();
  EXPECT_EQ(found.count(5), 0u);
  EXPECT_EQ(found.count(7), 1u);
  EXPECT_EQ(found.count(9), 0u);
  std::vector<TNetInfo> nets;
  ASSERT_EQ(FDroxd.S().ListNets(&nets), drOk);
  bool slow = false;
  for (const auto& n : nets) slow = slow || (n.hardware == 1 && n.nominal_bitrate == 250000 && n.client_count == 1);
  EXPECT_TRUE(slow);
  EXPECT_NE(FSim.Output().find("module 9: on the bus as module ID 9 at 250 kbit/s"), std::string::npos) << FSim.Output();

  // Like flash: a new run of the simulator finds both modules as they were configured.
  Api().Deinit();
  EXPECT_EQ(FSim.Stop(), 0);
  StartSim({"--module", "5", "--module", "9", "--state-dir", state}, 2);
  found = Detect();
  EXPECT_EQ(found.size(), 1u);
  EXPECT_EQ(found.count(7), 1u);
  EXPECT_EQ(FailureRegister(7), "0 OK configuration 2 taken (module ID 7, 500 kbit/s)");
}

TEST_F(SimBus, BrokenChecksumIsRefusedAndTheRegisterSaysWhy) {
  StartSim({"--module", "5"}, 1);
  ASSERT_EQ(Api().Read(5, 0, 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  const Bytes factory = Api().ResultBytes();
  // A text changed after it was sealed: the transfer itself succeeds, the module refuses the text.
  const Bytes broken = Edited(ConfigText(platform::TCanProtocol::cpCanClassic, 5), {{"confignumber", "7"}}, false);
  ASSERT_EQ(Send(5, broken), 0);
  ASSERT_TRUE(FSim.WaitFor("configuration refused: 3 checksum differs", 1)) << FSim.Output();
  EXPECT_EQ(FailureRegister(5), "3 checksum differs");
  ASSERT_EQ(Api().Read(5, 0, 2, 1), 1);
  ASSERT_EQ(Api().Wait(), 0);
  EXPECT_EQ(Api().ResultBytes(), factory);
  EXPECT_EQ(FSim.Output().find("restarting"), std::string::npos);
}

TEST_F(SimBus, FaultsChosenOnTheCommandLine) {
  StartSim({"--module", "1", "--module", "2", "--module", "3", "--fault", "busy:1", "--fault", "wrong_crc:2", "--fault",
            "silent:3"},
           3);
  const auto found = Detect();
  EXPECT_EQ(found.size(), 2u);
  EXPECT_EQ(found.count(3), 0u);
  const Bytes config = ConfigText(platform::TCanProtocol::cpCanClassic, 1);
  EXPECT_EQ(Send(1, config), LINKORA_STATUS_SEND_FAILED);
  EXPECT_EQ(Send(3, config), LINKORA_STATUS_NOT_FOUND);
  ASSERT_EQ(Api().ReadFailure(2, 2, 1), 1);
  EXPECT_EQ(Api().Wait(), LINKORA_STATUS_NO_DATA);
}

// droxd killed and started again under a running simulator and a running transfer: the transfer
// ends with its failure status at once, neither process spins while droxd is away, the simulator
// says that the driver went away and puts its modules on the new droxd's bus, where they are
// detected and configured as before.
// A bus that disturbs one transmission in a hundred: the simulator's module still takes the
// configuration, since the controllers send the disturbed frames again.
TEST_F(SimBus, AConfigurationCrossesADisturbedBus) {
  TFaults faults;
  faults.corrupt_percent = 1;
  faults.seed = 4;
  ASSERT_EQ(FDroxd.S().SetFaults(1, faults), drOk);
  StartSim({"--module", "5"}, 1);
  const Bytes config = ConfigText(platform::TCanProtocol::cpCanClassic, 5);
  ASSERT_EQ(Send(5, config), 0);
  ASSERT_TRUE(FSim.WaitFor("module 5: on the bus", 2)) << FSim.Output();  // after its restart
  EXPECT_EQ(FailureRegister(5), "0 OK configuration 1 taken (module ID 5, 500 kbit/s)");
  uint32_t error_frames = 0;
  ASSERT_EQ(FDroxd.S().GetParam(poHardware, 1, hpErrorFrames, &error_frames), drOk);
  EXPECT_GT(error_frames, 0u);
}

TEST_F(SimBus, DriverRestartUnderASimulatorAndATransfer) {
  StartSim({"--module", "5"}, 1);
  const Bytes config = ConfigText(platform::TCanProtocol::cpCanClassic, 5);
  ASSERT_EQ(Api().Send(5, config.data(), static_cast<uint32_t>(config.size()), 2, 1), 1);
  std::this_thread::sleep_for(500ms);  // the module was found; the blocks are on their way
  uint32_t progress = 0;
  ASSERT_EQ(Api().Status(&progress), LINKORA_STATUS_BUSY);

  const double simBefore = drox::testing::ProcessCpuSeconds(FSim.Pid());
  const double selfBefore = drox::testing::ProcessCpuSeconds();
  const auto killed = std::chrono::steady_clock::now();
  FDroxd.Kill();
  while (Api().Status(&progress) == LINKORA_STATUS_BUSY && std::chrono::steady_clock::now() - killed < 5s)
    std::this_thread::sleep_for(50ms);
  EXPECT_LT(std::chrono::steady_clock::now() - killed, 1500ms);
  EXPECT_EQ(Api().Status(&progress), LINKORA_STATUS_SEND_FAILED);
  EXPECT_TRUE(FSim.WaitFor("kalvo-module-sim: the driver went away", 1, 5s)) << FSim.Output();
  std::this_thread::sleep_until(killed + 3s);
  const double simCpu = drox::testing::ProcessCpuSeconds(FSim.Pid()) - simBefore;
  const double selfCpu = drox::testing::ProcessCpuSeconds() - selfBefore;
  std::printf("CPU in the 3 s after droxd was killed: simulator %.3f s, Linkora's process %.3f s\n", simCpu, selfCpu);
  EXPECT_LT(simCpu, 0.1);
  EXPECT_LT(selfCpu, 0.1);
  Api().Deinit();

  // droxd is back: the simulator's module joins its bus and works as before.
  ASSERT_TRUE(FDroxd.Restart());
  ConnectProgram();
  ASSERT_TRUE(FSim.WaitFor("module 5: on the bus", 2, 10s)) << FSim.Output();
  EXPECT_NE(FSim.Output().find("droxd is back"), std::string::npos) << FSim.Output();
  // The program and the simulator come back at the same time: whichever joined hardware 1 first
  // gave it its net, and the library works on the hardware's net, so the program joins that one.
  uint32_t hw_net = 0;
  ASSERT_EQ(FDroxd.S().GetParam(poHardware, 1, hpNet, &hw_net), drOk);
  if (hw_net != FnNet) {
    std::string name;
    ASSERT_EQ(FDroxd.S().GetParam(poNet, static_cast<THandle>(hw_net), npName, &name), drOk);
    ASSERT_EQ(FDroxd.S().Disconnect(FnClient, FnNet), drOk);
    ASSERT_EQ(FDroxd.S().Connect(FnClient, name, &FnNet), drOk);
  }
  ASSERT_EQ(Api().InitEx("drox_virtual", FnClient, 1, FnNet, "", 0, 0, 0), 0);
  EXPECT_EQ(Detect().count(5), 1u);
  ASSERT_EQ(Send(5, config), 0);
  ASSERT_TRUE(FSim.WaitFor("module 5: on the bus", 3)) << FSim.Output();  // after its restart
  EXPECT_EQ(FailureRegister(5), "0 OK configuration 1 taken (module ID 5, 500 kbit/s)");
  // It still holds its hardware: a second simulator for it is refused.
  const auto [code, out] = TSimProcess::Run({"--runtime-dir", FDroxd.Dir(), "--module", "6"}, FTemp / "second.out");
  EXPECT_EQ(code, 3) << out;
}

// A simulator whose droxd stays away ends after its driver wait with a clear message and exit
// code 1, and leaves its hardware free for the next one.
TEST_F(SimBus, SimulatorEndsWhenTheDriverStaysAway) {
  StartSim({"--module", "5", "--driver-wait", "500"}, 1);
  Api().Deinit();
  const std::string pid_file = FDroxd.Dir() + "/kalvo-module-sim.1.pid";
  ASSERT_TRUE(platform::FileExists(pid_file));
  FDroxd.Kill();
  EXPECT_EQ(FSim.WaitExit(10s), 1) << FSim.Output();
  EXPECT_NE(FSim.Output().find("kalvo-module-sim: droxd did not come back within 500 ms"), std::string::npos)
      << FSim.Output();
  EXPECT_FALSE(platform::FileExists(pid_file));
  ASSERT_TRUE(FDroxd.Restart());
  ConnectProgram();
  StartSim({"--module", "5"}, 1);
  EXPECT_EQ(Detect().count(5), 1u);
}

TEST_F(SimBus, ExitCodesAndTheDaemon) {
  // Bad command lines: 2 and the reason.
  auto [code, out] = TSimProcess::Run({"--module", "99"}, FTemp / "bad.out");
  EXPECT_EQ(code, 2);
  EXPECT_NE(out.find("--module needs a module ID from 0 to 15, not '99'"), std::string::npos) << out;
  // droxd cannot be reached or started there: 1.
  std::tie(code, out) = TSimProcess::Run({"--runtime-dir", "/proc/self/no-such-folder", "--module", "1"}, FTemp / "nodrox.out");
  EXPECT_EQ(code, 1);
  EXPECT_NE(out.find("droxd not reachable"), std::string::npos) << out;

  // A daemon on hardware 2: the starter ends at once with 0, the daemon holds the pid file.
  const std::string pid_file = FDroxd.Dir() + "/kalvo-module-sim.2.pid";
  std::tie(code, out) = TSimProcess::Run(
      {"--runtime-dir", FDroxd.Dir(), "--hardware", "2", "--module", "4", "--daemon", "--log", FTemp / "daemon.log"},
      FTemp / "daemon.out");
  ASSERT_EQ(code, 0) << out;
  const auto pid_text = platform::ReadWholeFile(pid_file);
  ASSERT_TRUE(pid_text);
  const pid_t daemon = static_cast<pid_t>(std::stol(*pid_text));
  struct TKill {
    pid_t pid;
    ~TKill() { ::kill(pid, SIGTERM); }
  } kill_daemon{daemon};
  EXPECT_NE(out.find("running as pid " + std::to_string(daemon)), std::string::npos) << out;
  EXPECT_NE(platform::ReadWholeFile(FTemp / "daemon.log").value_or("").find("module 4: on the bus"), std::string::npos);

  // A second run for the same hardware: 3.
  std::tie(code, out) = TSimProcess::Run({"--runtime-dir", FDroxd.Dir(), "--hardware", "2", "--module", "5"},
                                         FTemp / "second.out");
  EXPECT_EQ(code, 3);
  EXPECT_NE(out.find("already running for this hardware (pid " + std::to_string(daemon) + ")"), std::string::npos) << out;

  // SIGTERM ends the daemon, which removes its pid file.
  ASSERT_EQ(::kill(daemon, SIGTERM), 0);
  const auto end = std::chrono::steady_clock::now() + 5s;
  while (platform::FileExists(pid_file) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(platform::FileExists(pid_file));
}

// The runtime folder's rules hold for the simulator's own files: a pid file that is a symbolic
// link is refused and its target left as it was; the control command trusts only a simulator of
// this user (or root), and never passes an answer's control bytes to the terminal.
TEST_F(SimBus, PidFileAndControlSocketFollowTheRuntimeFolderRules) {
  const std::string target = FTemp / "precious.txt";
  ASSERT_TRUE(platform::WriteFileAtomic(target, "keep me\n"));
  const std::string pid_file = FDroxd.Dir() + "/kalvo-module-sim.3.pid";
  ASSERT_EQ(::symlink(target.c_str(), pid_file.c_str()), 0);
  auto [code, out] =
      TSimProcess::Run({"--runtime-dir", FDroxd.Dir(), "--hardware", "3", "--module", "1"}, FTemp / "link.out");
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("symbolic link"), std::string::npos) << out;
  EXPECT_EQ(platform::ReadWholeFile(target).value_or(""), "keep me\n");
  ::unlink(pid_file.c_str());

  // A control socket served by a fake simulator: first as this user with an answer full of
  // terminal escapes, then as another user.
  const auto serve = [&](const std::string& dir, uid_t uid, const std::string& answer) {
    const std::string ctl = dir + "/kalvo-module-sim.4.ctl";
    const pid_t child = ::fork();
    if (child == 0) {
      if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
                                 ::setresuid(uid, uid, uid) != 0))
        ::_exit(3);
      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
      sockaddr_un addr{};
      addr.sun_family = AF_UNIX;
      std::strncpy(addr.sun_path, ctl.c_str(), sizeof addr.sun_path - 1);
      if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) ::_exit(4);
      const int c = ::accept(fd, nullptr, nullptr);
      char buf[256];
      [[maybe_unused]] const auto n = ::read(c, buf, sizeof buf);
      [[maybe_unused]] const auto w = ::write(c, answer.data(), answer.size());
      ::close(c);
      ::_exit(0);
    }
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (!std::filesystem::exists(ctl) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return child;
  };
  const auto control = [&](const std::string& dir, const std::string& name) {
    return TSimProcess::Run({"control", "--runtime-dir", dir, "--hardware", "4", "show"}, FTemp / name);
  };
  pid_t child = serve(FDroxd.Dir(), ::geteuid(), "0\n\x1b]0;owned\x07\x1b[2Jmodule 1: 25.0 \xC2\xB0" "C\n");
  std::tie(code, out) = control(FDroxd.Dir(), "escaped.out");
  ::waitpid(child, nullptr, 0);
  ::unlink((FDroxd.Dir() + "/kalvo-module-sim.4.ctl").c_str());
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(out.find('\x07'), std::string::npos) << out;
  EXPECT_NE(out.find("\\x1B]0;owned\\x07\\x1B[2Jmodule 1: 25.0 \xC2\xB0" "C"), std::string::npos) << out;

  if (::geteuid() != 0) GTEST_SKIP() << "needs root to serve a socket as another user (uid 65534)";
  const std::string other = FTemp / "other";
  ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
  ASSERT_EQ(::chown(other.c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(FTemp.Path().c_str(), 0755), 0);  // the other user reaches its folder
  child = serve(other, 65534, "0\nfrom another user\n");
  std::tie(code, out) = control(other, "other.out");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(code, 1) << out;
  EXPECT_NE(out.find("refusing the control socket"), std::string::npos) << out;
  EXPECT_EQ(out.find("from another user"), std::string::npos) << out;
}

}  // namespace
