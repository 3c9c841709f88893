// A private droxd for one test: its own runtime folder, started at the beginning, stopped at the end.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Drox.Client.h"
#include "TempDir.h"

namespace kelo::drox::testing {

class TPrivateDroxd {
 public:
  explicit TPrivateDroxd(const std::vector<std::string>& args = {}) : FArgs(args) { Restart(); }
  // Ends the daemon as `kill -9` does: no clean-up of its own.
  void Kill() {
    if (FDaemon.Pid() > 0) ::kill(FDaemon.Pid(), SIGKILL);
    FDaemon.Stop();  // reaps it
    FSession.reset();
  }
  // Starts a fresh daemon on the same runtime folder (after Kill): no hardware, net or client of the
  // old one is known to it.
  bool Restart() {
    std::string error;
    FStarted = FDaemon.Start(std::string(KELO_BIN_DIR) + "/droxd", FDir.Path(), FArgs, &error);
    EXPECT_TRUE(FStarted) << error;
    FSession = FStarted ? TDroxSession::Open(FDir.Path(), false) : nullptr;
    return FSession != nullptr;
  }
  TDroxSession& S() { return *FSession; }
  std::shared_ptr<TDroxSession> Session() { return FSession; }
  bool Ok() const { return FSession != nullptr; }
  const std::string& Dir() const { return FDir.Path(); }
  pid_t Pid() const { return FDaemon.Pid(); }

 private:
  kelo::testing::TTempDir FDir;
  std::vector<std::string> FArgs;
  TDaemonProcess FDaemon;
  bool FStarted = false;
  std::shared_ptr<TDroxSession> FSession;
};

// CPU time (user + system) a process has used so far, in seconds, from /proc/<pid>/stat; 0 for
// this process. -1 when it cannot be read.
inline double ProcessCpuSeconds(pid_t pid = 0) {
  std::ifstream in(pid > 0 ? "/proc/" + std::to_string(pid) + "/stat" : std::string("/proc/self/stat"));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');  // the command name may hold blanks
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; fields >> field; ++i) {  // field 3 is the state
    if (i == 14) utime = std::stoull(field);
    if (i == 15) {
      stime = std::stoull(field);
      return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }
  }
  return -1;
}

// A client connected to a net, with every standard identifier registered.
inline THandle Join(TDroxSession& s, const std::string& client_name, const std::string& net, bool extended = false) {
  THandle c = 0, n = 0;
  EXPECT_EQ(s.RegisterClient(client_name, &c), drOk);
  EXPECT_EQ(s.Connect(c, net, &n), drOk);
  EXPECT_EQ(s.RegisterMessages(c, n, 0, extended ? 0x1FFFFFFF : 0x7FF, extended), drOk);
  return c;
}

inline TFrame MakeFrame(uint32_t id, std::vector<uint8_t> bytes, uint8_t type = mtStandard) {
  TFrame f;
  f.id = id;
  f.type = type;
  f.len = static_cast<uint8_t>(bytes.size());
  for (size_t i = 0; i < bytes.size() && i < 64; ++i) f.data[i] = bytes[i];
  return f;
}

}  // namespace kelo::drox::testing
