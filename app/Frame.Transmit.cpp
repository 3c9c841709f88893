/*
 * Lays out a progress label, a progress bar that runs from 0 to 100 and a message pane, and
 * subscribes to the communication client's events until Finalize drops the subscription. Entering
 * the page sends the context's project to the selected module with Back and Next disabled. Events
 * from that job drive the progress bar and the messages, and the job's end enables the buttons
 * again.
 */
#include "Frame.Transmit.h"

#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "Config.Classes.h"
#include "Frame.Output.h"
#include "KeloWizardCtrl.h"

namespace kelo::app {

using namespace kelo::communication;
using namespace kelo::controls;

TTransmitFrame::TTransmitFrame(TWizardContext& context, TkeloWizardPage* page)
    : TPageFrame(context, page), m_Communication(context.Communication) {
  setObjectName("TransmitFrame");
}

void TTransmitFrame::Initialize() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 8);
  m_ProgressLabel = new QLabel(this);
  m_Progress = new QProgressBar(this);
  m_Progress->setObjectName("pbTransmit");
  m_Progress->setRange(0, 100);
  m_Progress->setValue(0);
  m_Output = new TOutputFrame(this);
  layout->addWidget(m_ProgressLabel);
  layout->addWidget(m_Progress);
  layout->addWidget(m_Output, 1);
  // Finalize resets this subscription so that the callback no longer reaches the frame.
  m_JobEvents = m_Communication.Subscribe([this](const TCommunicationEventArgs& args) { OnCommunication(args); });
}

void TTransmitFrame::Finalize() { m_JobEvents.Reset(); }

void TTransmitFrame::Enter(TPageEntry) {
  m_Output->Clear();
  TCommunication& comm = m_Communication;
  // A job that is already running leaves the page as it is, although the messages have been
  // cleared.
  if (comm.Running()) return;
  m_Progress->setValue(0);
  for (auto kind : {bkBack, bkNext}) m_WizardPage->EnableButton(kind, false);
  // Cancel stays available: it ends the transfer (the main window aborts the running job).
  m_WizardPage->EnableButton(bkCancel, true);
  m_Running = true;
  if (!comm.SendConfiguration(&m_Context.Connection, m_Context.ModuleID, &m_Context.Configuration.Project())) {
    // A send that fails to start leaves no job to wait for, so all three buttons come back at
    // once.
    m_Running = false;
    for (auto kind : {bkBack, bkNext, bkCancel}) m_WizardPage->EnableButton(kind, true);
  }
}

void TTransmitFrame::OnCommunication(const TCommunicationEventArgs& args) {
  // Events arriving outside this frame's transfer, and events whose sender kind is ckDetectEx, are
  // ignored.
  if (!m_Running || args.Sender.Kind() == ckDetectEx) return;
  if (ShowJobEvent(args, m_Progress, m_Output) || args.EventType != etCommunicationEnd) return;
  // Whatever the outcome: the messages say what happened.
  m_Running = false;
  m_Progress->setValue(0);
  for (auto kind : {bkBack, bkNext, bkCancel}) m_WizardPage->EnableButton(kind, true);
}

void TTransmitFrame::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageTransmit_Caption"));
  m_WizardPage->SetTitle(LocText("PageTransmit_Title"));
  m_WizardPage->SetSubTitle(LocText("PageTransmit_SubTitle"));
  if (m_ProgressLabel) m_ProgressLabel->setText(LocText("PageTransmit_TextProgress"));
}

}  // namespace kelo::app
