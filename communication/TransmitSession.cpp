#include "TransmitSession.h"

#include "Bitrates.Helper.h"
#include "ModuleSession.h"
#include "Project.Classes.h"

namespace kelo::communication {

namespace {

std::string ReasonWords(int32_t reason, const std::string& fallback) {
  const std::string text = FailureReasonText(reason);
  return text.empty() ? fallback : text;
}

}  // namespace

// One block read of the session: the library's exchange runs on its own worker; the session asks
// for its state at each Tick.
struct TTransmitSession::TBlockRead {
  std::unique_ptr<TModuleSession> session;  // while the read runs
  int32_t status = -2;
  int32_t reason = 0;
  std::string data;
};

TTransmitSession::TTransmitSession(TCommunication& communication, connection::TDroxConnection& connection,
                                   TTransmitPolicy policy)
    : FComm(communication), FConnection(connection), FPolicy(std::move(policy)) {
  FJobEvents = FComm.Subscribe([this](const TCommunicationEventArgs& a) {
    // The job of this session only (its events while it starts, too).
    if (FeState != stJob || a.Sender.Kind() == ckDetectEx) return;
    Emit(TTransmitEvent::ekJob, {}, a.Severity, &a);
    if (a.EventType == etCommunicationEnd) FfJobEnded = true;
  });
}

TTransmitSession::~TTransmitSession() {
  FJobEvents.Reset();
  FRead.reset();
}

int32_t TTransmitSession::Refine(int32_t reason) const {
  return FPolicy.checkBus && !FOutcome.cancelled ? FPolicy.checkBus(reason) : reason;
}

void TTransmitSession::Emit(TTransmitEvent::TKind kind, const std::string& text, TMessageSeverity severity,
                            const TCommunicationEventArgs* job) {
  if (!OnEvent) return;
  const TTransmitEvent e{kind, FeStep, text, severity, job};
  OnEvent(e);
}

void TTransmitSession::Step(TTransmitStep step, const std::string& text) {
  FeStep = step;
  Emit(TTransmitEvent::ekStep, text);
}

bool TTransmitSession::Start(int module, model::TProject& project, bool verify) {
  if (Running()) return false;
  FOutcome = TTransmitOutcome{};
  FRead.reset();
  FfJobEnded = false;
  TTransmitFacts& f = FOutcome.facts;
  f.module = module;
  f.bitrate = FConnection.m_bitrate.AsString();
  f.verify = verify;
  // The module moves to another bit rate with this configuration: it restarts there.
  FfMoves = !project.ValidateTargetBitrate(FConnection.BitrateParameterText(), FConnection.IsFD());
  FNewRate = project.BusData().ConnectionBitrate();
  FOutcome.moduleBitrate = FfMoves ? FNewRate : std::nullopt;
  FsMovedTo = Following() && FNewRate ? FNewRate->AsString() : model::TBitratesHelper::GetDisplayText(project.BusData());
  // Where the session follows the module, the job ends after the transfer: the module answers
  // at its new bit rate, or at the old one where it refused the new one.
  FComm.SetReadAnswer(!(FfMoves && Following()));
  FeState = stJob;
  Step(tsSend);
  if (!FComm.SendConfiguration(&FConnection, module, &project)) {
    // Nothing was sent; the job's messages said why.
    FOutcome.error = "the configuration could not be prepared for transmission";
    Judge();
    return false;
  }
  return true;
}

bool TTransmitSession::Tick() {
  switch (FeState) {
    case stJob:
      if (FfJobEnded && !FComm.Running()) JobEnded();
      break;
    case stRestartWait:
      if (std::chrono::steady_clock::now() - FRestartedAt < std::chrono::milliseconds(FComm.ResetTime())) break;
      Message("Receive failure data");
      BeginRead(kFailureRegisterBlock, stStayedRead);
      break;
    case stStayedRead:
      if (ReadEnded()) StayedReadEnded();
      break;
    case stMovedRead:
      if (ReadEnded()) MovedReadEnded();
      break;
    case stReadBack:
      if (ReadEnded()) ReadBackEnded();
      break;
    case stIdle:
    case stEnded: break;
  }
  return Running();
}

void TTransmitSession::Cancel() {
  if (!Running()) return;
  FOutcome.cancelled = true;
  FRead.reset();  // a block read that runs ends; the library is released
  if (FeState == stJob) {
    // The client announces the job's end; what the job came to is taken all the same.
    if (FComm.Running()) FComm.Abort();
    JobEnded();
    return;
  }
  Judge();
}

// The job ended: what it came to, then the module's answer where the job could not read it, then
// the read-back once the module answered.
void TTransmitSession::JobEnded() {
  const TJobResult& job = FComm.LastJob();
  TTransmitFacts& f = FOutcome.facts;
  f.transferred = job.fTransferred;
  f.answerRead = job.fResponse;
  f.answer = job.fResponse ? job.sResponse : std::string();
  if (!job.fTransferred) {
    f.transferReason = Refine(job.nReason);
    f.transferStatus = job.nStatus;
    Judge();
    return;
  }
  if (FfMoves && Following()) {
    if (FOutcome.cancelled) Judge();
    else BeginFollow();
    return;
  }
  if (!job.fResponse) {
    f.answerReason = job.eFailedPhase == jpAnswer ? Refine(job.nReason) : job.nReason;
    f.answerStatus = job.nStatus;
    if (job.eFailedPhase == jpAnswer && !f.answerReason) f.answerWhy = "state " + std::to_string(job.nStatus);
    // A module that took another bit rate restarts there and is silent at the connection's.
    if (FfMoves) f.movedTo = FsMovedTo;
  }
  if (FOutcome.cancelled) Judge();
  else ReadBackOrJudge();
}

// The module restarts at its new bit rate and is silent at the old one; one that refused the bit
// rate stays at the old one and answers there. The module leaves the bus when it takes the
// configuration: who is left on the net is known once it restarted.
void TTransmitSession::BeginFollow() {
  Step(tsFollow, "configuration sent; the module restarts at " + FsMovedTo);
  Message("Wait for automatic module reset");
  FRestartedAt = std::chrono::steady_clock::now();
  FeState = stRestartWait;
}

void TTransmitSession::StayedReadEnded() {
  TTransmitFacts& f = FOutcome.facts;
  if (ReadOk()) {
    f.answerRead = true;
    f.answer = RegisterText(FRead->data);
    Message("Response from module '" + f.answer + "' (at " + f.bitrate + ")");
    ReadBackOrJudge();
    return;
  }
  if (IsBusFailure(FRead->reason)) {
    f.answerReason = Refine(FRead->reason);
    Judge();
    return;
  }
  f.movedTo = FsMovedTo;
  Message("configuration sent; the module now uses " + FsMovedTo);
  std::string why;
  if (!FNewRate) {
    why = "the connection cannot run at the module's bit rate";
  } else if (FPolicy.mayFollow(&why)) {
    const drox::THandle hw = FConnection.m_hardwareHandle;
    if (!FConnection.ConnectToHardware(hw, *FNewRate)) {
      why = "kalvo cannot connect to hardware " + std::to_string(hw) + " at " + FsMovedTo + " (" +
            drox::ResultText(FConnection.LastError()) + ")";
    } else if (FConnection.m_bitrate.AsString() != FNewRate->AsString()) {
      why = "hardware " + std::to_string(hw) + " runs at " + FConnection.m_bitrate.AsString() + " (net '" +
            FConnection.m_netName + "')";
    } else {
      FOutcome.followed = true;
      Message(FConnection.GetConnectionInfo() + " (" + FConnection.m_bitrate.AsString() + ")");
      BeginRead(kFailureRegisterBlock, stMovedRead);
      return;
    }
  }
  f.answerWhy = why;
  ReadBackOrJudge();
}

void TTransmitSession::MovedReadEnded() {
  TTransmitFacts& f = FOutcome.facts;
  if (ReadOk()) {
    f.answerRead = true;
    f.answer = RegisterText(FRead->data);
    Message("Response from module '" + f.answer + "'");
  } else {
    f.answerReason = Refine(FRead->reason);
    f.answerWhy = ReasonWords(f.answerReason, "state " + std::to_string(FRead->status));
  }
  ReadBackOrJudge();
}

void TTransmitSession::ReadBackOrJudge() {
  const TTransmitFacts& f = FOutcome.facts;
  if (!f.answerRead || !f.verify) {
    Judge();
    return;
  }
  Step(tsReadBack, "Read back the configuration (block 0)");
  BeginRead(0, stReadBack);
}

void TTransmitSession::ReadBackEnded() {
  TTransmitFacts& f = FOutcome.facts;
  if (ReadOk()) {
    f.readBack = FRead->data == FComm.ConfigurationData();
  } else {
    f.readBackReason = Refine(FRead->reason);
    f.readBackStatus = FRead->status;
  }
  Judge();
}

void TTransmitSession::Judge() {
  FRead.reset();
  FOutcome.judgement = JudgeTransmit(FOutcome.facts);
  FeState = stEnded;
  FeStep = tsJudge;
  Emit(TTransmitEvent::ekEnded);
}

void TTransmitSession::BeginRead(int block, TState state) {
  FeState = state;
  FRead = std::make_unique<TBlockRead>();
  const TDllLoader& loader = FComm.Loader();
  if (!loader.IsDllLoaded() || !FConnection.IsConnected()) return;
  auto session = std::make_unique<TModuleSession>(loader);
  FRead->status = session->Bind(TSessionTarget::Of(FConnection));
  if (FRead->status != 0) {
    FRead->reason = session->Reason();
    return;
  }
  FRead->status = session->StartBlockRead(FOutcome.facts.module, block);
  if (FRead->status != TModuleSession::kRunning && FRead->status != 0) {
    FRead->reason = session->Reason();
    return;
  }
  FRead->session = std::move(session);
}

bool TTransmitSession::ReadEnded() {
  if (!FRead->session) return true;
  if (FRead->status == TModuleSession::kRunning) FRead->status = FRead->session->Poll();
  if (FRead->status == TModuleSession::kRunning) return false;
  if (FRead->status == 0) {
    if (!FRead->session->Fetch(FRead->data)) FRead->data.clear();
  } else {
    FRead->reason = FRead->session->Reason();
  }
  FRead->session.reset();  // releases the library
  return true;
}

bool TTransmitSession::ReadOk() const { return FRead && FRead->status == 0 && !FRead->data.empty(); }

}  // namespace kelo::communication
