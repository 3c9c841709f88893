// The Transmit Configuration page: runs the transmit session (communication/TransmitSession, as
// `kalvo transmit` does) for the module selected on the Module Detection page and shows it: the
// progress and the client's messages of the transfer, the read-back of the configuration (block 0)
// once the module answered, and the verdict on what the module holds.
#pragma once

#include <memory>

#include "Communication.Classes.h"
#include "Page.Base.h"
#include "TransmitJudgement.h"
#include "TransmitSession.h"

class QLabel;
class QProgressBar;
class QTimer;

namespace kelo::app {

class TOutputWidget;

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
  void OnSession(const communication::TTransmitEvent& event);
  void SessionEnded();
  void EndRunning();
  void ShowVerdict();

  communication::TCommunication& m_Communication;
  std::unique_ptr<communication::TTransmitSession> m_Session;
  QTimer* m_Tick = nullptr;  // the session goes on while it runs
  bool m_Running = false;
  bool m_Cancelled = false;
  bool m_Judged = false;
  communication::TTransmitFacts m_Facts;
  communication::TTransmitJudgement m_Judgement;
  QLabel* m_ProgressLabel = nullptr;
  QProgressBar* m_Progress = nullptr;
  QLabel* m_Verdict = nullptr;
  TOutputWidget* m_Output = nullptr;
};

}  // namespace kelo::app
