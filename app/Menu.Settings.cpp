/*
 * Provides the gear button and its drop-down menu for choosing the program language and for
 * controlling the version check. The constructor builds the button, the menu and the actions with
 * empty texts. TranslationChanged fills in the texts and calls UpdateState, which sets the ticks
 * and flag icons from the language helper and the update checker. Choosing a language goes through
 * the helper and then refreshes that state, while the automatic-check entry writes the checker's
 * CheckType directly. PlaceButton positions the button by absolute coordinates, so it has to run
 * again whenever the wizard's size changes.
 */
#include "Menu.Settings.h"

#include <QAction>
#include <QMenu>
#include <QToolButton>

#include "Page.Base.h"
#include "Kelo.Language.Helper.h"
#include "KeloWizardCtrl.h"
#include "Pictures.h"
#include "Update.Checker.h"

namespace kelo::app {

namespace loc = kelo::localization;

TSettingsMenu::TSettingsMenu(QWidget* window, controls::TkeloWizard& wizard, loc::TLanguageHelper& language,
                             TkeloUpdateChecker& checker)
    : QObject(window), m_Wizard(wizard), m_Language(language), m_Checker(checker) {
  // The button is a child of the wizard rather than the window, so PlaceButton moves it in wizard
  // coordinates over the title bar.
  m_Button = new QToolButton(&wizard);
  m_Button->setObjectName("SettingsButton");
  m_Button->setFixedSize(40, 40);
  m_Button->setIconSize(QSize(26, 26));
  m_Button->setIcon(PictureIcon("GEAR"));
  m_Button->setAutoRaise(true);
  m_Button->setFocusPolicy(Qt::NoFocus);
  m_Menu = new QMenu(window);
  m_Menu->setObjectName("SettingsMenu");
  // The texts stay empty until TranslationChanged runs. Only the automatic entry is checkable;
  // German and English show their state through the flag icon that UpdateState chooses.
  m_ActLanguageAuto = m_Menu->addAction(QString());
  m_ActLanguageAuto->setObjectName("ActionLanguageAuto");
  m_ActLanguageAuto->setCheckable(true);
  m_ActLanguageGerman = m_Menu->addAction(QString());
  m_ActLanguageGerman->setObjectName("ActionLanguageGerman");
  m_ActLanguageEnglish = m_Menu->addAction(QString());
  m_ActLanguageEnglish->setObjectName("ActionLanguageEnglish");
  m_Menu->addSeparator();
  m_ActAutoCheck = m_Menu->addAction(QString());
  m_ActAutoCheck->setObjectName("ActionAutoCheckVersion");
  m_ActAutoCheck->setCheckable(true);
  m_ActCheckNow = m_Menu->addAction(PictureIcon("DOWNLOAD"), QString());
  m_ActCheckNow->setObjectName("ActionCheckVersion");
  connect(m_ActLanguageAuto, &QAction::triggered, this, [this] { ChooseLanguage(loc::kLanguageAutomatic); });
  connect(m_ActLanguageGerman, &QAction::triggered, this, [this] { ChooseLanguage(loc::kLanguageGerman); });
  connect(m_ActLanguageEnglish, &QAction::triggered, this, [this] { ChooseLanguage(loc::kLanguageEnglish); });
  // `checked` is the action's state after the click. Turning the check on also runs a check at
  // once; turning it off only switches to manual.
  connect(m_ActAutoCheck, &QAction::triggered, this, [this](bool checked) {
    m_Checker.CheckType = checked ? uctOncePerDay : uctManual;
    if (checked) m_Checker.Check();
  });
  connect(m_ActCheckNow, &QAction::triggered, this, [this] { m_Checker.CheckNow(); });
  // The menu opens directly below the button's left edge.
  connect(m_Button, &QToolButton::clicked, this,
          [this] { m_Menu->popup(m_Button->mapToGlobal(QPoint(0, m_Button->height()))); });
  // This keeps the wizard's title clear of the button: 40 px of button plus the 6 px right margin
  // from PlaceButton leaves 2 px to spare.
  m_Wizard.TitleReservedRight = 48;
}

void TSettingsMenu::ChooseLanguage(int language) {
  m_Language.SetLanguage(language);
  // UpdateState reads the language back from the helper, so the ticks show what the helper now
  // holds rather than what was asked for.
  UpdateState();
}

void TSettingsMenu::UpdateState() {
  const int language = m_Language.Language();
  m_ActLanguageAuto->setChecked(language == loc::kLanguageAutomatic);
  m_ActLanguageGerman->setIcon(FlagIcon("FLAG_DE", language == loc::kLanguageGerman));
  m_ActLanguageEnglish->setIcon(FlagIcon("FLAG_GB", language == loc::kLanguageEnglish));
  // Any check type other than manual shows as automatic.
  m_ActAutoCheck->setChecked(m_Checker.CheckType != uctManual);
}

void TSettingsMenu::TranslationChanged() {
  m_ActLanguageAuto->setText(LocText("ActionTextLanguageAuto"));
  m_ActLanguageGerman->setText(LocText("ActionTextLanguageGerman"));
  m_ActLanguageEnglish->setText(LocText("ActionTextLanguageEnglish"));
  m_ActAutoCheck->setText(LocText("ActionTextAutoCheckVersion"));
  m_ActCheckNow->setText(LocText("ActionTextCheckVersion"));
  UpdateState();
}

void TSettingsMenu::PlaceButton() {
  // Right-aligned and vertically centred in the title bar. For example, an 800 px wide wizard
  // gives x = 800 - 40 - 6 = 754, and a 60 px title gives y = (60 - 40) / 2 = 10.
  m_Button->move(m_Wizard.width() - m_Button->width() - 6, (m_Wizard.TitleSettings().Height - m_Button->height()) / 2);
  // Raising the button keeps it above the wizard's other children that share its area.
  m_Button->raise();
}

}  // namespace kelo::app
