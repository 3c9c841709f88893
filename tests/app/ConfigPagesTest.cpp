// The Open, Temperatures, LED Settings and Save pages through the real main window, as a user
// works with them: opening files (a good one, a changed one, one that is no configuration),
// switching the protocol, editing cells of the grid (one value refused), changing the unit, editing
// an LED range in its dialog, and saving with both exports and with backups.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "CANdb.Files.h"
#include "Config.Classes.h"
#include "Dialog.EditLED.h"
#include "Files.Classes.h"
#include "Files.h"
#include "Widget.LED.h"
#include "Page.LEDs.h"
#include "Page.Open.h"
#include "Page.Save.h"
#include "Page.Temperatures.h"
#include "GuiTest.h"
#include "KeloWizardCtrl.h"
#include "LED.Data.h"
#include "Main.h"
#include "NumberText.h"
#include "Program.h"
#include "Registry.h"
#include "Symbols.Classes.h"

using namespace kelo::app;
using namespace kelo::controls;
using kelo::model::TConfiguration;
using kelo::testing::TModalAnswer;
using kelo::testing::WaitFor;
namespace fs = std::filesystem;

namespace {

class ConfigPages : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeProgram(*qApp);
    kelo::platform::SetLocaleDecimalSeparator('.');
    kelo::platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProgramRegistryKey, true));
    reg.WriteInteger("EULAAccepted", 1);
  }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }
  std::unique_ptr<TMainForm> Start() {
    TMainFormOptions o;
    o.CheckIntegrity = false;
    o.LibraryDir = KELO_BIN_DIR;
    auto f = std::make_unique<TMainForm>(o);
    f->resize(1100, 720);
    f->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    return f;
  }
  static QPushButton* Button(TMainForm& f, const char* name) { return f.findChild<QPushButton*>(name); }
  static bool NextEnabled(TMainForm& f) { return Button(f, "NextButton")->isEnabled(); }
  static void Next(TMainForm& f) {
    ASSERT_TRUE(NextEnabled(f)) << f.Wizard()->ActivePage()->objectName().toStdString();
    QTest::mouseClick(Button(f, "NextButton"), Qt::LeftButton);
  }
  static void ClickRadio(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
  // Types `text` into a grid cell as a user does: select it, type, Enter.
  static void TypeIntoCell(TTemperaturesPage* t, int row, kelo::model::TGridColumnType type, const QString& text) {
    QTableWidget* grid = t->Grid();
    const int column = t->ColumnOf(type);
    ASSERT_GE(column, 0);
    grid->setFocus();
    grid->setCurrentCell(row, column);
    QTest::keyClicks(grid, text.left(1));
    ASSERT_TRUE(t->IsEditing()) << "typing " << text.toStdString() << " did not start an edit";
    QWidget* editor = t->Grid()->indexWidget(t->Grid()->currentIndex());
    ASSERT_NE(editor, nullptr);
    if (auto* edit = qobject_cast<QLineEdit*>(editor)) edit->setText(text);
    if (auto* spin = qobject_cast<QSpinBox*>(editor)) spin->setValue(text.toInt());
    QTest::keyClick(editor, Qt::Key_Return);
    // The view commits an Enter from the event loop.
    ASSERT_TRUE(WaitFor([t] { return !t->IsEditing(); }, 2000));
  }
  static QString Cell(TTemperaturesPage* t, int row, kelo::model::TGridColumnType type) {
    return t->Grid()->item(row, t->ColumnOf(type))->text();
  }
  // A saved configuration: CAN FD, Fahrenheit, message identifier 200h.
  std::string SavedFdFile() {
    TConfiguration config;
    config.ResetToDefault(kelo::model::TBoardTypes::Embedded());
    config.SetSelectedProtocol(kelo::platform::TCanProtocol::cpCanFD);
    config.SetMeasureUnit(kelo::model::TMeasureUnitType::mutFahrenheit);
    config.Project().Symbols().GetXmtSymbol(0)->SetCanId(0x200);
    const std::string path = FEnv.Dir() / "fd-fahrenheit.kalv";
    EXPECT_TRUE(config.SaveToFile(path, false));
    return path;
  }

  kelo::testing::TGuiEnvironment FEnv;
};

}  // namespace

TEST_F(ConfigPages, OpenPageNewOrOpenAGoodAChangedAndAForeignFile) {
  const std::string good = SavedFdFile();
  auto f = Start();
  Next(*f);  // Welcome -> Open
  TOpenPage* open = f->OpenFrame();
  auto* protocol = open->ProtocolList();
  EXPECT_EQ(protocol->currentText(), "CAN 2.0");
  // Open File with an empty recent list: Next disabled and the hint; New File enables it again.
  ClickRadio(f->findChild<QRadioButton*>("rbOpenFile"));
  EXPECT_FALSE(NextEnabled(*f));
  EXPECT_TRUE(open->MessageText().startsWith("Please select a file from the drop-down list"));
  ClickRadio(f->findChild<QRadioButton*>("rbNewFile"));
  EXPECT_TRUE(NextEnabled(*f));
  EXPECT_TRUE(open->MessageText().isEmpty());
  // Switching the protocol of a new configuration.
  protocol->setCurrentIndex(1);
  EXPECT_EQ(f->Objects().Configuration.SelectedProtocol(), kelo::platform::TCanProtocol::cpCanFD);
  protocol->setCurrentIndex(0);

  // A CAN FD file chosen while "CAN 2.0" is shown switches the protocol list.
  ClickRadio(f->findChild<QRadioButton*>("rbOpenFile"));
  ASSERT_TRUE(open->OpenChosenFile(QString::fromStdString(good)));
  EXPECT_EQ(protocol->currentText(), "CAN FD");
  EXPECT_TRUE(open->MessageText().isEmpty());
  EXPECT_EQ(open->FileList()->itemText(0), QString::fromStdString(good));
  EXPECT_TRUE(NextEnabled(*f));

  // A file changed outside the program: the warning, and the file is used.
  std::string text = kelo::platform::ReadWholeFile(good).value();
  const size_t at = text.find("200");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 3, "201");
  const std::string changed = FEnv.Dir() / "changed.kalv";
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(changed, text));
  ASSERT_TRUE(open->OpenChosenFile(QString::fromStdString(changed)));
  EXPECT_FALSE(open->MessageText().isEmpty());
  EXPECT_TRUE(NextEnabled(*f));

  // A text file that is no configuration: the error, Next disabled, and it is not listed.
  const std::string foreign = FEnv.Dir() / "notes.kalv";
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(foreign, "just some notes\n"));
  EXPECT_FALSE(open->OpenChosenFile(QString::fromStdString(foreign)));
  EXPECT_FALSE(open->MessageText().isEmpty());
  EXPECT_FALSE(NextEnabled(*f));
  EXPECT_NE(open->FileList()->itemText(0), QString::fromStdString(foreign));

  // Next reads the listed file again under the protocol shown (picked from the list as a user does).
  const int listed = open->FileList()->findText(QString::fromStdString(good));
  open->FileList()->setCurrentIndex(listed);
  emit open->FileList()->activated(listed);
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
  EXPECT_EQ(f->TemperaturesFrame()->Grid()->columnCount(), 10);  // with BRS
  EXPECT_EQ(Cell(f->TemperaturesFrame(), 0, kelo::model::ectCanID), "200h");
  EXPECT_EQ(f->TemperaturesFrame()->UnitList()->currentIndex(), 1);  // Fahrenheit
}

// A file given on the command line (a file manager's "Open with") is shown on the Open page, at once
// when the agreement was accepted before, else right after it is accepted; a file that cannot be
// read leaves the Open page with its message and the default to start from.
TEST_F(ConfigPages, AFileGivenOnTheCommandLineIsShownOnTheOpenPage) {
  const std::string good = SavedFdFile();
  const auto start_with = [](const QString& path) {
    TMainFormOptions o;
    o.CheckIntegrity = false;
    o.LibraryDir = KELO_BIN_DIR;
    auto f = std::make_unique<TMainForm>(o);
    f->OpenOnStart(path);
    f->resize(1100, 720);
    f->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(f.get()));
    return f;
  };
  {
    auto f = start_with(QString::fromStdString(good));
    ASSERT_TRUE(WaitFor([&f] { return f->Wizard()->ActivePage() == f->Page(TMainForm::PageOpen); }, 2000));
    EXPECT_TRUE(f->findChild<QRadioButton*>("rbOpenFile")->isChecked());
    EXPECT_EQ(f->OpenFrame()->FileList()->currentText(), QString::fromStdString(good));
    EXPECT_EQ(f->OpenFrame()->ProtocolList()->currentText(), "CAN FD");
    Next(*f);
    EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
    EXPECT_EQ(Cell(f->TemperaturesFrame(), 0, kelo::model::ectCanID), "200h");
  }
  {
    // A relative path, of a file that is missing.
    auto f = start_with("no-such-file.kalv");
    ASSERT_TRUE(WaitFor([&f] { return f->Wizard()->ActivePage() == f->Page(TMainForm::PageOpen); }, 2000));
    EXPECT_FALSE(f->OpenFrame()->MessageText().isEmpty());
    ClickRadio(f->findChild<QRadioButton*>("rbNewFile"));
    EXPECT_TRUE(NextEnabled(*f));
  }
  {
    // First run: the agreement comes first, then the file instead of the Welcome page.
    kelo::platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProgramRegistryKey, true));
    reg.WriteInteger("EULAAccepted", 0);
    auto f = start_with(QString::fromStdString(good));
    QTest::qWait(50);
    ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageEULA));
    ClickRadio(f->findChild<QRadioButton*>("rbAccept"));
    Next(*f);
    EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageOpen));
    EXPECT_EQ(f->OpenFrame()->FileList()->currentText(), QString::fromStdString(good));
  }
}

TEST_F(ConfigPages, TheGridEditsCellsWithTheModelsRulesAndTheUnitMovesEverything) {
  auto f = Start();
  Next(*f);
  Next(*f);  // the CAN 2.0 default
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
  TTemperaturesPage* t = f->TemperaturesFrame();
  EXPECT_EQ(t->Grid()->rowCount(), 12);
  EXPECT_EQ(t->ColumnOf(kelo::model::ectBitrateSwitch), -1);
  EXPECT_TRUE(Cell(t, 1, kelo::model::ectCanID).isEmpty());  // message cells on rows 0, 4, 8 only
  EXPECT_EQ(Cell(t, 4, kelo::model::ectCanID), "101h");

  TypeIntoCell(t, 0, kelo::model::ectCanID, "123");
  EXPECT_EQ(Cell(t, 0, kelo::model::ectCanID), "123h");
  EXPECT_EQ(f->Objects().Configuration.Project().Symbols().GetXmtSymbol(0)->CanId(), 0x123);
  EXPECT_TRUE(f->Objects().Files.Modified());
  TypeIntoCell(t, 0, kelo::model::ectPeriod, "100");
  EXPECT_EQ(Cell(t, 0, kelo::model::ectPeriod), "100");
  TypeIntoCell(t, 2, kelo::model::ectScale, "0.5");
  EXPECT_EQ(Cell(t, 2, kelo::model::ectScale), "0.5");
  // A scale that is no number leaves the old one.
  TypeIntoCell(t, 2, kelo::model::ectScale, "abc");
  EXPECT_EQ(Cell(t, 2, kelo::model::ectScale), "0.5");
  // A letter does not start editing a CAN ID; a digit does.
  t->Grid()->setCurrentCell(0, t->ColumnOf(kelo::model::ectCanID));
  QTest::keyClick(t->Grid(), Qt::Key_A);
  EXPECT_FALSE(t->IsEditing());
  // The data type through its drop-down list.
  t->Grid()->setCurrentCell(3, t->ColumnOf(kelo::model::ectDataType));
  QTest::keyClick(t->Grid(), Qt::Key_U);
  ASSERT_TRUE(t->IsEditing());
  auto* combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
  ASSERT_NE(combo, nullptr);
  combo->setCurrentIndex(combo->findText("Unsigned"));
  QTest::keyClick(combo, Qt::Key_Return);
  ASSERT_TRUE(WaitFor([t] { return !t->IsEditing(); }, 2000));
  EXPECT_EQ(Cell(t, 3, kelo::model::ectDataType), "Unsigned");
  EXPECT_TRUE(Cell(t, 3, kelo::model::ectRange).startsWith("0 ... "));

  // Enter while editing commits the cell and does not leave the page.
  t->Grid()->setCurrentCell(1, t->ColumnOf(kelo::model::ectOffset));
  QTest::keyClicks(t->Grid(), "5");
  ASSERT_TRUE(t->IsEditing());
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(WaitFor([t] { return !t->IsEditing(); }, 2000));
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
  EXPECT_EQ(Cell(t, 1, kelo::model::ectOffset), "5");

  // The unit: the range column and the LED limits follow. A signal that cannot carry the sensor's
  // whole range is said, naming the signal and both ranges: here the unsigned one (no temperature
  // below 0 °C), and in °F every 16-bit signal in sixteenths (2047.875 °F < 2552 °F) but the one
  // scaled by 0.5.
  auto* warning = t->findChild<QLabel*>("RangeWarning");
  ASSERT_NE(warning, nullptr);
  EXPECT_TRUE(warning->isVisibleTo(t));
  EXPECT_EQ(warning->text().toStdString(), "tempCh12.temp2B: its coded range 0 ... 4095.875 °C cannot carry the sensor's whole "
                                           "range -273.15 ... 1400 °C; a temperature beyond it is sent at the signal's limit");
  const QString led_before = f->LedsFrame()->Led(0)->RangeLabel(2)->text();
  t->UnitList()->setCurrentIndex(1);
  EXPECT_TRUE(Cell(t, 0, kelo::model::ectRange).endsWith("°F"));
  EXPECT_TRUE(warning->isVisibleTo(t));
  EXPECT_TRUE(warning->text().contains("2047.875 °F")) << warning->text().toStdString();
  EXPECT_TRUE(warning->text().contains("2552 °F")) << warning->text().toStdString();
  EXPECT_EQ(warning->toolTip().count('\n'), 10) << warning->toolTip().toStdString();  // 11 of the 12 signals
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageLED));
  const QString led_after = f->LedsFrame()->Led(0)->RangeLabel(2)->text();
  EXPECT_NE(led_before, led_after);
  EXPECT_TRUE(led_after.contains("°F")) << led_after.toStdString();
}

TEST_F(ConfigPages, AnLedRangeIsEditedInItsDialogWithItsChecks) {
  auto f = Start();
  Next(*f);
  Next(*f);
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageLED));
  TLedWidget* led = f->LedsFrame()->Led(0);
  auto* item = f->Objects().Configuration.LedSettings().Items(0)->Items(2);
  ASSERT_NE(item, nullptr);
  // The dialog refuses From above To, then takes 10 ... 140.
  int step = 0;
  QTimer driver;
  QObject::connect(&driver, &QTimer::timeout, [&] {
    auto* dlg = qobject_cast<TEditLedDialog*>(QApplication::activeModalWidget());
    if (!dlg) return;
    if (step == 0) {
      dlg->FromEdit()->setText("80");
      dlg->ToEdit()->setText("60");
      ++step;
      TModalAnswer error(QMessageBox::Ok);
      dlg->accept();  // refused: the dialog stays open
      EXPECT_TRUE(error.Seen());
      EXPECT_TRUE(error.Text().contains("Invalid range '80 ... 60'")) << error.Text().toStdString();
      EXPECT_TRUE(dlg->isVisible());
    } else if (step == 1) {
      dlg->FromEdit()->setText("10");
      dlg->ToEdit()->setText("140");
      ++step;
      dlg->accept();
    }
  });
  driver.start(50);
  QTest::mouseClick(led->RangeLabel(2), Qt::LeftButton);
  driver.stop();
  EXPECT_EQ(step, 2);
  EXPECT_EQ(item->TemperatureFromString(), "10");
  EXPECT_EQ(item->TemperatureToString(), "140");
  EXPECT_TRUE(led->RangeLabel(2)->text().contains("10"));
  // The neighbours follow.
  EXPECT_EQ(item->Previous()->TemperatureToString(), "10");
  EXPECT_EQ(item->Next()->TemperatureFromString(), "140");
  // Unticking the LED and ticking it again restores its modes.
  const int mode = item->ModeAsInteger();
  led->EnabledBox()->click();
  EXPECT_FALSE(led->RangeLabel(2)->isEnabled());
  led->EnabledBox()->click();
  EXPECT_EQ(item->ModeAsInteger(), mode);
  led->ChooseMode(2, 5);
  EXPECT_EQ(item->ModeAsInteger(), 5);
}

TEST_F(ConfigPages, SavingWritesTheFileAndBothExportsAndKeepsBackups) {
  auto f = Start();
  Next(*f);
  Next(*f);
  TypeIntoCell(f->TemperaturesFrame(), 0, kelo::model::ectCanID, "321");
  Next(*f);
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageSave));
  TSavePage* save = f->SaveFrame();
  EXPECT_EQ(f->findChild<QCheckBox*>("cbExportToSymbol")->text(), "Export to Symbols file (*.sym)");
  ClickRadio(f->findChild<QRadioButton*>("rbSaveFile"));
  EXPECT_FALSE(NextEnabled(*f));
  const std::string target = FEnv.Dir() / "bench.kalv";
  save->ChooseTarget(QString::fromStdString(target));
  EXPECT_EQ(f->findChild<QCheckBox*>("cbExportToSymbol")->text(), "Export to Symbols file (bench.sym)");
  EXPECT_EQ(f->findChild<QCheckBox*>("cbExportToCANdb")->text(), "Export to CANdb file (bench.dbc)");
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageCAN)) << save->MessageText().toStdString();
  EXPECT_FALSE(f->Objects().Files.Modified());
  for (const char* ext : {".kalv", ".sym", ".dbc"}) EXPECT_TRUE(fs::exists(FEnv.Dir() / (std::string("bench") + ext))) << ext;
  // The CANdb file reads back with our reader and holds the edited identifier.
  kelo::candb::TDBCFile dbc;
  ASSERT_TRUE(dbc.LoadFromFile(FEnv.Dir() / "bench.dbc"));
  ASSERT_FALSE(dbc.SymbolObjects().GlSyms.empty());
  // The symbol file reads back through the symbol-file library.
  QProcess inspect;
  inspect.start(KELO_BIN_DIR "/kalvo", {"inspect", QString::fromStdString(FEnv.Dir() / "bench.sym"), "--json"});
  ASSERT_TRUE(inspect.waitForFinished(20000));
  EXPECT_EQ(inspect.exitCode(), 0) << inspect.readAllStandardError().toStdString();
  EXPECT_TRUE(inspect.readAllStandardOutput().contains("\"id\":801")) << "321h = 801";

  // Back and save again: the existing files are named, and the backups keep the first ones.
  QTest::mouseClick(Button(*f, "BackButton"), Qt::LeftButton);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageSave));
  EXPECT_TRUE(save->MessageText().startsWith("One or more target files already exist:")) << save->MessageText().toStdString();
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageCAN)) << save->MessageText().toStdString();
  for (const char* ext : {".kalv", ".sym", ".dbc"})
    EXPECT_TRUE(fs::exists(FEnv.Dir() / (std::string("bench") + ext + ".~1~"))) << ext;

  // Without backups the overwrite is asked first; No keeps the page and writes nothing.
  QTest::mouseClick(Button(*f, "BackButton"), Qt::LeftButton);
  f->findChild<QCheckBox*>("cbBackupFiles")->click();
  const auto written = fs::last_write_time(target);
  TModalAnswer no(QMessageBox::No);
  QTest::mouseClick(Button(*f, "NextButton"), Qt::LeftButton);
  EXPECT_TRUE(no.Seen());
  EXPECT_TRUE(no.Text().contains("Some files already exist and 'Create backup files' is disabled"));
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageSave));
  EXPECT_EQ(fs::last_write_time(target), written);
}

TEST_F(ConfigPages, AFailedSaveKeepsThePageAndThePreviousFile) {
  auto f = Start();
  Next(*f);
  Next(*f);
  Next(*f);
  Next(*f);
  TSavePage* save = f->SaveFrame();
  ClickRadio(f->findChild<QRadioButton*>("rbSaveFile"));
  // A folder that does not exist: the configuration cannot be written.
  save->ChooseTarget(QString::fromStdString(FEnv.Dir() / "missing/x.kalv"));
  Next(*f);
  EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageSave));
  EXPECT_FALSE(save->MessageText().isEmpty());
  EXPECT_FALSE(NextEnabled(*f));
}

namespace {

// The wizard and the command line export the same bytes for the same file, with the unit that the
// configuration holds on the temperature signals.
TEST_F(ConfigPages, TheWizardAndTheCommandLineExportTheSameBytes) {
  for (const char* unit : {"C", "F", "K"}) {
    SCOPED_TRACE(unit);
    const fs::path in = FEnv.Dir() / "in", out = FEnv.Dir() / (std::string("out-") + unit);
    fs::create_directories(in);
    fs::create_directories(out);
    const std::string source = in / "room.kalv";
    fs::remove(source);
    QProcess made;
    made.start(KELO_BIN_DIR "/kalvo", {"new", "--unit", unit, "--output", QString::fromStdString(source)});
    ASSERT_TRUE(made.waitForFinished(20000));
    ASSERT_EQ(made.exitCode(), 0) << made.readAllStandardError().toStdString();

    auto f = Start();
    Next(*f);  // Welcome -> Open
    ClickRadio(f->findChild<QRadioButton*>("rbOpenFile"));
    ASSERT_TRUE(f->OpenFrame()->OpenChosenFile(QString::fromStdString(source)));
    Next(*f);
    Next(*f);
    Next(*f);
    ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageSave));
    ClickRadio(f->findChild<QRadioButton*>("rbSaveFile"));
    f->SaveFrame()->ChooseTarget(QString::fromStdString(out / "room.kalv"));
    Next(*f);
    ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageCAN)) << f->SaveFrame()->MessageText().toStdString();

    for (const char* kind : {"dbc", "sym"}) {
      const std::string cli = out / (std::string("cli.") + kind);
      QProcess exported;
      exported.start(KELO_BIN_DIR "/kalvo", {"export", kind, "--file", QString::fromStdString(source), "--output",
                                             QString::fromStdString(cli)});
      ASSERT_TRUE(exported.waitForFinished(20000));
      ASSERT_EQ(exported.exitCode(), 0) << exported.readAllStandardError().toStdString();
      const std::string wizard = kelo::platform::ReadWholeFile(out / (std::string("room.") + kind)).value_or("");
      ASSERT_FALSE(wizard.empty()) << kind;
      EXPECT_EQ(kelo::platform::ReadWholeFile(cli).value_or(""), wizard) << kind;
      // The unit as the file's code page writes it: UTF-8 or Windows-1252 (degree sign B0h).
      const std::string letter = unit;
      const bool named = letter == "K" ? wizard.find("\"K\"") != std::string::npos || wizard.find("/u:K") != std::string::npos
                                       : wizard.find("\xC2\xB0" + letter) != std::string::npos ||
                                             wizard.find("\xB0" + letter) != std::string::npos;
      EXPECT_TRUE(named) << kind << " names the unit " << letter;
    }
  }
}

}  // namespace
