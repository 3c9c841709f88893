// The Open page: a new configuration from the built-in default of the chosen protocol, or an own
// configuration file from the recently used list or the file dialog.
#pragma once

#include <functional>
#include <string>

#include "CanProtocol.h"
#include "Page.Base.h"

class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace kelo::app {

class TMessagePanel;

class TOpenPage : public TPage {
  Q_OBJECT
 public:
  TOpenPage(TWizardContext& context, controls::TkeloWizardPage* page);
  // Builds the CAN 2.0 default project in the configuration holder (without announcing it).
  void Initialize() override;
  void Enter(TPageEntry entry) override;
  // Next: a new configuration, the chosen file read again under the protocol shown, or a path typed
  // or pasted into the file field opened as the file dialog would. True when a configuration is
  // loaded (and announced).
  bool CanLeaveForward() override;
  // The page as at start: a new configuration of the holder's protocol, no file chosen.
  void ResetToDefault();
  void TranslationChanged(int language) override;
  void ChangePPI(int new_ppi) override;

  // Opens a file as the file dialog would (protocol from the file; listed only when it opened).
  bool OpenChosenFile(const QString& path);
  // The same with "Open File" chosen first (a file given on the command line).
  bool OpenStartFile(const QString& path);
  // The open-file dialog; replaceable (tests answer it as a user would).
  std::function<QString(QWidget* parent, const QString& filter)> m_OpenFileDialog;

  QComboBox* ProtocolList() const { return m_cbProtocol; }
  QComboBox* FileList() const { return m_cbOpenFilePath; }
  QString MessageText() const;
  const std::string& FileName() const { return m_FileName; }

 private:
  bool NewConfiguration(platform::TCanProtocol protocol, bool notify);
  bool OpenFile(const std::string& file_name, bool apply_chosen_protocol, bool add_always);
  // A configuration was loaded: the unit is announced again, the configuration counts as
  // unchanged, and the other pages hear of it.
  void LoadedNotification(bool reselect_protocol);
  void StatusMessage();
  void FillFileList();
  void ProtocolChanged();
  void RadioClicked();
  void FileChosen(int index);
  void PathEdited();
  void Browse();
  platform::TCanProtocol ChosenProtocol() const;
  void SelectProtocol(platform::TCanProtocol protocol);

  std::string m_FileName;
  bool m_Updating = false;
  bool m_DefaultsBroken = false;
  QLabel* m_ProtocolLabel = nullptr;
  QComboBox* m_cbProtocol = nullptr;
  QRadioButton* m_rbNewFile = nullptr;
  QRadioButton* m_rbOpenFile = nullptr;
  QComboBox* m_cbOpenFilePath = nullptr;
  QPushButton* m_btnOpenBrowse = nullptr;
  TMessagePanel* m_OpenWarningPanel = nullptr;
};

// A filter of the program's texts ("Kalvo configuration files (*.kalv)|*.kalv") in the form of Qt's
// file dialogs ("Kalvo configuration files (*.kalv)").
QString DialogFilter(const QString& filter);

}  // namespace kelo::app
