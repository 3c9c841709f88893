// kalvo-module-sim as a process among others: its control socket served beside the modules without
// ever holding up the run, and outputs that cannot be written (standard output, the truth log)
// ending it with the reason.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CliRun.h"
#include "DroxChild.h"
#include "DroxTestDaemon.h"
#include "SimProcess.h"
#include "TempDir.h"

using namespace std::chrono_literals;
using kelo::cli::testing::Quote;
using kelo::cli::testing::ReadFile;
using kelo::cli::testing::RunProgram;
using kelo::cli::testing::TRun;
using kelo::drox::testing::TChild;
using kelo::testing::kSimProgram;
using kelo::testing::TSimProcess;
using Clock = std::chrono::steady_clock;

namespace {

// A connection to the simulator's control socket, as any program may make one.
int ConnectControl(const std::string& runtime_dir, int hardware = 1) {
  const std::string path = runtime_dir + "/kalvo-module-sim." + std::to_string(hardware) + ".ctl";
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

class SimProcess : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(FDroxd.Ok()); }
  std::vector<std::string> SimArgs(std::vector<std::string> more) const {
    std::vector<std::string> args = {"--runtime-dir", FDroxd.Dir(), "--module", "1"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  // The simulator with its standard output into `out` and its errors in the file `err`.
  std::string Command(const std::vector<std::string>& args, const std::string& out, const std::string& err) const {
    std::string cmd = "exec " + Quote(kSimProgram);
    for (const auto& a : args) cmd += " " + Quote(a);
    return cmd + " > " + Quote(out) + " 2> " + Quote(err);
  }
  // A full character device (major 1, minor 7) in the test's folder; empty when not root.
  std::string FullDevice() const {
    const std::string path = FTemp / "full";
    return ::mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 ? path : std::string();
  }

  kelo::drox::testing::TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FTemp;
};

// A client of the control socket that sends its request a byte at a time, never ending it, holds
// up neither other control requests nor the end of the run: the socket is served by the run's
// own loop without blocking it, and SIGTERM ends the run at once.
TEST_F(SimProcess, ASlowControlClientHoldsUpNothing) {
  TSimProcess sim;
  sim.Start(SimArgs({}), FTemp / "sim.out");
  ASSERT_TRUE(sim.WaitFor(": on the bus", 1)) << sim.Output();
  std::atomic<bool> stop{false};
  std::vector<int> idle;  // connections that send nothing at all, more than the simulator serves
  for (int i = 0; i < 20; ++i) idle.push_back(ConnectControl(FDroxd.Dir()));
  const int slow = ConnectControl(FDroxd.Dir());
  ASSERT_GE(slow, 0);
  std::thread dribbler([&] {
    for (int i = 0; i < 300 && !stop; ++i) {
      (void)!::send(slow, "s", 1, MSG_NOSIGNAL);
      std::this_thread::sleep_for(100ms);
    }
  });
  std::this_thread::sleep_for(300ms);
  for (int i = 0; i < 3; ++i) {
    const TRun show = RunProgram(kSimProgram, {"control", "--runtime-dir", FDroxd.Dir(), "show"});
    EXPECT_EQ(show.code, 0) << show.err;
    EXPECT_NE(show.out.find("module 1: "), std::string::npos) << show.out << show.err;
  }
  const auto sent = Clock::now();
  ::kill(sim.Pid(), SIGTERM);
  const int code = sim.WaitExit(5s);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count();
  stop = true;
  dribbler.join();
  ::close(slow);
  for (const int fd : idle) ::close(fd);
  EXPECT_EQ(code, 0) << sim.Output();
  std::printf("kalvo-module-sim ended %lld ms after SIGTERM while a control client dribbled\n",
              static_cast<long long>(ms));
}

// Outputs that cannot be written end the run with exit code 1 and the reason: standard output
// of the event lines, of --help and of control, and the truth log. (They used to be lost without a
// word, the run going on.)
TEST_F(SimProcess, AnOutputThatCannotBeWrittenEndsTheRun) {
  const std::string full = FullDevice();
  if (full.empty()) GTEST_SKIP() << "device nodes are made as root only";
  const std::string err = FTemp / "err";
  struct TCase {
    const char* name;
    std::vector<std::string> args;
    bool into_full;  // standard output into the full device
    std::string says;
  };
  const TCase cases[] = {
      {"--help", {"--help"}, true, "kalvo-module-sim: cannot write standard output: No space left on device"},
      {"event lines", SimArgs({}), true,
       "kalvo-module-sim: cannot write the event lines to standard output: No space left on device"},
      {"truth log", SimArgs({"--truth", full}), false,
       "kalvo-module-sim: cannot write the truth log " + full + ": No space left on device"},
  };
  for (const TCase& c : cases) {
    TChild sim("/bin/sh", {"-c", Command(c.args, c.into_full ? full : FTemp / "out", err)});
    EXPECT_EQ(sim.Wait(20000), 1) << c.name << ": " << ReadFile(err);
    EXPECT_NE(ReadFile(err).find(c.says), std::string::npos) << c.name << ": " << ReadFile(err);
    EXPECT_FALSE(std::filesystem::exists(FDroxd.Dir() + "/kalvo-module-sim.1.pid")) << c.name;
  }
  // control show into a full device, while a simulator runs.
  TSimProcess sim;
  sim.Start(SimArgs({}), FTemp / "sim.out");
  ASSERT_TRUE(sim.WaitFor(": on the bus", 1)) << sim.Output();
  const TRun show = RunProgram("/bin/sh", {"-c", Quote(kSimProgram) + " control --runtime-dir " + Quote(FDroxd.Dir()) +
                                                     " show > " + Quote(full)});
  EXPECT_EQ(show.code, 1) << show.err;
  EXPECT_NE(show.err.find("kalvo-module-sim control: cannot write standard output"), std::string::npos) << show.err;
}

}  // namespace
