// The Save page: not saving, or saving the configuration to a chosen own file with the symbol-file
// and CANdb exports beside it (same name, ".sym" and ".dbc") and optional backups.
#pragma once

#include <functional>
#include <string>

#include "Formats.Error.h"
#include "Page.Base.h"
#include "Subscription.h"

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace kelo::app {

class TMessagePanel;

class TSavePage : public TPage {
  Q_OBJECT
 public:
  TSavePage(TWizardContext& context, controls::TkeloWizardPage* page);
  // The page as after ResetToDefault; it returns there whenever another configuration is loaded.
  void Initialize() override;
  void Enter(TPageEntry entry) override;
  // Next: true when the page may be left (nothing wanted, or everything written; a written
  // configuration counts as unchanged).
  bool CanLeaveForward() override;
  // Not saving, no target, every export and the backups chosen.
  void ResetToDefault();
  void TranslationChanged(int language) override;
  void ChangePPI(int new_ppi) override;

  // Sets the target as the save dialog does.
  void ChooseTarget(const QString& path);
  // The save dialog; replaceable (tests answer it as a user would).
  std::function<QString(QWidget* parent, const QString& filter)> m_SaveFileDialog;

  const std::string& ConfigFile() const { return m_ConfigFile; }
  const std::string& SymFile() const { return m_SymFile; }
  const std::string& DbcFile() const { return m_DbcFile; }
  QString MessageText() const;
  // The existing-files text of the chosen targets; empty when none exists.
  QString ExistingFilesText() const;

 private:
  void RadioClicked();
  void UpdateExportCaptions();
  void StatusMessage();
  void Browse();

  std::string m_ConfigFile, m_SymFile, m_DbcFile;
  platform::TSubscription m_ConfigurationLoaded;
  bool m_SaveFailed = false;
  formats::TFormatError m_ExportError;  // of the last save
  QRadioButton* m_rbNotSaveFile = nullptr;
  QRadioButton* m_rbSaveFile = nullptr;
  QLineEdit* m_eSaveFilePath = nullptr;
  QPushButton* m_btnSaveBrowse = nullptr;
  QCheckBox* m_cbExportToSymbol = nullptr;
  QCheckBox* m_cbExportToCANdb = nullptr;
  QCheckBox* m_cbBackupFiles = nullptr;
  TMessagePanel* m_SaveWarningPanel = nullptr;
};

}  // namespace kelo::app
