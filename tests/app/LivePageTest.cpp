// The module at work: the read-back after a transfer on the Transmit page (judged as the command
// line judges it), and the Module at Work page against a private droxd and a simulated module whose
// temperatures follow a profile: the plot gets points, an LED changes its mode when the temperature
// crosses a range limit, Not Available channels are marked, the bus lost keeps what was recorded,
// and the recorded values are saved whole or not at all. The bounded lines and the LED rule first,
// on their own.
#include <gtest/gtest.h>

#include <QLabel>
#include <QAbstractAxis>
#include <QAction>
#include <QChart>
#include <QLineSeries>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>

#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "DroxTestDaemon.h"
#include "Files.h"
#include "Page.CAN.h"
#include "Page.Detect.h"
#include "Page.Live.h"
#include "Page.Open.h"
#include "Widget.Output.h"
#include "Page.Temperatures.h"
#include "Page.Transmit.h"
#include "GuiTest.h"
#include "KeloWizardCtrl.h"
#include "Main.h"
#include "Program.h"
#include "Registry.h"
#include "SimProcess.h"
#include "WizardOnBusFixture.h"
#include "Value.Data.Helper.h"
// After every Qt header: the decoder's records have a field named `signals`.
#undef signals
#include "Live.Recorder.h"
#include "Monitor.Check.h"
#include "Monitor.Live.h"

using namespace kelo::app;
using namespace kelo::controls;
using kelo::monitor::LedMode;
using kelo::monitor::TLedMode;
using kelo::testing::TModalAnswer;
using kelo::testing::TSimProcess;
using kelo::testing::WaitFor;
namespace fs = std::filesystem;

namespace {

// ---- The lines, the samples and the LED rule --------------------------------------------------

TEST(LiveLines, TenMinutesOfA10msPeriodStayWithinTheirPointsAndKeepTheNewest) {
  const int64_t span = 600'000'000;
  kelo::monitor::TSeries line(span, 1200);
  for (int64_t t = 0; t <= 2 * span; t += 10'000) line.Add(t, double(t) / 1e6);
  ASSERT_LE(line.Points().size(), 1201u);
  EXPECT_EQ(line.Points().back().time_us, 2 * span);
  EXPECT_GE(line.Points().front().time_us, span);  // older than the span: gone
  // A slot holds the mean of its samples.
  kelo::monitor::TSeries small(1'000'000, 2);
  small.Add(0, 1), small.Add(100, 3), small.Add(600'000, 10);
  ASSERT_EQ(small.Points().size(), 2u);
  EXPECT_DOUBLE_EQ(small.Points()[0].value, 2);
  // Not Available and samples from the past are not taken.
  const uint64_t rev = small.Revision();
  small.Add(700'000, NAN), small.Add(10, 5);
  EXPECT_EQ(small.Revision(), rev);
}

TEST(LiveLeds, TheStepCurveGivesTheModeOfTheRangeWithItsLowerBound) {
  // The default LED curve: below 5 Off, from 5 On, from 75 Slow Blinking, from 150 Single Flash,
  // the error range 7.
  const std::vector<std::pair<double, double>> curve = {{-20, 3}, {-20, 0}, {5, 0},   {5, 1}, {75, 1},
                                                        {75, 2},  {150, 2}, {150, 4}, {100000, 7}};
  struct TCase {
    std::optional<double> input;
    double factor, offset;
    TLedMode mode;
  } cases[] = {
      {-40, 1, 0, kelo::monitor::lmFast},  {-20, 1, 0, kelo::monitor::lmOff},   {4.99, 1, 0, kelo::monitor::lmOff},
      {5, 1, 0, kelo::monitor::lmOn},      {74.9, 1, 0, kelo::monitor::lmOn},   {75, 1, 0, kelo::monitor::lmSlow},
      {150, 1, 0, kelo::monitor::lmSingle}, {std::nullopt, 1, 0, kelo::monitor::lmError},
      {NAN, 1, 0, kelo::monitor::lmError}, {75, 1, 8, kelo::monitor::lmSlow},  // low three bits
      {75, 1.5, 0, kelo::monitor::lmFast},                                      // 3 truncated
      {75, 1e300, 1e300, kelo::monitor::lmError},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input ? std::to_string(*c.input) : "n/a");
    EXPECT_EQ(LedMode(curve, c.input, c.factor, c.offset), c.mode);
  }
  EXPECT_EQ(LedMode({}, 20.0), kelo::monitor::lmOff);
  EXPECT_FALSE(kelo::monitor::LedLit(kelo::monitor::lmOff, 0));
  EXPECT_TRUE(kelo::monitor::LedLit(kelo::monitor::lmOn, 700));
  EXPECT_NE(kelo::monitor::LedLit(kelo::monitor::lmSlow, 100), kelo::monitor::LedLit(kelo::monitor::lmSlow, 600));
}

// ---- Through the main window, on a private bus -------------------------------------------------

class LivePage : public kelo::testing::TWizardOnBusTest {
 protected:
  // Module 1 on hardware 1.
  void StartSim(std::vector<std::string> args) {
    args.insert(args.begin(), {"--hardware", "1", "--module", "1"});
    TWizardOnBusTest::StartSim(std::move(args), 1);
  }
  // From the Welcome page to the end of the transfer to module 1 on hardware 1 at 500 kbit/s, with
  // sensor 1A's scale changed (so that the configuration differs from the default).
  static void Transmit(TMainForm& f) {
    while (f.Wizard()->ActivePage() != f.Page(TMainForm::PageTemp)) {
      Next(f);
      if (HasFatalFailure()) return;
    }
    ASSERT_TRUE(f.Objects().Values.SetValue(
        const_cast<kelo::model::TGridRowData&>(f.TemperaturesFrame()->Rows()[0]), kelo::model::ectScale, "0.125"));
    while (f.Wizard()->ActivePage() != f.Page(TMainForm::PageCAN)) {
      Next(f);
      if (HasFatalFailure()) return;
    }
    QTreeWidget* tree = f.CANFrame()->Tree();
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->text(0).startsWith("DROX Virtual, Channel 1")) tree->setCurrentItem(*it);
    Next(f);  // Hardware Bit Rate
    Next(f);  // Module Detection
    ASSERT_EQ(f.Wizard()->ActivePage(), f.Page(TMainForm::PageDetect));
    ASSERT_TRUE(WaitFor([&] { return !f.Objects().Communication.Running(); }, 20000));
    ASSERT_EQ(f.DetectFrame()->ModuleList()->topLevelItemCount(), 1) << f.DetectFrame()->Output()->PlainText().toStdString();
    Next(f);
    ASSERT_EQ(f.Wizard()->ActivePage(), f.Page(TMainForm::PageTransmit));
    ASSERT_TRUE(WaitFor([&] { return !f.TransmitFrame()->Running(); }, 40000));
  }
  // From the Finish page, Transmit again to module 1, and on to the module at work.
  static void TransmitAgain(TMainForm& f) {
    ASSERT_EQ(f.Wizard()->ActivePage(), f.Page(TMainForm::PageFinish));
    QTest::mouseClick(f.findChild<QAbstractButton*>("RetransmitButton"), Qt::LeftButton);
    ASSERT_EQ(f.Wizard()->ActivePage(), f.Page(TMainForm::PageDetect));
    ASSERT_TRUE(WaitFor([&] { return !f.Objects().Communication.Running(); }, 20000));
    ASSERT_EQ(f.DetectFrame()->ModuleList()->topLevelItemCount(), 1) << f.DetectFrame()->Output()->PlainText().toStdString();
    Next(f);
    ASSERT_EQ(f.Wizard()->ActivePage(), f.Page(TMainForm::PageTransmit));
    ASSERT_TRUE(WaitFor([&] { return !f.TransmitFrame()->Running(); }, 40000));
    ASSERT_TRUE(f.TransmitFrame()->Verified()) << f.TransmitFrame()->Output()->PlainText().toStdString();
    Next(f);
    ASSERT_EQ(f.Wizard()->ActivePage(), f.Page(TMainForm::PageLive));
  }
  static QString AxisTitle(TLivePage* live, Qt::Orientation orientation) {
    const auto axes = live->Chart()->axes(orientation);
    return axes.isEmpty() ? QString() : axes.first()->titleText();
  }
  // The texts of one column of the messages, as the page shows them now.
  static QStringList Column(TLivePage* live, int column) {
    QStringList texts;
    for (int r = 0; r < live->Messages()->rowCount(); ++r)
      texts << (live->Messages()->item(r, column) ? live->Messages()->item(r, column)->text() : QString());
    return texts;
  }
  int SimControl(const std::string& request) const {
    const std::string command = std::string(KELO_BIN_DIR) + "/kalvo-module-sim control --runtime-dir '" + FDroxd.Dir() +
                                "' --hardware 1 " + request + " >/dev/null";
    return std::system(command.c_str());
  }

};

TEST_F(LivePage, ARampingModuleIsPlottedItsLedChangesModeAndTheRecordIsSavedWhole) {
  StartSim({"--temperature", "1:1A=60", "--profile", "1:2A=broken"});
  auto f = Start();
  Transmit(*f);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(f->TransmitFrame()->Verified()) << f->TransmitFrame()->Output()->PlainText().toStdString();
  EXPECT_EQ(f->TransmitFrame()->VerdictText(), "Verified: the module holds this configuration");
  EXPECT_TRUE(f->findChild<QLabel*>("lblVerification")->isVisible());

  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageLive));
  TLivePage* live = f->LiveFrame();
  ASSERT_TRUE(live->Watching());
  EXPECT_FALSE(f->findChild<QPushButton*>("BackButton")->isVisible());
  // 60 °C: sensor 1A's LED is on (5 to 75 °C).
  ASSERT_TRUE(WaitFor([&] { live->Refresh(); return live->Lamp(0)->Known(); }, 10000)) << live->StateText().toStdString();
  EXPECT_EQ(live->Lamp(0)->Mode(), kelo::monitor::lmOn);
  QLineSeries* line = live->Line("1A");
  ASSERT_NE(line, nullptr);
  EXPECT_GT(line->count(), 0);
  EXPECT_TRUE(live->StateText().startsWith("Receiving from")) << live->StateText().toStdString();

  // The ramp crosses 75 °C: Slow Blinking.
  ASSERT_EQ(SimControl("set 1:1A=ramp:60:100:4s"), 0);
  ASSERT_TRUE(WaitFor([&] { live->Refresh(); return live->Lamp(0)->Mode() == kelo::monitor::lmSlow; }, 15000))
      << "mode " << live->Lamp(0)->Mode();
  const auto& channels = live->Recorder()->Channels();
  const auto oneA = std::find_if(channels.begin(), channels.end(), [](const TLiveChannel& c) { return c.name == "1A"; });
  ASSERT_NE(oneA, channels.end());
  ASSERT_TRUE(oneA->last.has_value());
  EXPECT_GE(*oneA->last, 75.0);
  EXPECT_GT(line->count(), 1);
  // The broken sensor's channel is marked, its LED in the error range.
  QTableWidget* table = live->ChannelTable();
  bool marked = false;
  for (int r = 0; r < table->rowCount(); ++r)
    if (table->item(r, 0)->text() == "2A") marked = table->item(r, 1)->text() == "Not Available";
  EXPECT_TRUE(marked);
  EXPECT_EQ(live->Lamp(2)->Mode(), kelo::monitor::lmError);
  // Each message's measured period beside its configured one (300 ms).
  QTableWidget* messages = live->Messages();
  ASSERT_GT(messages->rowCount(), 0);
  EXPECT_EQ(messages->item(0, 1)->text(), "300");
  EXPECT_NEAR(messages->item(0, 2)->text().toDouble(), 300.0, 30.0);

  // Paused: the view stands still while the values are still recorded.
  live->SetPaused(true);
  const int shown = line->count();
  const size_t recorded = live->Recorder()->Rows();
  QTest::qWait(1500);
  EXPECT_EQ(line->count(), shown);
  live->Refresh();
  EXPECT_GT(live->Recorder()->Rows(), recorded);
  live->SetPaused(false);

  // The verdict of kalvo check's rules per message: the broken sensor's message fails
  // "not-available", the others hold.
  live->Refresh();
  bool holds = false, broken = false;
  for (int r = 0; r < messages->rowCount(); ++r) {
    const QString verdict = messages->item(r, 6) ? messages->item(r, 6)->text() : QString();
    holds = holds || verdict == "holds";
    broken = broken || (verdict == "not-available: temp2A" &&
                        messages->item(r, 6)->toolTip().startsWith("not-available: temp2A "));
  }
  EXPECT_TRUE(holds);
  EXPECT_TRUE(broken);
  EXPECT_FALSE(live->Verdict().Passed());

  // Saved whole, or not at all: the CSV, and beside it the check's report as JSON and JUnit.
  const fs::path csv = fs::path(FEnv.Dir() / "live.csv");
  QString error;
  ASSERT_TRUE(live->SaveCsv(QString::fromStdString(csv), &error)) << error.toStdString();
  const std::string report = kelo::platform::ReadWholeFile((FEnv.Dir() / "live.check.json")).value_or("");
  EXPECT_NE(report.find("\"schema_version\":4"), std::string::npos) << report;
  EXPECT_NE(report.find("\"rule\":\"not-available\""), std::string::npos) << report;
  const std::string junit = kelo::platform::ReadWholeFile((FEnv.Dir() / "live.junit.xml")).value_or("");
  EXPECT_NE(junit.find("<testsuites name=\"kalvo check\""), std::string::npos) << junit;
  EXPECT_NE(junit.find("tempCh12.not-available"), std::string::npos) << junit;
  const std::string text = kelo::platform::ReadWholeFile(csv.string()).value_or("");
  // The one CSV form of the suite, as kalvo monitor --csv writes it: a column per signal, a row per
  // frame, "Not Available" an empty cell (sensor 3 is broken here).
  EXPECT_EQ(text.rfind("time_s,id,message,tempCh12.temp1A [\xC2\xB0" "C],", 0), 0u) << text.substr(0, 300);
  EXPECT_NE(text.find(",0x100,tempCh12,"), std::string::npos);
  EXPECT_NE(text.find(",0x101,tempCh34,,"), std::string::npos) << text.substr(0, 600);
  const fs::path nowhere = fs::path(FEnv.Dir() / "no-such-folder/live.csv");
  EXPECT_FALSE(live->SaveCsv(QString::fromStdString(nowhere), &error));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(fs::exists(nowhere));

  // The module goes silent, then the driver goes away: said so, and the record stays.
  FSim.Stop();
  ASSERT_TRUE(WaitFor([&] { live->Refresh(); return live->StateText().startsWith("The module is silent"); }, 10000))
      << live->StateText().toStdString();
  const int points = line->count();
  // The connection's own check (once a second) tells of the driver's end in a dialog; when it
  // comes first depends on the machine's load, so it is answered whenever it comes.
  TModalAnswer gone(QMessageBox::Ok, 30000);
  ::kill(FDroxd.Pid(), SIGKILL);
  ASSERT_TRUE(WaitFor([&] { live->Refresh(); return !live->StateText().startsWith("The module is silent"); }, 10000));
  EXPECT_TRUE(live->StateText().startsWith("The CAN driver went away") || live->StateText().startsWith("The connection was lost"))
      << live->StateText().toStdString();
  EXPECT_EQ(line->count(), points);
  EXPECT_TRUE(f->findChild<QPushButton*>("btnSaveCsv")->isEnabled());
  Next(*f);
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageFinish));
  if (gone.Seen()) {
    EXPECT_TRUE(gone.Informative().contains("went away") || gone.Text().contains("went away"))
        << gone.Text().toStdString() << " " << gone.Informative().toStdString();
  }
}

TEST_F(LivePage, AModuleThatTookAnotherConfigurationAfterOursIsNotVerified) {
  StartSim({});
  auto f = Start();
  // While the wizard waits for the module's restart, another program sends the plain default.
  bool sent = false;
  auto events = f->Objects().Communication.Subscribe(
      [&](const kelo::communication::TCommunicationEventArgs& a) {
        if (sent || a.EventType != kelo::communication::etStep || a.Value != kelo::communication::jsResetWait) return;
        sent = true;
        QTest::qSleep(500);  // the module restarts (300 ms)
        const std::string command = std::string(KELO_BIN_DIR) + "/kalvo transmit --quiet --module 1 --hardware 1 --reset-time 400 > '" +
                                    (FEnv.Dir() / "kalvo.out") + "' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0) << kelo::platform::ReadWholeFile((FEnv.Dir() / "kalvo.out")).value_or("");
      });
  Transmit(*f);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(sent);
  EXPECT_FALSE(f->TransmitFrame()->Verified());
  const QString verdict = f->TransmitFrame()->VerdictText();
  EXPECT_FALSE(verdict.startsWith("Verified")) << verdict.toStdString();
  EXPECT_TRUE(verdict.contains("took another configuration than this one")) << verdict.toStdString();
  EXPECT_TRUE(f->TransmitFrame()->Output()->PlainText().contains(verdict));
  EXPECT_TRUE(f->findChild<QPushButton*>("NextButton")->isEnabled());
}

// A file in Fahrenheit is watched in Fahrenheit from the first visit on: the plot's axis, the
// channels' values.
TEST_F(LivePage, AFahrenheitFileIsWatchedInFahrenheitOnTheFirstVisit) {
  kelo::model::TConfiguration config;
  config.ResetToDefault(kelo::model::TBoardTypes::Embedded());
  config.SetMeasureUnit(kelo::model::TMeasureUnitType::mutFahrenheit);
  const std::string file = FEnv.Dir() / "fahrenheit.kalv";
  ASSERT_TRUE(config.SaveToFile(file, false));
  StartSim({});
  auto f = Start();
  Next(*f);  // Open
  QTest::mouseClick(f->findChild<QRadioButton*>("rbOpenFile"), Qt::LeftButton, {}, QPoint(6, 8));
  ASSERT_TRUE(f->OpenFrame()->OpenChosenFile(QString::fromStdString(file)));
  Transmit(*f);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(f->TransmitFrame()->Verified()) << f->TransmitFrame()->Output()->PlainText().toStdString();
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageLive));
  TLivePage* live = f->LiveFrame();
  EXPECT_EQ(AxisTitle(live, Qt::Vertical).toStdString(), "Temperature (°F)");
  EXPECT_EQ(AxisTitle(live, Qt::Horizontal).toStdString(), "Time (s)");
  ASSERT_TRUE(WaitFor([&] { live->Refresh(); return live->Lamp(0)->Known(); }, 10000)) << live->StateText().toStdString();
  QTableWidget* channels = live->ChannelTable();
  ASSERT_GT(channels->rowCount(), 0);
  EXPECT_TRUE(channels->item(0, 1)->text().endsWith(" °F")) << channels->item(0, 1)->text().toStdString();
  // In German the unit stays.
  f->findChild<QAction*>("ActionLanguageGerman")->trigger();
  EXPECT_EQ(AxisTitle(live, Qt::Vertical).toStdString(), "Temperatur (°F)");
  f->findChild<QAction*>("ActionLanguageEnglish")->trigger();
}

// Leaving the module at work paused and coming back (Finish, Transmit, Module at Work) starts a
// fresh view that runs: not paused, the frames counted as they come, and no message judged missing
// before the check had time to see it.
TEST_F(LivePage, ComingBackToTheModuleAtWorkStartsAFreshRunningView) {
  StartSim({});
  auto f = Start();
  Transmit(*f);
  if (HasFatalFailure()) return;
  Next(*f);
  TLivePage* live = f->LiveFrame();
  auto* pause = f->findChild<QPushButton*>("btnPause");
  ASSERT_TRUE(WaitFor([&] { return Column(live, 4).value(0).toInt() > 0; }, 10000)) << live->StateText().toStdString();
  QTest::mouseClick(pause, Qt::LeftButton);
  ASSERT_TRUE(live->Paused());
  EXPECT_EQ(pause->text().toStdString(), "Continue");
  Next(*f);  // Finish
  TransmitAgain(*f);
  if (HasFatalFailure()) return;

  EXPECT_FALSE(live->Paused());
  EXPECT_FALSE(pause->isChecked());
  EXPECT_EQ(pause->text().toStdString(), "Pause");
  EXPECT_FALSE(live->StateText().contains("Paused")) << live->StateText().toStdString();
  for (const QString& verdict : Column(live, 6)) EXPECT_FALSE(verdict.startsWith("presence")) << verdict.toStdString();
  // The page's own timer counts the frames (nothing here reads them for it).
  ASSERT_TRUE(WaitFor([&] {
    const QStringList counts = Column(live, 4);
    return std::all_of(counts.begin(), counts.end(), [](const QString& c) { return c.toInt() > 0; });
  }, 10000)) << Column(live, 4).join(", ").toStdString() << " / " << live->StateText().toStdString();
  EXPECT_TRUE(live->StateText().startsWith("Receiving from")) << live->StateText().toStdString();
  ASSERT_TRUE(WaitFor([&] { return Column(live, 6).count("holds") == 3; }, 10000)) << Column(live, 6).join(", ").toStdString();
}

}  // namespace
