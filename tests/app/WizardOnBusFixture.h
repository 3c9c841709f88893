// The wizard's main window on a private droxd with simulated modules: the fixture of the pages
// that talk to the bus (connection, detection, transfer, the module at work).
#pragma once

#include <gtest/gtest.h>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "DroxTestDaemon.h"
#include "GuiTest.h"
#include "KeloWizardCtrl.h"
#include "Main.h"
#include "Program.h"
#include "Registry.h"
#include "SimProcess.h"

namespace kelo::testing {

class TWizardOnBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDroxd.Ok());
    ::setenv("DROX_RUNTIME_DIR", FDroxd.Dir().c_str(), 1);
    app::InitializeProgram(*qApp);
    platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(app::kProgramRegistryKey, true));
    reg.WriteInteger("EULAAccepted", 1);
  }
  void TearDown() override { FSim.Stop(); }

  // Starts the simulator on this droxd and waits until `modules` of its modules are on the bus.
  void StartSim(std::vector<std::string> args, int modules) {
    args.insert(args.begin(), {"--runtime-dir", FDroxd.Dir(), "--reset-ms", "300"});
    FSim.Start(args, FEnv.Dir() / ("sim-" + std::to_string(++FnRuns) + ".out"));
    ASSERT_TRUE(FSim.WaitFor(": on the bus", modules)) << FSim.Output();
  }
  // The main window, shown, on this droxd (or on the runtime folder given).
  std::unique_ptr<app::TMainForm> Start(const std::string& runtime_dir = {}) {
    app::TMainFormOptions o;
    o.CheckIntegrity = false;
    o.DroxRuntimeDir = runtime_dir.empty() ? FDroxd.Dir() : runtime_dir;
    o.LibraryDir = KELO_BIN_DIR;
    auto f = std::make_unique<app::TMainForm>(o);
    f->resize(1100, 720);
    f->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    return f;
  }
  static void Next(app::TMainForm& f) {
    QPushButton* b = f.findChild<QPushButton*>("NextButton");
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << "on " << f.Wizard()->ActivePage()->objectName().toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }

  TGuiEnvironment FEnv;
  drox::testing::TPrivateDroxd FDroxd;
  TSimProcess FSim;
  int FnRuns = 0;
};

}  // namespace kelo::testing
