// The Module Detection page: detects the modules on the bus through the communication client,
// lists them and lets the user pick a supported one, which becomes the module that the
// configuration is sent to.
#pragma once

#include "Communication.Classes.h"
#include "Page.Base.h"
#include "Subscription.h"

class QLabel;
class QProgressBar;
class QTreeWidget;

namespace kelo::app {

class TOutputWidget;

class TDetectPage : public TPage {
  Q_OBJECT
 public:
  TDetectPage(TWizardContext& context, controls::TkeloWizardPage* page);
  void Initialize() override;
  void Finalize() override;
  // Clears the messages and starts a detection (nothing while the client runs a job).
  void Enter(TPageEntry entry) override;
  // Next: only with a supported module selected.
  bool CanLeaveForward() override;
  bool SelectedModuleValid() const;
  int SelectedModuleID() const;  // -1 when none
  void TranslationChanged(int language) override;

  QTreeWidget* ModuleList() const { return m_List; }
  TOutputWidget* Output() const { return m_Output; }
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

  communication::TCommunication& m_Communication;
  platform::TSubscription m_JobEvents;
  bool m_Running = false;
  bool m_Started = false;  // the page was entered: F5 detects again
  QTreeWidget* m_List = nullptr;
  QProgressBar* m_Progress = nullptr;
  QWidget* m_HintPanel = nullptr;
  QLabel* m_HintIcon = nullptr;
  QLabel* m_lbError = nullptr;
  QLabel* m_RefreshHint = nullptr;
  TOutputWidget* m_Output = nullptr;
};

}  // namespace kelo::app
