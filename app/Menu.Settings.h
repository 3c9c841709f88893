// The settings menu: a gear button at the right of the wizard's title bar that opens the menu of
// the language (automatic, German, English) and the check for a new version (automatic once a day,
// or now).
#pragma once

#include <QObject>

class QAction;
class QMenu;
class QToolButton;
class QWidget;

namespace kelo::controls {
class TkeloWizard;
}
namespace kelo::localization {
class TLanguageHelper;
}

namespace kelo::app {

class TkeloUpdateChecker;

class TSettingsMenu : public QObject {
  Q_OBJECT
 public:
  // The button goes onto the wizard's title bar, the menu belongs to `window`.
  TSettingsMenu(QWidget* window, controls::TkeloWizard& wizard, localization::TLanguageHelper& language,
                TkeloUpdateChecker& checker);

  QMenu* Menu() const { return m_Menu; }
  QToolButton* Button() const { return m_Button; }
  // The ticks and flags for the current language, the tick of the automatic check.
  void UpdateState();
  void TranslationChanged();
  // Keeps the button at the right end of the title bar (after the wizard's size changed).
  void PlaceButton();

 private:
  void ChooseLanguage(int language);

  controls::TkeloWizard& m_Wizard;
  localization::TLanguageHelper& m_Language;
  TkeloUpdateChecker& m_Checker;
  QToolButton* m_Button = nullptr;
  QMenu* m_Menu = nullptr;
  QAction* m_ActLanguageAuto = nullptr;
  QAction* m_ActLanguageGerman = nullptr;
  QAction* m_ActLanguageEnglish = nullptr;
  QAction* m_ActAutoCheck = nullptr;
  QAction* m_ActCheckNow = nullptr;
};

}  // namespace kelo::app
