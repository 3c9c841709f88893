/*
 * Runs the transmission of the project to the selected module and shows it on the page. Enter
 * resets the previous result, turns off Back and Next and starts the session. A 20 ms timer drives
 * the session's Tick, and the session reports back through OnEvent, which OnSession dispatches. On
 * the ekEnded event, SessionEnded copies the outcome's facts, judgement and cancelled flag into
 * the page and shows the verdict as a label and as an output line. EndRunning then turns the
 * buttons back on, and VerdictText picks one message from those three values, where the first
 * matching case wins.
 */
#include "Page.Transmit.h"

#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>

#include "Colors.h"
#include "Config.Classes.h"
#include "DroxConnection.h"
#include "Widget.Output.h"
#include "Kelo.Localization.Helpers.h"
#include "KeloWizardCtrl.h"
#include "Linkora.h"

namespace kelo::app {

using namespace kelo::communication;
using namespace kelo::controls;
namespace loc = kelo::localization;

namespace {

// The session advances only on the timer's timeouts, so it moves only while the timer runs: Enter
// starts the timer, SessionEnded and Finalize stop it.
constexpr int kTick_ms = 20;

// The reason of the module communication library in the user's language; the library's state when
// no reason is known.
std::string ReasonWords(int32_t reason, int32_t status) {
  // A reason that is not in this table, zero among them, falls through to the state text, which
  // carries the status number.
  static const std::pair<int32_t, const char*> kNames[] = {
      {LINKORA_REASON_BUS_OFF, "PageTransmit_ReasonBusOff"},
      {LINKORA_REASON_MODULE_BUSY, "PageTransmit_ReasonModuleBusy"},
      {LINKORA_REASON_REFUSED, "PageTransmit_ReasonRefused"},
      {LINKORA_REASON_ANSWER_LOST, "PageTransmit_ReasonAnswerLost"},
      {LINKORA_REASON_NO_MODULE, "PageTransmit_ReasonNoModule"},
      {LINKORA_REASON_DRIVER_GONE, "PageTransmit_ReasonDriverGone"},
      {LINKORA_REASON_CLIENT_GONE, "PageTransmit_ReasonClientGone"},
      {LINKORA_REASON_DAMAGED, "PageTransmit_ReasonDamaged"},
      {LINKORA_REASON_DOUBLE_ID, "PageTransmit_ReasonDoubleId"},
      {LINKORA_REASON_NO_ANSWER, "PageTransmit_ReasonNoAnswer"},
  };
  for (const auto& [r, name] : kNames)
    if (r == reason) return loc::LoadResString(name);
  // For example, an unlisted reason with status 5 gives the PageTransmit_ReasonState text
  // formatted with 5.
  return loc::TLocalizerHelper::Format("PageTransmit_ReasonState", status);
}

}  // namespace

// Only a reference to the context's communication object is kept, so that object must outlive the
// page.
TTransmitPage::TTransmitPage(TWizardContext& context, TkeloWizardPage* page)
    : TPage(context, page), m_Communication(context.Communication) {
  setObjectName("TransmitFrame");
}

void TTransmitPage::Initialize() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 12, 16, 8);
  m_ProgressLabel = new QLabel(this);
  m_Progress = new QProgressBar(this);
  m_Progress->setObjectName("pbTransmit");
  m_Progress->setRange(0, 100);
  m_Progress->setValue(0);
  m_Verdict = new QLabel(this);
  m_Verdict->setObjectName("lblVerification");
  m_Verdict->setWordWrap(true);
  m_Verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
  m_Verdict->hide();
  m_Output = new TOutputWidget(this);
  layout->addWidget(m_ProgressLabel);
  layout->addWidget(m_Progress);
  layout->addWidget(m_Verdict);
  // Stretch factor 1 gives the output widget all the height the labels and the bar leave.
  layout->addWidget(m_Output, 1);
  // The wizard never takes the connection to another bit rate: without a follow policy the job
  // reads the module's answer at the connection's bit rate.
  m_Session = std::make_unique<TTransmitSession>(m_Communication, m_Context.Connection);
  // The callback holds `this`; the page owns the session and Finalize resets it, so the callback
  // does not outlive the page.
  m_Session->OnEvent = [this](const TTransmitEvent& e) { OnSession(e); };
  m_Tick = new QTimer(this);
  m_Tick->setInterval(kTick_ms);
  // The null check covers timeouts that arrive after Finalize has reset the session.
  connect(m_Tick, &QTimer::timeout, this, [this] {
    if (m_Session) m_Session->Tick();
  });
}

void TTransmitPage::Finalize() {
  if (m_Tick) m_Tick->stop();
  m_Session.reset();
}

void TTransmitPage::Enter(TPageEntry) {
  m_Output->Clear();
  // The old messages are cleared even when no run starts. No run starts while the client runs
  // another job, while this page already runs, or when there is no session.
  if (m_Communication.Running() || m_Running || !m_Session) return;
  // The previous result is reset, so VerdictText returns empty text and Verified returns false
  // until this run ends.
  m_Judged = false;
  m_Cancelled = false;
  m_Facts = TTransmitFacts{};
  m_Verdict->hide();
  m_Progress->setValue(0);
  for (auto kind : {bkBack, bkNext}) m_WizardPage->EnableButton(kind, false);
  // Cancel stays available: it ends the transfer or the read-back (CancelWork).
  m_WizardPage->EnableButton(bkCancel, true);
  m_Running = true;
  // The timer starts only when Start accepts. On refusal, EndRunning clears m_Running and turns
  // all buttons back on at once.
  if (m_Session->Start(m_Context.ModuleID, m_Context.Configuration.Project(), true)) m_Tick->start();
  else EndRunning();
}

bool TTransmitPage::CancelWork() {
  // Returns false when nothing runs. Otherwise it asks the session to cancel, and the page's own
  // end follows from the session's ekEnded event.
  if (!m_Running) return false;
  // The session ends at once and announces it; the page ends with it.
  if (m_Session) m_Session->Cancel();
  return true;
}

void TTransmitPage::OnSession(const TTransmitEvent& e) {
  switch (e.kind) {
    case TTransmitEvent::ekJob:
      // The job's end: its progress is done.
      if (!ShowJobEvent(*e.job, m_Progress, m_Output)) m_Progress->setValue(0);
      break;
    case TTransmitEvent::ekStep:
      if (e.step == tsReadBack)
        m_Output->AddText(LocText("PageTransmit_TextReadBack"), palette().color(QPalette::WindowText));
      break;
    case TTransmitEvent::ekMessage:
      m_Output->AddText(QString::fromStdString(e.text), palette().color(QPalette::WindowText));
      break;
    case TTransmitEvent::ekEnded: SessionEnded(); break;
  }
}

// What the transmission came to, shown as the verdict.
void TTransmitPage::SessionEnded() {
  // Ticking stops first. The outcome is copied into the page's fields, so VerdictText, ShowVerdict
  // and Verified read those fields and not the session.
  m_Tick->stop();
  const TTransmitOutcome& outcome = m_Session->Outcome();
  m_Facts = outcome.facts;
  m_Judgement = outcome.judgement;
  m_Cancelled = outcome.cancelled;
  m_Judged = true;
  ShowVerdict();
  const QColor color = m_Cancelled || !m_Judgement.Held() ? kVerdictBad : kVerdictGood;
  m_Output->AddText(VerdictText(), color);
  // EndRunning sets the bar to zero, so the full bar for a transferred, uncancelled run has to be
  // set after it.
  EndRunning();
  // A configuration that reached the module is a finished transmission, whatever the read-back
  // found; the verdict beside it says that.
  if (m_Facts.transferred && !m_Cancelled) m_Progress->setValue(m_Progress->maximum());
}

void TTransmitPage::EndRunning() {
  // The messages say what happened.
  m_Running = false;
  m_Progress->setValue(0);
  for (auto kind : {bkBack, bkNext, bkCancel}) m_WizardPage->EnableButton(kind, true);
}

QString TTransmitPage::VerdictText() const {
  // Before the first run ends, the text is empty.
  if (!m_Judged) return {};
  const TTransmitFacts& f = m_Facts;
  const std::string& reason = m_Judgement.reason;
  std::string text;
  // The cases are checked in order. For example, a transfer that succeeded with no answer read and
  // an empty movedTo reaches the VerifyNoAnswer branch.
  if (m_Cancelled) {
    text = loc::LoadResString("PageTransmit_VerifyCancelled");
  } else if (m_Judgement.Held()) {
    text = loc::LoadResString("PageTransmit_Verified");
    if (!m_Judgement.warnings.empty())
      text += "\n" + loc::TLocalizerHelper::Format("PageTransmit_VerifiedOtherAnswer", f.answer);
  } else if (!f.transferred) {
    text = loc::TLocalizerHelper::Format("PageTransmit_VerifyNotSent", ReasonWords(f.transferReason, f.transferStatus));
  } else if (!f.answerRead && !f.movedTo.empty()) {
    text = loc::TLocalizerHelper::Format("PageTransmit_VerifyMoved", f.movedTo, f.bitrate);
  } else if (!f.answerRead) {
    text = loc::TLocalizerHelper::Format("PageTransmit_VerifyNoAnswer",
                                         f.answerReason ? ReasonWords(f.answerReason, 0) : ReasonWords(0, f.answerStatus));
  } else if (reason == "module_refused") {
    text = loc::TLocalizerHelper::Format("PageTransmit_VerifyRefused", f.answer);
  } else if (reason == "other_configuration") {
    text = loc::TLocalizerHelper::Format("PageTransmit_VerifyOther", f.answer);
  } else {
    text = loc::TLocalizerHelper::Format("PageTransmit_VerifyUnreadable", f.answer,
                                         ReasonWords(f.readBackReason, f.readBackStatus));
  }
  return QString::fromStdString(text);
}

void TTransmitPage::ShowVerdict() {
  // The guard covers calls that come before Initialize has built the label.
  if (!m_Verdict) return;
  m_Verdict->setVisible(m_Judged);
  if (!m_Judged) return;
  m_Verdict->setText(VerdictText());
  QPalette pal = m_Verdict->palette();
  // The colour follows the same rule as the output line in SessionEnded: bad when the run was
  // cancelled or the judgement does not hold.
  pal.setColor(QPalette::WindowText, m_Cancelled || !m_Judgement.Held() ? kVerdictBad : kVerdictGood);
  m_Verdict->setPalette(pal);
  QFont font = m_Verdict->font();
  font.setBold(true);
  m_Verdict->setFont(font);
}

void TTransmitPage::TranslationChanged(int) {
  m_WizardPage->SetCaption(LocText("PageTransmit_Caption"));
  m_WizardPage->SetTitle(LocText("PageTransmit_Title"));
  m_WizardPage->SetSubTitle(LocText("PageTransmit_SubTitle"));
  if (m_ProgressLabel) m_ProgressLabel->setText(LocText("PageTransmit_TextProgress"));
  // The verdict label is rebuilt in the new language; lines already in the output widget keep
  // their old language.
  ShowVerdict();
}

}  // namespace kelo::app
