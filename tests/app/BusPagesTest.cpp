// The CAN Connection, Hardware Bit Rate, Module Detection and Transmit pages through the real main
// window, against a private droxd and simulated modules: what a user sees on each page, the edge
// cases of the bus (no driver, a hardware in use, no module, droxd gone, cancel), and the whole
// road from the Welcome page to a module that holds the configuration.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QRadioButton>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <filesystem>
#include <memory>

#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "DroxTestDaemon.h"
#include "Widget.Bitrate.h"
#include "Page.CAN.h"
#include "Page.Detect.h"
#include "Files.h"
#include "Page.Hardware.h"
#include "Page.Open.h"
#include "Page.Save.h"
#include "Page.Temperatures.h"
#include "Value.Data.Helper.h"
#include "Project.Classes.h"
#include "Widget.Output.h"
#include "Page.Transmit.h"
#include "GuiTest.h"
#include "KeloWizardCtrl.h"
#include "Main.h"
#include "Program.h"
#include "Registry.h"
#include "SimProcess.h"
#include "WizardOnBusFixture.h"

using namespace kelo::app;
using namespace kelo::controls;
using kelo::testing::TModalAnswer;
using kelo::testing::TSimProcess;
using kelo::testing::WaitFor;
namespace fs = std::filesystem;

namespace {

class BusPages : public kelo::testing::TWizardOnBusTest {
 protected:
  void StartSim(std::vector<std::string> args, int modules) {
    args.insert(args.begin(), {"--state-dir", FState.Path()});
    TWizardOnBusTest::StartSim(std::move(args), modules);
  }
  static QPushButton* Button(TMainForm& f, const char* name) { return f.findChild<QPushButton*>(name); }
  static bool Enabled(TMainForm& f, const char* name) {
    QPushButton* b = Button(f, name);
    return b->isVisible() && b->isEnabled();
  }
  // Welcome -> Open (the CAN 2.0 default) -> ... -> CAN Connection.
  static void ToCanPage(TMainForm& f) {
    while (f.Wizard()->ActivePage() != f.Page(TMainForm::PageCAN)) {
      Next(f);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
  // Selects the tree entry whose text starts with `text`.
  static bool SelectTree(TMainForm& f, const QString& text) {
    QTreeWidget* tree = f.CANFrame()->Tree();
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->text(0).startsWith(text)) {
        tree->setCurrentItem(*it);
        return true;
      }
    return false;
  }
  // Selects the row of the module with `id`, as a click on it does.
  static void SelectModule(TMainForm& f, int id) {
    QTreeWidget* list = f.DetectFrame()->ModuleList();
    for (int i = 0; i < list->topLevelItemCount(); ++i)
      if (list->topLevelItem(i)->text(1).toInt() == id) list->setCurrentItem(list->topLevelItem(i));
  }
  static bool WaitForDetection(TMainForm& f, int timeout_ms = 20000) {
    return WaitFor([&] { return !f.DetectFrame()->Running() && !f.Objects().Communication.Running(); },
                   timeout_ms);
  }
  static bool WaitForTransfer(TMainForm& f, int timeout_ms = 30000) {
    return WaitFor([&] { return !f.TransmitFrame()->Running(); }, timeout_ms);
  }
  // The configuration the simulated module `slot` took last, byte for byte.
  std::string TakenConfiguration(int slot) const {
    std::string newest;
    const fs::path dir = fs::path(FState.Path()) / ("module-" + std::to_string(slot));
    if (!fs::exists(dir)) return {};
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("config-", 0) == 0 && e.path().filename().string() > newest)
        newest = e.path().filename().string();
    return newest.empty() ? std::string() : kelo::platform::ReadWholeFile((dir / newest).string()).value_or("");
  }

  kelo::testing::TTempDir FState;
};

}  // namespace

TEST_F(BusPages, WithoutADriverTheCanPageOffersNothingToConnect) {
  // A runtime folder where no droxd answers and none can be started (the tests' folder has none).
  auto f = Start(FEnv.Dir() / "no-droxd");
  ToCanPage(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageCAN));
  EXPECT_EQ(f->CANFrame()->Tree()->topLevelItemCount(), 0);
  EXPECT_EQ(f->CANFrame()->findChild<QLabel*>("lblWarning")->text(), "Please select a valid DROX hardware or net to continue");
  EXPECT_TRUE(f->CANFrame()->findChild<QWidget*>("pnlWarning")->isVisible());
  EXPECT_FALSE(Enabled(*f, "NextButton"));
  EXPECT_TRUE(Enabled(*f, "BackButton"));
}

TEST_F(BusPages, TheTreeShowsHardwareAndNetsWithWhatMayBeDoneWithThem) {
  // Another application runs "Bench" on hardware 2 and keeps a second net "Spare" there.
  using namespace kelo::drox;
  TNetSpec bench;
  bench.name = "Bench";
  bench.hardware = 2;
  THandle net = 0, client = 0, spare_net = 0;
  ASSERT_EQ(FDroxd.S().RegisterNet(bench, &net), drOk);
  TNetSpec spare = bench;
  spare.name = "Spare";
  spare.btr = 0x0014;
  ASSERT_EQ(FDroxd.S().RegisterNet(spare, &spare_net), drOk);
  ASSERT_EQ(FDroxd.S().RegisterClient("Other", &client), drOk);
  ASSERT_EQ(FDroxd.S().Connect(client, "Bench", &net), drOk);

  auto f = Start();
  ToCanPage(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageCAN));
  QTreeWidget* tree = f->CANFrame()->Tree();
  ASSERT_GE(tree->topLevelItemCount(), 2);
  EXPECT_EQ(tree->currentItem(), tree->topLevelItem(0));  // the first hardware
  EXPECT_TRUE(Enabled(*f, "NextButton"));
  EXPECT_FALSE(f->CANFrame()->findChild<QWidget*>("pnlWarning")->isVisible());

  // Hardware 2 is in use: its bit rate is shown and fixed, the page may still be left.
  ASSERT_TRUE(SelectTree(*f, tree->topLevelItem(1)->text(0)));
  EXPECT_EQ(f->CANFrame()->SelectionCode(), kelo::connection::scHardwareInUse);
  EXPECT_EQ(f->CANFrame()->HintText(),
            "This hardware is already in use by another application. The bit rate cannot be changed.");
  EXPECT_FALSE(f->CANFrame()->BitrateFrame()->Selectable());
  EXPECT_TRUE(Enabled(*f, "NextButton"));
  // Its other net cannot be used while "Bench" runs.
  ASSERT_TRUE(SelectTree(*f, "Spare"));
  EXPECT_EQ(f->CANFrame()->HintText(), "The hardware is already in use by another net!");
  EXPECT_FALSE(Enabled(*f, "NextButton"));
  // The running net itself can be joined.
  ASSERT_TRUE(SelectTree(*f, "Bench"));
  EXPECT_TRUE(f->CANFrame()->HintText().isEmpty());
  EXPECT_TRUE(Enabled(*f, "NextButton"));
  Next(*f);
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageHardware));
  EXPECT_TRUE(f->Connection().IsConnected());
  EXPECT_EQ(f->Connection().m_netName, "Bench");
  // Back to the CAN page closes the connection.
  QTest::mouseClick(Button(*f, "BackButton"), Qt::LeftButton);
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageCAN));
  EXPECT_FALSE(f->Connection().IsConnected());
}

TEST_F(BusPages, DetectionWithoutAnswersKeepsNextDisabled) {
  auto f = Start();
  ToCanPage(*f);
  Next(*f);  // connect to hardware 1 with the default bit rate
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageHardware));
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageDetect));
  ASSERT_TRUE(WaitForDetection(*f));
  EXPECT_EQ(f->DetectFrame()->ModuleList()->topLevelItemCount(), 0);
  EXPECT_FALSE(Enabled(*f, "NextButton"));
  EXPECT_TRUE(Enabled(*f, "BackButton"));
  EXPECT_TRUE(Enabled(*f, "btnCancel"));
  EXPECT_TRUE(f->DetectFrame()->Output()->PlainText().contains("Module detection")) << f->DetectFrame()->Output()->PlainText().toStdString();
}

TEST_F(BusPages, CancelEndsARunningTransferAndTheWindowStays) {
  StartSim({"--hardware", "1", "--module", "1"}, 1);
  auto f = Start();
  ToCanPage(*f);
  Next(*f);
  Next(*f);
  ASSERT_TRUE(WaitForDetection(*f));
  ASSERT_EQ(f->DetectFrame()->ModuleList()->topLevelItemCount(), 1);
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTransmit));
  ASSERT_TRUE(WaitFor([&] { return f->TransmitFrame()->Progress()->value() > 0; }, 10000));
  EXPECT_FALSE(Enabled(*f, "NextButton"));
  EXPECT_FALSE(Enabled(*f, "BackButton"));
  QElapsedTimer t;
  t.start();
  TModalAnswer no_close_question(QMessageBox::No, 300);
  QTest::mouseClick(Button(*f, "btnCancel"), Qt::LeftButton);
  ASSERT_TRUE(WaitForTransfer(*f, 1000));
  EXPECT_LT(t.elapsed(), 1000);
  EXPECT_FALSE(no_close_question.Seen());
  EXPECT_TRUE(f->isVisible());
  EXPECT_TRUE(Enabled(*f, "BackButton"));
  EXPECT_TRUE(Enabled(*f, "NextButton"));
}

TEST_F(BusPages, DroxdGoneDuringDetectionEndsItAndReportsTheLostConnection) {
  StartSim({"--hardware", "1", "--module", "1", "--module", "2"}, 2);
  auto f = Start();
  ToCanPage(*f);
  Next(*f);
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageDetect));
  ::kill(FDroxd.Pid(), SIGKILL);
  TModalAnswer terminated(QMessageBox::Ok, 10000);
  ASSERT_TRUE(WaitForDetection(*f, 15000));
  EXPECT_TRUE(WaitFor([&] { return terminated.Seen(); }, 10000));
  EXPECT_TRUE(terminated.Text().contains("Connection Terminated")) << terminated.Text().toStdString();
  EXPECT_FALSE(f->Connection().IsConnected());
  EXPECT_FALSE(Enabled(*f, "NextButton"));
  EXPECT_TRUE(Enabled(*f, "BackButton"));
}

TEST_F(BusPages, TheWholeRoadToTwoModulesOfTheCan20Default) {
  StartSim({"--hardware", "1", "--module", "1", "--module", "2"}, 2);
  {
    // A first run: the agreement is shown and accepted.
    kelo::platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProgramRegistryKey, true));
    reg.DeleteValue("EULAAccepted");
  }
  auto f = Start();
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageEULA));
  QTest::mouseClick(f->findChild<QRadioButton*>("rbAccept"), Qt::LeftButton, {}, QPoint(6, 8));
  Next(*f);  // Welcome
  Next(*f);  // Open: the CAN 2.0 default
  Next(*f);  // Temperatures: a scale of 0.125 for sensor 1A
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
  ASSERT_TRUE(f->Objects().Values.SetValue(
      const_cast<kelo::model::TGridRowData&>(f->TemperaturesFrame()->Rows()[0]), kelo::model::ectScale, "0.125"));
  Next(*f);  // LED Settings
  Next(*f);  // Save, with both exports
  f->findChild<QRadioButton*>("rbSaveFile")->click();
  f->SaveFrame()->ChooseTarget(QString::fromStdString(FEnv.Dir() / "road.kalv"));
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageCAN)) << f->SaveFrame()->MessageText().toStdString();
  for (const char* ext : {".kalv", ".sym", ".dbc"}) EXPECT_TRUE(fs::exists(FEnv.Dir() / (std::string("road") + ext)));
  // Hardware 1 at 500 kbit/s, CAN 2.0.
  ASSERT_TRUE(SelectTree(*f, "DROX Virtual, Channel 1"));
  auto* canfd = f->CANFrame()->BitrateFrame()->findChild<QCheckBox*>("cbCanFD");
  if (canfd->isChecked()) canfd->click();
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageHardware));
  EXPECT_EQ(f->Connection().m_hardwareHandle, 1);
  // The module's bit rate: the project's 500 kbit/s, the same as the connection (no warning).
  EXPECT_EQ(f->HardwareFrame()->BitrateFrame()->findChild<QLineEdit*>("BTR0BTR1Edit")->text(), "001Ch");
  EXPECT_TRUE(f->HardwareFrame()->WarningText().isEmpty()) << f->HardwareFrame()->WarningText().toStdString();
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageDetect));
  ASSERT_TRUE(WaitForDetection(*f));
  QTreeWidget* list = f->DetectFrame()->ModuleList();
  ASSERT_EQ(list->topLevelItemCount(), 2) << f->DetectFrame()->Output()->PlainText().toStdString();
  // The modules answer in their own order; the first row is selected after a detection.
  QStringList ids{list->topLevelItem(0)->text(1), list->topLevelItem(1)->text(1)};
  ids.sort();
  EXPECT_EQ(ids, (QStringList{"1", "2"}));
  EXPECT_EQ(f->DetectFrame()->SelectedModuleID(), list->topLevelItem(0)->text(1).toInt());
  SelectModule(*f, 1);
  EXPECT_EQ(f->DetectFrame()->SelectedModuleID(), 1);
  EXPECT_TRUE(Enabled(*f, "NextButton"));
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTransmit));
  ASSERT_TRUE(WaitForTransfer(*f));
  const QString messages = f->TransmitFrame()->Output()->PlainText();
  EXPECT_TRUE(messages.contains("Transmission finished")) << messages.toStdString();
  EXPECT_TRUE(messages.contains("Response from module '0 OK")) << messages.toStdString();
  const std::string sent = f->Objects().Communication.ConfigurationData();
  EXPECT_EQ(TakenConfiguration(1), sent);
  EXPECT_NE(sent.find("sig_0=0.125;"), std::string::npos);  // the edited scale went to the module
  EXPECT_TRUE(messages.contains("Verified: the module holds this configuration")) << messages.toStdString();
  Next(*f);  // the module at work
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageLive));
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageFinish));

  // Finish -> Transmit: detection again on the open connection, then module 2.
  QTest::mouseClick(f->findChild<QAbstractButton*>("RetransmitButton"), Qt::LeftButton);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageDetect));
  ASSERT_TRUE(WaitForDetection(*f));
  ASSERT_EQ(list->topLevelItemCount(), 2);
  SelectModule(*f, 2);
  EXPECT_EQ(f->DetectFrame()->SelectedModuleID(), 2);
  Next(*f);
  ASSERT_TRUE(WaitForTransfer(*f));
  EXPECT_TRUE(f->TransmitFrame()->Output()->PlainText().contains("Transmission finished"));
  EXPECT_EQ(TakenConfiguration(2), f->Objects().Communication.ConfigurationData());
}

TEST_F(BusPages, TheWholeRoadOfTheCanFdDefaultOverACanFdConnection) {
  // Two modules that run the CAN FD default (500 kbit/s / 2 Mbit/s) from their state folder.
  for (int id : {1, 2}) {
    kelo::model::TConfiguration config;
    config.ResetToDefault(kelo::model::TBoardTypes::Embedded());
    config.SetSelectedProtocol(kelo::platform::TCanProtocol::cpCanFD);
    config.Project().SetModuleID(id);
    std::string text;
    ASSERT_TRUE(config.Project().SaveAsConfigStream(text));
    const fs::path dir = fs::path(FState.Path()) / ("module-" + std::to_string(id));
    fs::create_directories(dir);
    char name[64];
    std::snprintf(name, sizeof name, "config-%08d-%d.ini", 1, id);
    ASSERT_TRUE(kelo::platform::WriteFileAtomic((dir / name).string(), text));
  }
  StartSim({"--hardware", "1", "--module", "1", "--module", "2"}, 2);
  ASSERT_TRUE(FSim.Output().find("2000") != std::string::npos) << FSim.Output();
  auto f = Start();
  Next(*f);  // Welcome -> Open
  f->OpenFrame()->ProtocolList()->setCurrentIndex(1);  // CAN FD
  ToCanPage(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageCAN));
  // The modules' net runs on hardware 1: it is joined with its bit rate.
  ASSERT_TRUE(SelectTree(*f, "DROX Virtual, Channel 1"));
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageHardware));
  EXPECT_TRUE(f->Connection().IsFD());
  EXPECT_TRUE(f->HardwareFrame()->WarningText().isEmpty()) << f->HardwareFrame()->WarningText().toStdString();
  Next(*f);
  ASSERT_TRUE(WaitForDetection(*f));
  ASSERT_EQ(f->DetectFrame()->ModuleList()->topLevelItemCount(), 2) << f->DetectFrame()->Output()->PlainText().toStdString();
  SelectModule(*f, 1);
  Next(*f);
  ASSERT_TRUE(WaitForTransfer(*f));
  const QString messages = f->TransmitFrame()->Output()->PlainText();
  EXPECT_TRUE(messages.contains("Transmission finished")) << messages.toStdString();
  EXPECT_TRUE(messages.contains("Response from module '0 OK")) << messages.toStdString();
  EXPECT_EQ(TakenConfiguration(1), f->Objects().Communication.ConfigurationData());
  EXPECT_NE(TakenConfiguration(1).find("canprotocol=1"), std::string::npos);
  Next(*f);
  QTest::mouseClick(f->findChild<QAbstractButton*>("RetransmitButton"), Qt::LeftButton);
  ASSERT_TRUE(WaitForDetection(*f));
  SelectModule(*f, 2);
  Next(*f);
  ASSERT_TRUE(WaitForTransfer(*f));
  EXPECT_TRUE(f->TransmitFrame()->Output()->PlainText().contains("Transmission finished"));
  EXPECT_EQ(TakenConfiguration(2), f->Objects().Communication.ConfigurationData());
}

// The progress bar ends full when the configuration reached the module (beside the verdict on what
// the module holds), and empty when it never did (the module went away after its detection).
TEST_F(BusPages, TheProgressEndsFullOnlyWhenTheConfigurationReachedTheModule) {
  StartSim({"--hardware", "1", "--module", "1"}, 1);
  struct TCase {
    const char* what;
    bool module_stays;
    int progress;
  } cases[] = {{"verified", true, 100}, {"the module went away", false, 0}};
  auto f = Start();
  ToCanPage(*f);
  ASSERT_TRUE(SelectTree(*f, "DROX Virtual, Channel 1"));
  Next(*f);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    f->Wizard()->SetActivePage(f->Page(TMainForm::PageDetect));
    ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageDetect));
    ASSERT_TRUE(WaitForDetection(*f));
    ASSERT_EQ(f->DetectFrame()->ModuleList()->topLevelItemCount(), 1) << f->DetectFrame()->Output()->PlainText().toStdString();
    if (!c.module_stays) FSim.Stop();
    Next(*f);
    ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTransmit));
    ASSERT_TRUE(WaitForTransfer(*f, 60000));
    EXPECT_EQ(f->TransmitFrame()->Verified(), c.module_stays) << f->TransmitFrame()->VerdictText().toStdString();
    EXPECT_EQ(f->TransmitFrame()->Progress()->value(), c.progress) << f->TransmitFrame()->VerdictText().toStdString();
  }
}

TEST_F(BusPages, AModuleOfAnotherBoardTypeIsListedButCannotBeChosen) {
  StartSim({"--hardware", "1", "--module", "3", "--board-type", "17"}, 1);
  auto f = Start();
  ToCanPage(*f);
  Next(*f);
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageDetect));
  ASSERT_TRUE(WaitForDetection(*f));
  ASSERT_EQ(f->DetectFrame()->ModuleList()->topLevelItemCount(), 1) << f->DetectFrame()->Output()->PlainText().toStdString();
  SelectModule(*f, 3);
  EXPECT_FALSE(f->DetectFrame()->SelectedModuleValid());
  EXPECT_EQ(f->DetectFrame()->HintText(), "The selected module type is not supported by this configuration software");
  EXPECT_FALSE(Enabled(*f, "NextButton"));
  // Nothing selected: the information hint.
  f->DetectFrame()->ModuleList()->clearSelection();
  EXPECT_EQ(f->DetectFrame()->HintText(), "Please select a supported module from the list above to continue");
}
