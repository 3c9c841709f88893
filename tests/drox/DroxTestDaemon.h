// A private droxd for one test: its own runtime folder, started at the beginning, stopped at the end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Drox.Client.h"
#include "TempDir.h"

namespace kelo::drox::testing {

class TPrivateDroxd {
 public:
  explicit TPrivateDroxd(const std::vector<std::string>& args = {}) {
    std::string error;
    FStarted = FDaemon.Start(std::string(KELO_BIN_DIR) + "/droxd", FDir.Path(), args, &error);
    EXPECT_TRUE(FStarted) << error;
    if (FStarted) FSession = TDroxSession::Open(FDir.Path(), false);
  }
  TDroxSession& S() { return *FSession; }
  std::shared_ptr<TDroxSession> Session() { return FSession; }
  bool Ok() const { return FSession != nullptr; }
  const std::string& Dir() const { return FDir.Path(); }
  pid_t Pid() const { return FDaemon.Pid(); }

 private:
  kelo::testing::TTempDir FDir;
  TDaemonProcess FDaemon;
  bool FStarted = false;
  std::shared_ptr<TDroxSession> FSession;
};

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
