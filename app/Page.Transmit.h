// The Transmit Configuration page: sends the project to the module selected on the Module
// Detection page through the communication client, with progress and the client's messages; once
// the module answered, it reads the configuration back (block 0), compares it byte for byte with
// what was sent and says what the module holds, judged as `kalvo transmit` judges it
// (communication/TransmitJudgement).
#pragma once

#include "Communication.Classes.h"
#include "Page.Base.h"
#include "Subscription.h"
#include "TransmitJudgement.h"

class QLabel;
class QProgressBar;

namespace kelo::app {

class TOutputWidget;
class TModuleBlockRead;

class TTransmitPage : public TPage {
  Q_OBJECT
 public:
  TTransmitPage(TWizardContext& context, controls::TkeloWizardPage* page);
  void Initialize() override;
  void Finalize() override;
  // Clears the messages and starts the transfer (nothing while the client runs a job).
  void Enter(TPageEntry entry) override;
  // Ends the transfer or the read-back that runs.
  bool CancelWork() override;
  void TranslationChanged(int language) override;

  TOutputWidget* Output() const { return m_Output; }
  QProgressBar* Progress() const { return m_Progress; }
  // The transfer or its read-back runs.
  bool Running() const { return m_Running; }
  // What the last transmission came to (empty text before the first one ended).
  QString VerdictText() const;
  bool Verified() const { return m_Judged && m_Judgement.Held() && m_Facts.verify; }

 private:
  void OnCommunication(const communication::TCommunicationEventArgs& args);
  void TransferEnded();
  void ReadBackEnded();
  void Judge();
  void EndRunning();
  void ShowVerdict();

  communication::TCommunication& m_Communication;
  platform::TSubscription m_JobEvents;
  bool m_Running = false;
  bool m_Cancelled = false;
  bool m_Judged = false;
  communication::TTransmitFacts m_Facts;
  communication::TTransmitJudgement m_Judgement;
  QLabel* m_ProgressLabel = nullptr;
  QProgressBar* m_Progress = nullptr;
  QLabel* m_Verdict = nullptr;
  TOutputWidget* m_Output = nullptr;
  TModuleBlockRead* m_ReadBack = nullptr;
};

}  // namespace kelo::app
