// The wizard program through its real main window, as a user meets it: the agreement, the
// Welcome and Finish pages, the flow rules, the close confirmation, the language switch and the
// settings kept between runs.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>
#include <filesystem>
#include <memory>

#include "Config.Classes.h"
#include "Files.Classes.h"
#include "GuiTest.h"
#include "Kelo.Language.Helper.h"
#include "KeloWizardCtrl.h"
#include "Main.h"
#include "Program.h"
#include "Registry.h"

using namespace kelo::app;
using namespace kelo::controls;
using kelo::testing::TModalAnswer;
using kelo::testing::WaitFor;

namespace {

// Fixture for driving the real main window. Each test runs InitializeProgram first and then opens
// one or more windows with Start. A test that needs to see what a run kept builds a second window
// after the first is gone, because the comment on Start says a window reads the stored settings
// when it is made.
class MainForm : public ::testing::Test {
 protected:
  void SetUp() override { InitializeProgram(*qApp); }

  // Starts the program as a user would (a fresh window reading the stored settings).
  std::unique_ptr<TMainForm> Start() {
    TMainFormOptions o;
    // Without this, a window could show an integrity dialog at first show. The two integrity tests
    // build their own TMainForm with a ProgramPath instead of using Start.
    o.CheckIntegrity = false;  // checked by its own tests
    auto f = std::make_unique<TMainForm>(o);
    f->show();
    // EXPECT rather than ASSERT, so the form is still returned, and the test goes on, even if
    // exposure times out.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    return f;
  }
  // findChild gives nullptr when no child has that object name; Click asserts against that, direct
  // uses of the result do not.
  static QPushButton* Button(TMainForm& f, const char* name) { return f.findChild<QPushButton*>(name); }
  // Acts like a user: a hidden or disabled button is a test failure, not a silent no-op. Because
  // ASSERT sits in a void helper, a failure returns from Click only and the calling test
  // continues.
  static void Click(QAbstractButton* b) {
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(b->isVisible() && b->isEnabled()) << b->objectName().toStdString();
    // Check boxes and radio buttons take clicks on their indicator and text only.
    const bool indicator = qobject_cast<QRadioButton*>(b) || b->inherits("QCheckBox");
    // For a radio button 20 px tall the click lands at (6, 10), on the indicator; other buttons
    // get QPoint(), which QTest treats as the widget's centre.
    QTest::mouseClick(b, Qt::LeftButton, {}, indicator ? QPoint(6, b->height() / 2) : QPoint());
  }
  // Only valid while the agreement page is showing; once acceptance is stored, later windows open
  // on Welcome and rbAccept is not visible, so Click would fail.
  static void AcceptAgreement(TMainForm& f) {
    Click(f.findChild<QRadioButton*>("rbAccept"));
    Click(Button(f, "NextButton"));
  }
  // nullopt when the program's key cannot be opened, otherwise whatever ReadInteger yields;
  // EXPECT_FALSE on the result therefore means nothing is stored under that name.
  static std::optional<int32_t> StoredInteger(const char* name) {
    kelo::platform::TRegistry reg;
    if (!reg.OpenKeyReadOnly(kProgramRegistryKey)) return std::nullopt;
    return reg.ReadInteger(name);
  }

  // Lives as long as the test; env.Dir() is the folder the tests create their files under.
  kelo::testing::TGuiEnvironment env;
};

}  // namespace

// The inner block destroys the first window before the second Start, so the second run sees what
// the first stored.
TEST_F(MainForm, FirstRunShowsTheAgreementUntilItIsAcceptedThenNeverAgain) {
  {
    auto f = Start();
    EXPECT_EQ(f->windowTitle(), "Kalvo Configuration v1.0.0.0");
    EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageEULA));
    EXPECT_TRUE(f->findChild<QRadioButton*>("rbDecline")->isChecked());
    EXPECT_FALSE(Button(*f, "NextButton")->isEnabled());
    EXPECT_FALSE(Button(*f, "BackButton")->isVisible());
    EXPECT_TRUE(Button(*f, "btnCancel")->isEnabled());
    Click(f->findChild<QRadioButton*>("rbAccept"));
    EXPECT_TRUE(Button(*f, "NextButton")->isEnabled());
    Click(f->findChild<QRadioButton*>("rbDecline"));
    EXPECT_FALSE(Button(*f, "NextButton")->isEnabled());
    EXPECT_FALSE(StoredInteger("EULAAccepted"));
    AcceptAgreement(*f);
    EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageWelcome));
    EXPECT_EQ(StoredInteger("EULAAccepted"), 1);
    // Welcome offers Next and Cancel; Back is there but disabled.
    EXPECT_TRUE(Button(*f, "BackButton")->isVisible());
    EXPECT_FALSE(Button(*f, "BackButton")->isEnabled());
    // The agreement page cannot be reached any more.
    f->Wizard()->SetActivePage(f->Page(TMainForm::PageEULA));
    EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageWelcome));
  }
  auto f = Start();  // the second run
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageWelcome));
  EXPECT_EQ(f->Wizard()->TitleWidget() != nullptr, true);
  EXPECT_EQ(f->Page(TMainForm::PageWelcome)->Title(), "Welcome");
}

// The agreement page is numbered 0 and is the only row left out of the step list.
TEST_F(MainForm, PagesCarryTheirCaptionsTitlesAndButtonSets) {
  auto f = Start();
  AcceptAgreement(*f);
  struct Row {
    int page;
    const char* caption;
    const char* title;
    bool in_steps;
  } rows[] = {
      {TMainForm::PageWelcome, "1. Welcome", "Welcome", true},
      {TMainForm::PageOpen, "2. Open", "Open", true},
      {TMainForm::PageTemp, "3. Temperatures", "Temperatures", true},
      {TMainForm::PageLED, "4. LED Settings", "LED Settings", true},
      {TMainForm::PageSave, "5. Save", "Save", true},
      {TMainForm::PageCAN, "6. CAN Connection", "CAN Connection", true},
      {TMainForm::PageHardware, "7. Hardware Bit Rate", "Hardware Bit Rate", true},
      {TMainForm::PageDetect, "8. Module Detection", "Module Detection", true},
      {TMainForm::PageTransmit, "9. Transmit Configuration", "Transmit Configuration", true},
      {TMainForm::PageLive, "10. Module at Work", "Module at Work", true},
      {TMainForm::PageFinish, "11. Configuration complete", "Configuration complete", true},
      {TMainForm::PageEULA, "0. End User License Agreement", "End User License Agreement", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(f->Page(r.page)->Caption(), r.caption);
    EXPECT_EQ(f->Page(r.page)->Title(), r.title);
    EXPECT_EQ(f->Page(r.page)->VisibleInSteps(), r.in_steps) << r.caption;
  }
  EXPECT_EQ(f->Page(TMainForm::PageOpen)->SubTitle(),
            "Open a Kalvo configuration file or create a new configuration.");
  EXPECT_EQ(Button(*f, "NextButton")->text(), "&Next >");
  EXPECT_EQ(Button(*f, "BackButton")->text(), "< &Back");
  EXPECT_EQ(Button(*f, "FinishButton")->text(), "&Exit");
  // The Finish page shows no navigation buttons but its four large buttons.
  f->Wizard()->SetActivePage(f->Page(TMainForm::PageFinish));
  for (const char* name : {"StartButton", "BackButton", "NextButton", "FinishButton", "btnCancel", "HelpButton"})
    EXPECT_FALSE(Button(*f, name)->isVisible()) << name;
  for (const char* name : {"ReeditButton", "RetransmitButton", "RestartButton", "CloseButton"})
    EXPECT_TRUE(f->findChild<QAbstractButton*>(name)->isVisible()) << name;
  EXPECT_EQ(f->findChild<QAbstractButton*>("ReeditButton")->text(), "Edit");
}

// Each Finish button is tried from Finish, and the test returns there before the next one.
TEST_F(MainForm, FinishPageButtonsLeadBackIntoTheWizard) {
  auto f = Start();
  AcceptAgreement(*f);
  auto* finish = f->Page(TMainForm::PageFinish);
  f->Wizard()->SetActivePage(finish);
  Click(f->findChild<QAbstractButton*>("RetransmitButton"));
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageDetect));
  f->Wizard()->SetActivePage(finish);
  // Transmit from Finish is redirected to Module Detection.
  f->Wizard()->SetActivePage(f->Page(TMainForm::PageTransmit));
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageDetect));
  f->Wizard()->SetActivePage(finish);
  Click(f->findChild<QAbstractButton*>("ReeditButton"));
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
  f->Wizard()->SetActivePage(finish);
  Click(f->findChild<QAbstractButton*>("RestartButton"));
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageOpen));
  f->Wizard()->SetActivePage(finish);
  // Ready to answer No to any message box; the second argument, in ms, bounds how long it waits
  // for one. Seen staying false proves Close asked nothing.
  TModalAnswer no_question(QMessageBox::No, 300);
  Click(f->findChild<QAbstractButton*>("CloseButton"));
  EXPECT_TRUE(WaitFor([&] { return !f->isVisible(); }));
  // Gives a late box time to appear before Seen is checked.
  QTest::qWait(50);
  EXPECT_FALSE(no_question.Seen());
}

TEST_F(MainForm, ClosingAsksOnlyInTheMiddleOfTheWizard) {
  // Each pass opens a new window. On the first pass the agreement is still unaccepted, so the
  // window closes while on it. The second pass accepts it to reach Welcome. The third finds it
  // already stored and goes straight to Finish.
  for (int page : {TMainForm::PageEULA, TMainForm::PageWelcome, TMainForm::PageFinish}) {
    auto f = Start();
    if (page != TMainForm::PageEULA && f->Wizard()->ActivePage() == f->Page(TMainForm::PageEULA)) AcceptAgreement(*f);
    f->Wizard()->SetActivePage(f->Page(page));
    TModalAnswer answer(QMessageBox::No, 300);
    // close() returning true with no box seen means these pages close without confirmation.
    EXPECT_TRUE(f->close()) << page;
    QTest::qWait(20);
    EXPECT_FALSE(answer.Seen()) << page;
  }
  // One Next from Welcome reaches Open, a page in the middle of the wizard where closing must ask.
  auto f = Start();  // the agreement was accepted above
  Click(Button(*f, "NextButton"));
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageOpen));
  {
    // Answering No to the cancel question keeps the window open; the box's title, text and
    // informative text are checked word for word.
    TModalAnswer answer(QMessageBox::No);
    Click(Button(*f, "btnCancel"));
    EXPECT_TRUE(answer.Seen());
    EXPECT_EQ(answer.Title(), "Kalvo Configuration");
    EXPECT_TRUE(answer.Text().contains("Cancel Configuration"));
    EXPECT_EQ(answer.Informative(), "Are you sure you want to cancel the configuration\nand close the program?");
    EXPECT_TRUE(f->isVisible());
  }
  // Yes lets the close go through: close() returns true and the window is hidden.
  TModalAnswer yes(QMessageBox::Yes);
  EXPECT_TRUE(f->close());
  EXPECT_TRUE(yes.Seen());
  EXPECT_FALSE(f->isVisible());
}

TEST_F(MainForm, BackFromTemperaturesAsksOnlyWhenTheProjectChanged) {
  auto f = Start();
  AcceptAgreement(*f);
  Click(Button(*f, "NextButton"));  // Open
  Click(Button(*f, "NextButton"));  // Temperatures
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
  {
    // The project is unmodified here, so Back leaves at once and no box is expected within 300 ms.
    TModalAnswer answer(QMessageBox::Cancel, 300);
    Click(Button(*f, "BackButton"));
    QTest::qWait(20);
    EXPECT_FALSE(answer.Seen());
    EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageOpen));
  }
  Click(Button(*f, "NextButton"));
  // Marks the project as changed; from here on Back must ask first.
  f->Objects().Files.SetModify(true);
  {
    // Cancel on the discard question keeps the wizard on Temperatures.
    TModalAnswer answer(QMessageBox::Cancel);
    Click(Button(*f, "BackButton"));
    EXPECT_TRUE(answer.Seen());
    EXPECT_TRUE(answer.Text().contains("All changes are discarded"));
    EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
  }
  // Ok discards the changes and goes back to Open.
  TModalAnswer ok(QMessageBox::Ok);
  Click(Button(*f, "BackButton"));
  EXPECT_TRUE(ok.Seen());
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageOpen));
}

// The stored language numbers are checked as well: German stores 7, English 9, Automatic 0.
TEST_F(MainForm, SwitchingTheLanguageChangesEveryTextOfTheVisiblePageAtOnce) {
  auto f = Start();
  AcceptAgreement(*f);
  auto* welcome = f->Page(TMainForm::PageWelcome);
  auto* version = f->findChild<QLabel*>("lblVersion");
  EXPECT_EQ(version->text(), "Version: 1.0.0.0");
  EXPECT_EQ(f->findChild<QGroupBox*>("gbSoftwareInfo")->title(), "Software Information");
  f->findChild<QAction*>("ActionLanguageGerman")->trigger();
  EXPECT_EQ(welcome->Title(), "Willkommen");
  EXPECT_EQ(welcome->Caption(), "1. Willkommen");
  EXPECT_EQ(f->Page(TMainForm::PageOpen)->Caption(), "2. Öffnen");
  EXPECT_EQ(f->findChild<QGroupBox*>("gbSoftwareInfo")->title(), "Software-Informationen");
  EXPECT_EQ(f->findChild<QLabel*>("lblRights")->text(), "Alle Rechte vorbehalten.");
  EXPECT_EQ(Button(*f, "NextButton")->text(), "&Weiter >");
  EXPECT_EQ(Button(*f, "btnCancel")->text(), "&Abbrechen");
  EXPECT_EQ(f->findChild<QAction*>("ActionCheckVersion")->text(), "Nach neuer Version suchen");
  EXPECT_EQ(f->findChild<QAbstractButton*>("CloseButton")->text(), "Beenden");
  EXPECT_FALSE(f->findChild<QAction*>("ActionLanguageAuto")->isChecked());
  // Choosing a language by hand clears Automatic.
  EXPECT_EQ(StoredInteger("Language"), 7);

  f->findChild<QAction*>("ActionLanguageEnglish")->trigger();
  EXPECT_EQ(welcome->Title(), "Welcome");
  EXPECT_EQ(Button(*f, "NextButton")->text(), "&Next >");
  EXPECT_EQ(f->findChild<QLabel*>("lblRights")->text(), "All rights reserved.");
  EXPECT_EQ(StoredInteger("Language"), 9);

  // Automatic follows the user's locale (English here) and stores 0.
  ::setenv("LANG", "de_DE.UTF-8", 1);
  f->findChild<QAction*>("ActionLanguageAuto")->trigger();
  EXPECT_EQ(welcome->Title(), "Willkommen");
  EXPECT_TRUE(f->findChild<QAction*>("ActionLanguageAuto")->isChecked());
  EXPECT_EQ(StoredInteger("Language"), 0);
}

// The first window is closed inside its block, and the second window must bring back its language,
// the version-check choice and the size.
TEST_F(MainForm, SettingsSurviveARestart) {
  QByteArray geometry;
  {
    auto f = Start();
    AcceptAgreement(*f);
    f->findChild<QAction*>("ActionLanguageGerman")->trigger();
    auto* auto_check = f->findChild<QAction*>("ActionAutoCheckVersion");
    EXPECT_TRUE(auto_check->isChecked());  // once per day is the program's default
    auto_check->trigger();
    EXPECT_FALSE(auto_check->isChecked());
    f->resize(1010, 720);
    QTest::qWait(20);
    EXPECT_TRUE(f->close());
  }
  // Unchecking the daily check stores 0 under UpdateCheck.
  EXPECT_EQ(StoredInteger("UpdateCheck"), 0);
  auto f = Start();
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageWelcome));
  EXPECT_EQ(f->Page(TMainForm::PageWelcome)->Title(), "Willkommen");
  EXPECT_EQ(Button(*f, "NextButton")->text(), "&Weiter >");
  EXPECT_FALSE(f->findChild<QAction*>("ActionAutoCheckVersion")->isChecked());
  EXPECT_FALSE(f->findChild<QAction*>("ActionLanguageAuto")->isChecked());
  // The size set before closing, 1010 by 720, is restored exactly.
  EXPECT_EQ(f->size(), QSize(1010, 720));
}

TEST_F(MainForm, EnterOnTheWelcomePagePressesNext) {
  auto f = Start();
  AcceptAgreement(*f);
  // Return sent to the wizard acts as Next on Welcome.
  QTest::keyClick(f->Wizard(), Qt::Key_Return);
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageOpen));
}

TEST_F(MainForm, WelcomeShowsANewerVersionOnlyWhenTheProgramIsOlder) {
  auto f = Start();
  AcceptAgreement(*f);
  auto* link = f->findChild<QLabel*>("lnkNewVersion");
  EXPECT_FALSE(f->ShowVersionState("", ""));
  EXPECT_FALSE(link->isVisible());
  EXPECT_FALSE(f->ShowVersionState("1.0", "https://h"));
  EXPECT_FALSE(f->ShowVersionState("1.x", "https://h"));
  EXPECT_FALSE(link->isVisible());
  EXPECT_TRUE(f->ShowVersionState("1.0.1", "https://h"));
  EXPECT_TRUE(link->isVisible());
  EXPECT_TRUE(link->text().contains("A new Version 1.0.1 is available"));
  // A received newer version opens the dialog with the version in its text.
  f->UpdateReceived("2.0", "https://h");
  QWidget* dlg = nullptr;
  // Polls until the dialog exists and is visible. The lambda stores what it finds in dlg for the
  // checks below.
  EXPECT_TRUE(WaitFor([&] { return (dlg = f->findChild<QDialog*>("NewVersionDialog")) && dlg->isVisible(); }));
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->findChild<QLabel*>("lblInstruction")->text(), "A new Version is available");
  EXPECT_EQ(dlg->findChild<QLabel*>("lblContent")->text(), "A newer Version of Kalvo Configuration\nis available (2.0).");
  // Closing the dialog here keeps it from outliving the test's window.
  static_cast<QDialog*>(dlg)->accept();
}

TEST_F(MainForm, TheDeliveredProgramFilePassesTheIntegrityCheck) {
  TMainFormOptions o;
  // The real built program file; a passing integrity check shows no box.
  o.ProgramPath = KELO_BIN_DIR "/kalvocfg";
  TModalAnswer answer(QMessageBox::Ok, 500);
  TMainForm f(o);
  f.show();
  // Waits longer than the 500 ms the answer stays ready, so a box shown at first show would have
  // been seen.
  QTest::qWait(600);
  EXPECT_FALSE(answer.Seen()) << answer.Informative().toStdString();
}

TEST_F(MainForm, ADamagedProgramFileIsReportedAtFirstShow) {
  TMainFormOptions o;
  // This path is never created here, so the check cannot pass and must report at first show.
  o.ProgramPath = env.Dir() / "not-a-delivered-file";
  TModalAnswer answer(QMessageBox::Ok);
  TMainForm f(o);
  f.show();
  EXPECT_TRUE(WaitFor([&] { return answer.Seen(); }));
  EXPECT_TRUE(answer.Informative().startsWith("The Kalvo Configuration wizard is possibly damaged."));
}

namespace {

// A settings store that cannot be read (here a folder where the file belongs) is said once in a
// message, and the wizard writes nothing there: what the user had is kept.
TEST_F(MainForm, AnUnreadableSettingsStoreIsReportedAndNeverWritten) {
  // A folder takes the place of the settings file, and a subfolder "kept" inside it stands for
  // what the user had.
  const std::string store = std::filesystem::path(env.Dir() / "registry") / "user.reg";
  std::filesystem::create_directories(store);
  std::filesystem::create_directories(std::filesystem::path(store) / "kept");
  {
    auto f = Start();
    // The report comes as a message box found by its object name, polled for up to 2000 ms.
    ASSERT_TRUE(WaitFor([&] { return f->findChild<QMessageBox*>("dlgSettingsUnreadable") != nullptr; }, 2000));
    auto* box = f->findChild<QMessageBox*>("dlgSettingsUnreadable");
    EXPECT_TRUE(box->text().contains("The settings could not be read")) << box->text().toStdString();
    box->accept();
    // Accepting the agreement normally stores EULAAccepted, so this is a write attempt against the
    // unreadable store.
    AcceptAgreement(*f);  // tries to store the acceptance
  }
  // The store is still a folder with its content, and the acceptance was not stored anywhere
  // readable.
  EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(store) / "kept"));
  EXPECT_FALSE(StoredInteger("EULAAccepted"));
}

}  // namespace
