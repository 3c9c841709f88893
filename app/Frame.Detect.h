// The Module Detection page: detects the modules on the bus through the communication client,
// lists them and lets the user pick a supported one.
#pragma once

#include "Communication.Classes.h"
#include "Frame.Base.h"

class QLabel;
class QProgressBar;
class QTreeWidget;

namespace kelo::controls {
class TkeloWizard;
class TkeloWizardPage;
}  // namespace kelo::controls
namespace kelo::connection {
class TDroxConnection;
}

namespace kelo::app {

class TOutputFrame;

class TDetectFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TDetectFrame(QWidget* parent = nullptr);
  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page);
  void Finalize() override;
  // Clears the messages and starts a detection (nothing while the client runs a job).
  void Detect(connection::TDroxConnection& connection);
  bool SelectedModuleValid() const;
  int SelectedModuleID() const;  // -1 when none
  void TranslationChanged(int language) override;

  QTreeWidget* ModuleList() const { return m_List; }
  TOutputFrame* Output() const { return m_Output; }
  QString HintText() const;
  bool Running() const { return m_Running; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Start();
  void OnCommunication(const communication::TCommunicationEventArgs& args);
  void RowSelected();
  bool Supported(int row) const;
  void FillRows();

  controls::TkeloWizardPage* m_WizardPage = nullptr;
  connection::TDroxConnection* m_Connection = nullptr;
  bool m_Running = false;
  QTreeWidget* m_List = nullptr;
  QProgressBar* m_Progress = nullptr;
  QWidget* m_HintPanel = nullptr;
  QLabel* m_HintIcon = nullptr;
  QLabel* m_lbError = nullptr;
  QLabel* m_RefreshHint = nullptr;
  TOutputFrame* m_Output = nullptr;
};

}  // namespace kelo::app
