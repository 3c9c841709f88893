// kalvo as its users run it: command lines, exit codes, the loader's refusals, and the main job
// against simulated modules on a private droxd.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DroxTestDaemon.h"
#include "Manifest.h"
#include "TempDir.h"

namespace fs = std::filesystem;

namespace {

struct TRun {
  int code = -1;
  std::string out, err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (const char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a program with arguments; stdout and stderr are captured.
TRun RunProgram(const std::string& program, const std::vector<std::string>& args) {
  kelo::testing::TTempDir io;
  std::string cmd = Quote(program);
  for (const auto& a : args) cmd += " " + Quote(a);
  cmd += " >" + io / "out" + " 2>" + io / "err" + " </dev/null";
  const int status = std::system(cmd.c_str());
  TRun r;
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = ReadFile(io / "out");
  r.err = ReadFile(io / "err");
  return r;
}

const std::string kKalvo = std::string(KELO_BIN_DIR) + "/kalvo";

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("DROX_RUNTIME_DIR", FDroxd.Dir().c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", FRegistry.Path().c_str(), 1);
    ASSERT_TRUE(FDroxd.Ok());
  }
  void TearDown() override {
    ::unsetenv("DROX_RUNTIME_DIR");
    ::unsetenv("KELO_REGISTRY_DIR");
  }
  kelo::drox::testing::TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FRegistry;
};

TEST_F(Cli, CommandLinesAndExitCodes) {
  struct TCase {
    std::vector<std::string> args;
    int code;
    const char* err;  // part of stderr
  };
  const TCase cases[] = {
      {{}, 2, "Usage: kalvo"},
      {{"bogus"}, 2, "unknown command 'bogus'"},
      {{"transmit"}, 2, "--module ID is required"},
      {{"transmit", "--module", "99"}, 2, "module ID from 0 to 63"},
      {{"transmit", "--module", "1", "--fd", "--file", "x.kalv"}, 2, "exclude each other"},
      {{"transmit", "--module"}, 2, "needs a value"},
      {{"detect", "--bitrate", "7k"}, 2, "no classic bit rate '7k'"},
      {{"detect", "--bitrate", "500k/3M"}, 2, "no CAN FD bit rate"},
      {{"detect", "--hardware", "0"}, 2, "--hardware wants a number"},
      {{"detect", "--verbose"}, 2, "unknown option '--verbose'"},
      {{"read", "--module", "1"}, 2, "--block N are required"},
      {{"read", "--module", "1", "--block", "256"}, 2, "block number from 0 to 255"},
      {{"show", "--file", "/nonexistent/config.kalv"}, 3, "no such file"},
      {{"detect", "--net", "Nowhere"}, 3, "cannot connect to net 'Nowhere'"},
      {{"detect", "--help"}, 0, ""},
      {{"--help"}, 0, ""},
      {{"validate"}, 0, ""},
      {{"validate", "--fd", "--json"}, 0, ""},
      {{"version"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const TRun r = RunProgram(kKalvo, c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    if (c.code == 0) {
      EXPECT_EQ(r.err, "");
    }
  }
}

TEST_F(Cli, ShowsAProject) {
  const TRun text = RunProgram(kKalvo, {"show"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("Bit rate:   500 kbit/s"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("tempCh12"), std::string::npos);
  EXPECT_NE(text.out.find("temp1A"), std::string::npos);
  EXPECT_NE(text.out.find("LED ranges:"), std::string::npos);
  const TRun json = RunProgram(kKalvo, {"show", "--fd", "--json"});
  ASSERT_EQ(json.code, 0) << json.err;
  EXPECT_EQ(json.out.rfind("{\"project\":\"CAN FD default\",\"protocol\":\"CAN FD\",\"bitrate\":\"500 kbit/s / 2 Mbit/s\"", 0),
            0u)
      << json.out;
}

TEST_F(Cli, LoaderRefusesMissingAndChangedLibraries) {
  // The program in a folder of its own: no library beside it.
  kelo::testing::TTempDir dir;
  fs::copy_file(kKalvo, dir / "kalvo");
  const TRun missing = RunProgram(dir / "kalvo", {"detect"});
  EXPECT_EQ(missing.code, 3);
  EXPECT_NE(missing.err.find("The library 'Linkora.dll' is missing"), std::string::npos) << missing.err;
  // The library beside it, listed, then changed after the manifest was written.
  fs::copy_file(std::string(KELO_BIN_DIR) + "/libLinkora.so", dir / "libLinkora.so");
  std::string error;
  ASSERT_TRUE(kelo::platform::WriteManifest(dir / "MANIFEST.sha256", {dir / "libLinkora.so"}, &error)) << error;
  std::ofstream(dir / "libLinkora.so", std::ios::app | std::ios::binary) << "x";
  const TRun changed = RunProgram(dir / "kalvo", {"transmit", "--module", "1"});
  EXPECT_EQ(changed.code, 3);
  EXPECT_NE(changed.err.find("The digital signature of a required file is invalid"), std::string::npos) << changed.err;
}

// Two simulated modules in the background, ended at the end of the test.
class TSimulator {
 public:
  explicit TSimulator(const std::string& runtime_dir) : FsPidFile(runtime_dir + "/kalvo-module-sim.1.pid") {
    const TRun r = RunProgram(std::string(KELO_BIN_DIR) + "/kalvo-module-sim",
                       {"--runtime-dir", runtime_dir, "--hardware", "1", "--module", "1", "--module", "2",
                        "--state-dir", FState.Path(), "--daemon", "--quiet"});
    EXPECT_EQ(r.code, 0) << r.err;
    FPid = std::atoi(ReadFile(FsPidFile).c_str());
    EXPECT_GT(FPid, 0);
  }
  ~TSimulator() {
    if (FPid <= 0) return;
    ::kill(FPid, SIGTERM);
    // The daemon is not our child: wait until its pid file is gone (at most 5 s).
    for (int i = 0; i < 100 && fs::exists(FsPidFile); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

 private:
  kelo::testing::TTempDir FState;
  std::string FsPidFile;
  int FPid = 0;
};

TEST_F(Cli, DetectTransmitAndReadAgainstSimulatedModules) {
  TSimulator sim(FDroxd.Dir());
  const TRun detect = RunProgram(kKalvo, {"detect", "--json"});
  ASSERT_EQ(detect.code, 0) << detect.err;
  EXPECT_NE(detect.out.find("\"id\":1,"), std::string::npos) << detect.out;
  EXPECT_NE(detect.out.find("\"id\":2,"), std::string::npos) << detect.out;
  EXPECT_NE(detect.out.find("\"supported\":true"), std::string::npos) << detect.out;

  const TRun transmit = RunProgram(kKalvo, {"transmit", "--module", "2", "--timing"});
  ASSERT_EQ(transmit.code, 0) << transmit.err << transmit.out;
  for (const char* line : {"Transmitting configuration to module with ID 2 ...", "Transmit configuration",
                           "Wait for automatic module reset", "Receive failure data", "Response from module '0 ",
                           "Transmission finished", "module reset wait"})
    EXPECT_NE(transmit.out.find(line), std::string::npos) << line << "\n" << transmit.out;

  const TRun read = RunProgram(kKalvo, {"read", "--module", "2", "--block", "255"});
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out.rfind("0 OK", 0), 0u) << read.out;  // stdout holds the data only
  EXPECT_NE(read.err.find("Reading block 255 of module 2 ..."), std::string::npos) << read.err;

  // A module that is not there: the job fails, with the reason on stderr.
  const TRun absent = RunProgram(kKalvo, {"read", "--module", "9", "--block", "253", "--quiet"});
  EXPECT_EQ(absent.code, 1);
  EXPECT_NE(absent.err.find("reading failed"), std::string::npos) << absent.err;
}

}  // namespace
