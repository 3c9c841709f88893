// The Transmit Configuration page: sends the project to the module selected on the Module
// Detection page through the communication client, with progress and the client's messages.
#pragma once

#include "Communication.Classes.h"
#include "Frame.Base.h"
#include "Subscription.h"

class QLabel;
class QProgressBar;

namespace kelo::app {

class TOutputFrame;

class TTransmitFrame : public TPageFrame {
  Q_OBJECT
 public:
  TTransmitFrame(TWizardContext& context, controls::TkeloWizardPage* page);
  void Initialize() override;
  void Finalize() override;
  // Clears the messages and starts the transfer (nothing while the client runs a job).
  void Enter(TPageEntry entry) override;
  void TranslationChanged(int language) override;

  TOutputFrame* Output() const { return m_Output; }
  QProgressBar* Progress() const { return m_Progress; }
  bool Running() const { return m_Running; }

 private:
  void OnCommunication(const communication::TCommunicationEventArgs& args);

  communication::TCommunication& m_Communication;
  platform::TSubscription m_JobEvents;
  bool m_Running = false;
  QLabel* m_ProgressLabel = nullptr;
  QProgressBar* m_Progress = nullptr;
  TOutputFrame* m_Output = nullptr;
};

}  // namespace kelo::app
