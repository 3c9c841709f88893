// The Welcome page: the program's version, copyright and the maker's addresses, the state of the
// check for a new version (an indicator while it runs, a link to a newer version, or why the check
// failed) and the product picture. Entering the page starts the automatic check.
#pragma once

#include <QString>

#include "Page.Base.h"

class QGroupBox;
class QLabel;

namespace kelo::controls {
class TkeloActivityIndicator;
}

namespace kelo::app {

class TWelcomePage : public TPage {
  Q_OBJECT
 public:
  TWelcomePage(TWizardContext& context, controls::TkeloWizardPage* page);
  // The checker's news are shown here while the page exists.
  ~TWelcomePage() override;
  void Enter(TPageEntry entry) override;
  void TranslationChanged(int language) override;
  void ChangePPI(int new_ppi) override;

  // The version state for version text `version` and release-notes address `history_url`: true
  // (and the new-version link shown) when the program is older.
  bool ShowVersionState(const QString& version, const QString& history_url);
  // The update checker's results, as they arrive on the GUI thread. A newer version opens the
  // new-version dialog.
  void UpdateReceived(const QString& version, const QString& history_url);
  void UpdateCheckFailed(int error_code, const QString& error_text);

 private:
  void ShowUpdateFailure();
  void SetCheckIndicatorVisible(bool visible);

  QGroupBox* m_SoftwareInfo = nullptr;
  QLabel* m_VersionLabel = nullptr;
  QWidget* m_CheckPanel = nullptr;
  controls::TkeloActivityIndicator* m_Indicator = nullptr;
  QLabel* m_CheckLabel = nullptr;
  QLabel* m_NewVersionLink = nullptr;
  QLabel* m_UpdateFailureLabel = nullptr;
  QLabel* m_CopyrightLabel = nullptr;
  QLabel* m_RightsLabel = nullptr;
  QLabel* m_WebLink = nullptr;
  QLabel* m_MailLink = nullptr;
  QLabel* m_ProductImage = nullptr;
  QString m_NewVersionTarget;
  QString m_UpdateFailure;  // why the last check failed; empty after a check that worked
};

}  // namespace kelo::app
