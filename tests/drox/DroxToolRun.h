// The drox tool as the tests run it against a private droxd: its path, the texts it prints, and a
// fixture that gives it nets to work on.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliRun.h"
#include "DroxTestDaemon.h"
#include "TempDir.h"

namespace kelo::drox::testing {

inline const std::string kDroxTool = std::string(KELO_BIN_DIR) + "/drox";

// How often `what` stands in `text`.
inline size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// A private droxd that drox runs against, and a folder of the test's own.
class TDroxToolTest : public ::testing::Test {
 protected:
  // A net at 500 kbit/s on hardware `hw`.
  void AddNet(const std::string& name, THandle hw) {
    TNetSpec net;
    net.name = name;
    net.hardware = hw;
    net.btr = 0x001C;
    THandle n = 0;
    ASSERT_EQ(FDroxd.S().RegisterNet(net, &n), drOk) << name;
  }
  // `args` after the private droxd's runtime folder.
  std::vector<std::string> Args(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--runtime-dir", FDroxd.Dir()});
    return args;
  }
  kelo::cli::testing::TRun Drox(const std::vector<std::string>& args) const {
    return kelo::cli::testing::RunProgram(kDroxTool, Args(args));
  }

  TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FDir;
};

}  // namespace kelo::drox::testing
