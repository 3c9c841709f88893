// The Transmit Configuration page: sends the project to the selected module through the
// communication client, with progress and the client's messages.
#pragma once

#include "Communication.Classes.h"
#include "Frame.Base.h"

class QLabel;
class QProgressBar;

namespace kelo::controls {
class TkeloWizard;
class TkeloWizardPage;
}  // namespace kelo::controls
namespace kelo::connection {
class TDroxConnection;
}

namespace kelo::app {

class TOutputFrame;

class TTransmitFrame : public TPageFrame {
  Q_OBJECT
 public:
  explicit TTransmitFrame(QWidget* parent = nullptr);
  void Initialize(controls::TkeloWizard* wizard, controls::TkeloWizardPage* page);
  void Finalize() override;
  // Clears the messages and starts the transfer (nothing while the client runs a job).
  void Transmit(connection::TDroxConnection& connection, int module_id);
  void TranslationChanged(int language) override;

  TOutputFrame* Output() const { return m_Output; }
  QProgressBar* Progress() const { return m_Progress; }
  bool Running() const { return m_Running; }

 private:
  void OnCommunication(const communication::TCommunicationEventArgs& args);

  controls::TkeloWizardPage* m_WizardPage = nullptr;
  connection::TDroxConnection* m_Connection = nullptr;
  int m_ModuleID = -1;
  bool m_Running = false;
  QLabel* m_ProgressLabel = nullptr;
  QProgressBar* m_Progress = nullptr;
  TOutputFrame* m_Output = nullptr;
};

}  // namespace kelo::app
