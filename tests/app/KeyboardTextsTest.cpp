// The wizard as a keyboard user meets it, in English and German: no two mnemonics (Alt+letter) on a
// page, the file field of the Open page takes a typed or pasted path, Return and Enter press the
// Finish page's cards, the cards name their steps by the steps' own captions, and identifiers are
// written in one form (200h) wherever they show.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <map>
#include <memory>

#include "Communication.Classes.h"
#include "Config.Classes.h"
#include "Page.CAN.h"
#include "Page.Detect.h"
#include "Page.Live.h"
#include "Page.Open.h"
#include "Page.Temperatures.h"
#include "Page.Transmit.h"
#include "Symbols.Classes.h"
#include "Widget.Bitrate.h"
#include "WizardOnBusFixture.h"

using namespace kelo::app;
using namespace kelo::controls;
using kelo::testing::TModalAnswer;
using kelo::testing::WaitFor;

namespace {

// The key of a mnemonic text, lower case ("&Next >": 'n'); none without one ("&&" is a plain "&").
QChar Mnemonic(const QString& text) {
  for (qsizetype i = 0; i + 1 < text.size(); ++i) {
    if (text[i] != QLatin1Char('&')) continue;
    if (text[i + 1] == QLatin1Char('&')) {
      ++i;
      continue;
    }
    return text[i + 1].toLower();
  }
  return {};
}

// Every mnemonic that the visible widgets of the window answer, with the widgets that answer it.
std::map<char16_t, QStringList> Mnemonics(QWidget& window) {
  std::map<char16_t, QStringList> keys;
  for (QWidget* w : window.findChildren<QWidget*>()) {
    if (!w->isVisible()) continue;
    QString text;
    if (auto* button = qobject_cast<QAbstractButton*>(w))
      text = button->text();
    else if (auto* label = qobject_cast<QLabel*>(w); label && label->buddy())
      text = label->text();
    else if (auto* group = qobject_cast<QGroupBox*>(w))
      text = group->title();
    if (const QChar key = Mnemonic(text); !key.isNull())
      keys[key.unicode()] << QStringLiteral("%1 \"%2\"").arg(w->objectName(), text);
  }
  return keys;
}

class Keyboard : public kelo::testing::TWizardOnBusTest {
 protected:
  static void Language(TMainForm& f, const char* action) { f.findChild<QAction*>(action)->trigger(); }
  static QAbstractButton* Card(TMainForm& f, const char* name) { return f.findChild<QAbstractButton*>(name); }
  static void ClickRadio(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2)); }
  static bool SelectHardware(TMainForm& f, const QString& text) {
    QTreeWidget* tree = f.CANFrame()->Tree();
    for (QTreeWidgetItemIterator it(tree); *it; ++it)
      if ((*it)->text(0).startsWith(text)) {
        tree->setCurrentItem(*it);
        return true;
      }
    return false;
  }
  // The page shown, in German and then in English: each mnemonic belongs to one widget.
  static void ExpectUniqueMnemonics(TMainForm& f, const char* state) {
    for (const char* action : {"ActionLanguageGerman", "ActionLanguageEnglish"}) {
      Language(f, action);
      for (const auto& [key, widgets] : Mnemonics(f))
        EXPECT_EQ(widgets.size(), 1) << state << " in " << (action + 14) << ": Alt+" << QString(QChar(key)).toStdString()
                                     << " for " << widgets.join(", ").toStdString();
    }
  }
  // A configuration file with its first message at `first_id` and its second at `second_id`
  // (an extended one), in `unit`.
  std::string SavedFile(const char* name, uint32_t first_id, uint32_t second_id,
                        kelo::model::TMeasureUnitType unit = kelo::model::TMeasureUnitType::mutCelsius) {
    kelo::model::TConfiguration config;
    config.ResetToDefault(kelo::model::TBoardTypes::Embedded());
    config.SetMeasureUnit(unit);
    auto& symbols = config.Project().Symbols();
    symbols.GetXmtSymbol(0)->SetCanId(first_id);
    symbols.GetXmtSymbol(1)->SetSymFormat(kelo::model::TSymbolFormat::sfExtended);
    symbols.GetXmtSymbol(1)->SetCanId(second_id);
    const std::string path = FEnv.Dir() / name;
    EXPECT_TRUE(config.SaveToFile(path, false));
    return path;
  }
};

}  // namespace

// Every page on the road of a CAN 2.0 configuration to a module and back, and the CAN Connection
// and Hardware Bit Rate pages of a CAN FD one: in both languages no Alt+letter is claimed twice.
TEST_F(Keyboard, NoTwoMnemonicsOfAPageCollideInEitherLanguage) {
  StartSim({"--hardware", "1", "--module", "1"}, 1);
  {
    kelo::platform::TRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kProgramRegistryKey, true));
    reg.DeleteValue("EULAAccepted");
  }
  auto f = Start();
  const auto on = [&f](int page) { return f->Wizard()->ActivePage() == f->Page(page); };
  ASSERT_TRUE(on(TMainForm::PageEULA));
  ExpectUniqueMnemonics(*f, "the agreement");
  ClickRadio(f->findChild<QRadioButton*>("rbAccept"));
  Next(*f);
  ASSERT_TRUE(on(TMainForm::PageWelcome));
  ExpectUniqueMnemonics(*f, "Welcome");
  Next(*f);
  ASSERT_TRUE(on(TMainForm::PageOpen));
  ClickRadio(f->findChild<QRadioButton*>("rbOpenFile"));
  ExpectUniqueMnemonics(*f, "Open");
  ClickRadio(f->findChild<QRadioButton*>("rbNewFile"));
  for (const auto& [page, name] : {std::pair{TMainForm::PageTemp, "Temperatures"}, std::pair{TMainForm::PageLED, "LED Settings"},
                                   std::pair{TMainForm::PageSave, "Save"}, std::pair{TMainForm::PageCAN, "CAN Connection"}}) {
    Next(*f);
    ASSERT_TRUE(on(page)) << name;
    ExpectUniqueMnemonics(*f, name);
  }
  ASSERT_TRUE(SelectHardware(*f, "DROX Virtual, Channel 1"));
  ExpectUniqueMnemonics(*f, "CAN Connection, hardware 1 chosen");
  Next(*f);
  ASSERT_TRUE(on(TMainForm::PageHardware));
  ExpectUniqueMnemonics(*f, "Hardware Bit Rate (CAN 2.0)");
  Next(*f);
  ASSERT_TRUE(on(TMainForm::PageDetect));
  ASSERT_TRUE(WaitFor([&] { return !f->DetectFrame()->Running() && !f->Objects().Communication.Running(); }, 20000));
  ASSERT_EQ(f->DetectFrame()->ModuleList()->topLevelItemCount(), 1);
  ExpectUniqueMnemonics(*f, "Module Detection");
  Next(*f);
  ASSERT_TRUE(on(TMainForm::PageTransmit));
  ASSERT_TRUE(WaitFor([&] { return !f->TransmitFrame()->Running(); }, 40000));
  ExpectUniqueMnemonics(*f, "Transmit Configuration");
  Next(*f);
  ASSERT_TRUE(on(TMainForm::PageLive));
  ExpectUniqueMnemonics(*f, "Module at Work");
  Next(*f);
  ASSERT_TRUE(on(TMainForm::PageFinish));
  ExpectUniqueMnemonics(*f, "Configuration complete");

  // Start over with CAN FD: the bit-rate pages show the nominal and data bit rates.
  QTest::mouseClick(Card(*f, "RestartButton"), Qt::LeftButton);
  ASSERT_TRUE(on(TMainForm::PageOpen));
  f->OpenFrame()->ProtocolList()->setCurrentIndex(1);
  while (!on(TMainForm::PageCAN)) {
    Next(*f);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(SelectHardware(*f, "DROX Virtual, Channel 2"));
  auto* fd = f->CANFrame()->BitrateFrame()->findChild<QCheckBox*>("cbCanFD");
  if (!fd->isChecked()) fd->click();
  ExpectUniqueMnemonics(*f, "CAN Connection (CAN FD)");
  Next(*f);
  ASSERT_TRUE(on(TMainForm::PageHardware));
  ExpectUniqueMnemonics(*f, "Hardware Bit Rate (CAN FD)");
}

// The file field takes a path as a user types or pastes it; Return opens it and goes on, as the
// file dialog and Next would. A path that does not open keeps the page, says why, and is not listed.
TEST_F(Keyboard, APathTypedOrPastedIntoTheOpenPageOpensTheFile) {
  const std::string file = SavedFile("typed.kalv", 0x1AB, 0x18FF01AB, kelo::model::TMeasureUnitType::mutFahrenheit);
  const QString path = QString::fromStdString(file);
  struct TCase {
    const char* what;
    QString text;
    bool paste;
    bool opens;
  } cases[] = {
      {"typed", path, false, true},
      {"typed with blanks and quotes", QStringLiteral("  \"%1\" ").arg(path), false, true},
      {"pasted from a file manager", QUrl::fromLocalFile(path).toString(), true, true},
      {"typed, of a missing file", path + QStringLiteral(".missing"), false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    auto f = Start();
    Next(*f);
    ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageOpen));
    ClickRadio(f->findChild<QRadioButton*>("rbOpenFile"));
    QComboBox* field = f->OpenFrame()->FileList();
    ASSERT_TRUE(field->isEnabled());
    field->setFocus();
    if (c.paste) {
      QApplication::clipboard()->setText(c.text);
      QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
    } else {
      QTest::keyClicks(field, c.text);
    }
    EXPECT_EQ(field->currentText().toStdString(), c.text.toStdString());
    EXPECT_TRUE(f->findChild<QPushButton*>("NextButton")->isEnabled());
    QTest::keyClick(field, Qt::Key_Return);
    if (c.opens) {
      ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp)) << f->OpenFrame()->MessageText().toStdString();
      EXPECT_EQ(f->OpenFrame()->FileName(), file);
      EXPECT_EQ(f->OpenFrame()->FileList()->itemText(0).toStdString(), file);
      EXPECT_EQ(f->TemperaturesFrame()->UnitList()->currentIndex(), 1);  // the file's Fahrenheit
    } else {
      EXPECT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageOpen));
      EXPECT_FALSE(f->OpenFrame()->MessageText().isEmpty());
      EXPECT_EQ(field->findText(c.text), -1);
      EXPECT_EQ(field->currentText().toStdString(), c.text.toStdString());  // kept for mending
      EXPECT_FALSE(f->findChild<QPushButton*>("NextButton")->isEnabled());
    }
  }
}

// The focused card of the Finish page is pressed by Return and Enter as by Space.
TEST_F(Keyboard, ReturnEnterAndSpacePressTheFocusedFinishCard) {
  auto f = Start();
  struct TCase {
    const char* card;
    int page;
  } cards[] = {{"ReeditButton", TMainForm::PageTemp},
               {"RetransmitButton", TMainForm::PageDetect},
               {"RestartButton", TMainForm::PageOpen}};
  for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    for (const TCase& c : cards) {
      SCOPED_TRACE(std::string(c.card) + " key " + std::to_string(key));
      f->Wizard()->SetActivePage(f->Page(TMainForm::PageFinish));
      ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageFinish));
      QAbstractButton* card = Card(*f, c.card);
      card->setFocus();
      QTest::keyClick(card, key);
      EXPECT_EQ(f->Wizard()->ActivePage()->objectName().toStdString(), f->Page(c.page)->objectName().toStdString());
      ASSERT_TRUE(WaitFor([&] { return !f->Objects().Communication.Running(); }, 20000));
    }
  }
  f->Wizard()->SetActivePage(f->Page(TMainForm::PageFinish));
  TModalAnswer no_question(QMessageBox::No, 300);
  Card(*f, "CloseButton")->setFocus();
  QTest::keyClick(Card(*f, "CloseButton"), Qt::Key_Return);
  EXPECT_TRUE(WaitFor([&] { return !f->isVisible(); }));
}

// The cards name the step they lead to by the step's caption, in either language.
TEST_F(Keyboard, TheFinishCardsNameTheirStepsByTheStepsCaptions) {
  auto f = Start();
  const struct {
    const char* card;
    int step;
  } cards[] = {{"ReeditButton", TMainForm::PageTemp},
               {"RetransmitButton", TMainForm::PageDetect},
               {"RestartButton", TMainForm::PageOpen}};
  for (const char* action : {"ActionLanguageEnglish", "ActionLanguageGerman"}) {
    Language(*f, action);
    for (const auto& c : cards) {
      const QString caption = f->Page(c.step)->Caption();
      const QString description = Card(*f, c.card)->accessibleDescription();
      EXPECT_TRUE(description.contains(caption))
          << action << " " << c.card << ": \"" << description.toStdString() << "\" names no step \"" << caption.toStdString() << "\"";
    }
  }
  Language(*f, "ActionLanguageEnglish");
  EXPECT_EQ(Card(*f, "ReeditButton")->accessibleDescription().toStdString(),
            "Start editing with step 3. Temperatures for changing the configuration data.");
}

// An identifier shows as upper-case hex digits with a lower-case h, a standard one with three
// digits, an extended one with eight: in the grid, in the messages of the module at work, and in
// the check's findings there.
TEST_F(Keyboard, IdentifiersShowAs200hWhereverTheWizardShowsThem) {
  const std::string file = SavedFile("ids.kalv", 0x1AB, 0x18FF01AB);
  auto f = Start();
  Next(*f);
  ClickRadio(f->findChild<QRadioButton*>("rbOpenFile"));
  ASSERT_TRUE(f->OpenFrame()->OpenChosenFile(QString::fromStdString(file)));
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageTemp));
  TTemperaturesPage* temps = f->TemperaturesFrame();
  const struct {
    int grid_row;   // the message's first row in the grid
    int message;    // its row among the module's messages
    const char* id;
  } ids[] = {{0, 0, "1ABh"}, {4, 1, "18FF01ABh"}, {8, 2, "102h"}};
  for (const auto& c : ids)
    EXPECT_EQ(temps->Grid()->item(c.grid_row, temps->ColumnOf(kelo::model::ectCanID))->text().toStdString(), c.id);

  // On the bus with no module: every message is found missing once the check has a window.
  while (f->Wizard()->ActivePage() != f->Page(TMainForm::PageCAN)) {
    Next(*f);
    if (HasFatalFailure()) return;
  }
  ASSERT_TRUE(SelectHardware(*f, "DROX Virtual, Channel 1"));
  Next(*f);
  ASSERT_EQ(f->Wizard()->ActivePage(), f->Page(TMainForm::PageHardware));
  f->Wizard()->SetActivePage(f->Page(TMainForm::PageLive));
  TLivePage* live = f->LiveFrame();
  ASSERT_TRUE(live->Watching());
  QTableWidget* messages = live->Messages();
  ASSERT_EQ(messages->rowCount(), 3);
  const auto finding = [messages](int row) {
    QTableWidgetItem* item = messages->item(row, 6);
    return item ? item->toolTip() : QString();
  };
  const auto judged = [&](int row) {
    const QString text = finding(row);
    return !text.isEmpty() && !text.startsWith(QStringLiteral("Not judged yet"));
  };
  ASSERT_TRUE(WaitFor([&] { live->Refresh(); return judged(0) && judged(1) && judged(2); }, 20000))
      << finding(0).toStdString() << " | " << finding(1).toStdString() << " | " << finding(2).toStdString();
  for (const auto& c : ids) {
    SCOPED_TRACE(c.id);
    EXPECT_TRUE(messages->item(c.message, 0)->text().endsWith(QStringLiteral("(%1)").arg(c.id)))
        << messages->item(c.message, 0)->text().toStdString();
    EXPECT_TRUE(finding(c.message).contains(QStringLiteral("(%1)").arg(c.id))) << finding(c.message).toStdString();
    EXPECT_FALSE(finding(c.message).contains("0x")) << finding(c.message).toStdString();
  }
}
