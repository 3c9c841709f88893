// The test fixture of kalvo against a private droxd: its runtime folder and a registry store of
// its own in the environment for the test's kalvo runs, and simulated modules started on its
// hardware (stopped before droxd).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DroxTestDaemon.h"
#include "SimProcess.h"
#include "TempDir.h"

namespace kelo::cli::testing {

class TCliBusTest : public ::testing::Test {
 protected:
  explicit TCliBusTest(const std::vector<std::string>& droxd_args = {"--hardware", "8"}) : FDroxd(droxd_args) {}
  void SetUp() override {
    ::setenv("DROX_RUNTIME_DIR", FDroxd.Dir().c_str(), 1);
    ::setenv("KELO_REGISTRY_DIR", FRegistry.Path().c_str(), 1);
    ASSERT_TRUE(FDroxd.Ok());
  }
  void TearDown() override {
    ::unsetenv("DROX_RUNTIME_DIR");
    ::unsetenv("KELO_REGISTRY_DIR");
  }
  // A simulator on `hardware` with the modules and options given, once `modules` modules are on
  // the bus; its events go to a file.
  kelo::testing::TSimProcess& Sim(int hardware, const std::vector<std::string>& more, int modules = 1) {
    auto sim = std::make_unique<kelo::testing::TSimProcess>();
    std::vector<std::string> args = {"--runtime-dir", FDroxd.Dir(), "--hardware", std::to_string(hardware)};
    args.insert(args.end(), more.begin(), more.end());
    sim->Start(args, FDir / ("sim" + std::to_string(hardware) + ".log"));
    EXPECT_TRUE(sim->WaitFor("on the bus as module ID", modules)) << sim->Output();
    FSims.push_back(std::move(sim));
    return *FSims.back();
  }
  std::string Hw(int n) const { return std::to_string(n); }

  kelo::drox::testing::TPrivateDroxd FDroxd;
  kelo::testing::TTempDir FRegistry;
  kelo::testing::TTempDir FDir;
  std::vector<std::unique_ptr<kelo::testing::TSimProcess>> FSims;  // stopped before droxd
};

}  // namespace kelo::cli::testing
