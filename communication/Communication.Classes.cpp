#include "Communication.Classes.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "Bitrates.Helper.h"
#include "Kelo.Localization.Helpers.h"
#include "Paths.h"
#include "Project.Classes.h"

namespace kelo::communication {

using localization::TLocalizerHelper;
namespace names = localization::names;

// TLoopDispatcher

void TLoopDispatcher::Post(std::function<void()> work) {
  {
    std::lock_guard lock(FLock);
    FQueue.push_back(std::move(work));
  }
  FWake.notify_one();
}

int TLoopDispatcher::ProcessEvents(int timeout_ms) {
  std::deque<std::function<void()>> batch;
  {
    std::unique_lock lock(FLock);
    FWake.wait_for(lock, std::chrono::milliseconds(std::max(timeout_ms, 0)), [this] { return !FQueue.empty(); });
    batch.swap(FQueue);
  }
  for (auto& work : batch) work();
  return static_cast<int>(batch.size());
}

// TWorkThread

// One step handed to the main thread. Both the posted work and DoStop run on the main thread, so
// `dropped` and the step never race; the worker only waits for `done` or `dropped`.
struct TWorkThread::TStepCall {
  std::mutex lock;
  std::condition_variable wake;
  bool done = false;
  bool dropped = false;
  bool finished = false;
  bool moved = false;  // the step went on to another step (it did not wait for anything)
};

TWorkThread::TWorkThread(TCommunication& comm, TStepDispatcher& dispatcher) : FComm(comm), FDispatcher(dispatcher) {}

TWorkThread::~TWorkThread() {
  FAlive.reset();
  DoStop();
}

void TWorkThread::Join() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TWorkThread::DoStart() {
  if (FfStarted || FThread.joinable()) return false;
  FfCancel = false;
  FfTerminated = false;
  FfStarted = true;  // set before the thread runs, so that a second DoStart sees it
  FThread = std::thread([this] { Execute(); });
  return true;
}

void TWorkThread::DoStop() {
  FfTerminated = true;
  FfFinished = true;
  {
    std::lock_guard lock(FLock);
    FfCancel = true;
    if (FPending) {
      std::lock_guard callLock(FPending->lock);
      FPending->dropped = true;
      FPending->wake.notify_all();
    }
  }
  FWake.notify_all();
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

bool TWorkThread::RunStepInMainThread(bool* finished, bool* moved) {
  auto call = std::make_shared<TStepCall>();
  {
    std::lock_guard lock(FLock);
    if (FfCancel) return false;
    FPending = call;
  }
  TCommunication* comm = &FComm;
  TWorkThread* self = this;
  FDispatcher.Post([call, comm, self, alive = std::weak_ptr<char>(FAlive)] {
    {
      std::lock_guard lock(call->lock);
      if (call->dropped) return;
    }
    const int before = comm->FnStep;
    comm->ProcessStep();
    bool finished = false;
    {
      std::lock_guard lock(call->lock);
      call->moved = comm->FnStep != before;
      call->finished = finished = comm->Kind() == ckNone;
      call->done = true;
      call->wake.notify_all();
    }
    // The job is over: with its answer the worker leaves its loop and waits for nothing more on
    // this thread. Join it after this step, so that no finished thread stays behind while the
    // client lives on (it may live to the end of the process).
    if (finished)
      self->FDispatcher.Post([self, alive] {
        if (!alive.expired()) self->Join();
      });
  });
  std::unique_lock lock(call->lock);
  call->wake.wait(lock, [&] { return call->done || call->dropped; });
  *finished = call->finished;
  *moved = call->moved;
  const bool ran = call->done;
  lock.unlock();
  std::lock_guard own(FLock);
  if (FPending == call) FPending.reset();
  return ran;
}

void TWorkThread::Execute() {
  FfFinished = false;
  FfStarted = true;
  while (!FfTerminated) {
    bool finished = false, moved = false;
    if (!RunStepInMainThread(&finished, &moved)) break;
    FfFinished = finished;
    if (finished) break;
    // The period paces the steps that wait (for the library, for the module's restart); a step
    // that went on to the next one is followed by it at once, so that binding and starting an
    // operation cost no fixed sleeps.
    std::unique_lock lock(FLock);
    if (FWake.wait_for(lock, std::chrono::milliseconds(moved ? 0 : FComm.ProcessPeriod()),
                       [this] { return FfCancel.load(); }))
      break;
  }
  FfStarted = false;
}

// Reasons

std::string FailureReasonText(int32_t reason) {
  switch (reason) {
    case LINKORA_REASON_BUS_OFF: return "the bus is off";
    case LINKORA_REASON_MODULE_BUSY: return "the module is busy (it is taking another transfer)";
    case LINKORA_REASON_REFUSED: return "the module refused the transfer";
    case LINKORA_REASON_ANSWER_LOST: return "an answer was lost (the module did not answer a frame in time)";
    case LINKORA_REASON_NO_MODULE: return "no module answered at this bit rate";
    case LINKORA_REASON_DRIVER_GONE: return "the CAN driver went away (droxd stopped)";
    case LINKORA_REASON_CLIENT_GONE: return "another program removed the client, net or hardware";
    case LINKORA_REASON_DAMAGED: return "the answer arrived damaged (incomplete or with a wrong CRC-32)";
    case LINKORA_REASON_DOUBLE_ID: return "more than one module answers with this module ID";
    case LINKORA_REASON_NO_ANSWER: return "the module answered the identify broadcast, then nothing";
    default: return {};
  }
}

std::string StateWords(int32_t status, int32_t reason) {
  if (std::string text = FailureReasonText(reason); !text.empty()) return text;
  switch (status) {
    case LINKORA_STATUS_NO_DATA: return "no data came back (the module's answer or information could not be read)";
    case LINKORA_STATUS_NO_CONTEXT: return "the module library is not bound to a connection";
    case LINKORA_STATUS_SEND_FAILED: return "a frame could not be sent (the driver refused it)";
    case LINKORA_STATUS_NOT_FOUND: return "no module with this ID was found on the bus";
    default: return "the module library failed";
  }
}

bool IsTransientReason(int32_t reason) {
  return reason == LINKORA_REASON_ANSWER_LOST || reason == LINKORA_REASON_DAMAGED ||
         reason == LINKORA_REASON_NO_ANSWER || reason == LINKORA_REASON_NO_MODULE;
}

const char* FailureReasonName(int32_t reason) {
  switch (reason) {
    case LINKORA_REASON_BUS_OFF: return "bus_off";
    case LINKORA_REASON_MODULE_BUSY: return "module_busy";
    case LINKORA_REASON_REFUSED: return "transfer_refused";
    case LINKORA_REASON_ANSWER_LOST: return "answer_lost";
    case LINKORA_REASON_NO_MODULE: return "no_module";
    case LINKORA_REASON_DRIVER_GONE: return "driver_gone";
    case LINKORA_REASON_CLIENT_GONE: return "client_removed";
    case LINKORA_REASON_DAMAGED: return "answer_damaged";
    case LINKORA_REASON_DOUBLE_ID: return "double_id";
    case LINKORA_REASON_NO_ANSWER: return "no_answer";
    default: return "";
  }
}

std::string RegisterText(std::string data) {
  data = data.substr(0, data.find('\0'));
  while (!data.empty() && (data.back() == '\n' || data.back() == '\r')) data.pop_back();
  return data;
}

// TCommunication

namespace {

// The detection: bind the library, wait until it is bound, start the detection and wait for it,
// take the modules that answered, then for each module start, wait for and take its information;
// release the library and announce the end.
enum TDetectStep {
  dsBegin,
  dsBind,
  dsWaitBound,
  dsStartDetection,
  dsWaitDetection,
  dsTakeModules,
  dsStartModuleInfo,
  dsWaitModuleInfo,
  dsTakeModuleInfo,
  dsNextModule,
  dsRelease,
  dsFinish
};
// The transmission: bind the library, wait until it is bound, start the transfer of the
// configuration and wait for it (a lost answer starts it again), wait while the module restarts,
// read its failure register and take its text; release the library and announce the end.
enum TSendStep {
  ssBegin,
  ssBind,
  ssWaitBound,
  ssStartTransfer,
  ssWaitTransfer,
  ssTransferred,
  ssWaitRestart,
  ssWaitRegister,
  ssTakeRegister,
  ssRelease,
  ssFinish
};

std::string ExeFolder() {
  std::string dir = platform::SuiteLibraryDir();
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace

TLoopDispatcher& TCommunication::DefaultDispatcher() {
  static TLoopDispatcher dispatcher;
  return dispatcher;
}

TCommunication::TCommunication() : TCommunication(DefaultDispatcher()) {}

TCommunication::TCommunication(TStepDispatcher& dispatcher, const std::string& app_path,
                               const std::string& library_name)
    : FDispatcher(&dispatcher), FsAppPath(app_path.empty() ? ExeFolder() : app_path) {
  if (FsAppPath.back() != '/') FsAppPath += '/';
  FLoader = std::make_unique<TDllLoader>(FsAppPath, library_name);
}

void TCommunication::SetAppPath(const std::string& app_path) {
  if (Running()) return;
  FsAppPath = app_path.empty() ? ExeFolder() : app_path;
  if (FsAppPath.back() != '/') FsAppPath += '/';
  FSession.reset();
  FLoader = std::make_unique<TDllLoader>(FsAppPath, kLinkoraLibraryName);
}

TCommunication::~TCommunication() {
  FEvents.Clear();
  OnDetect = nullptr;
  FWorker.reset();
  // A job cut short still has the library's worker running: release it before the library goes.
  FSession.reset();
}

platform::TSubscription TCommunication::Subscribe(TCommunicationHandler handler) {
  return FEvents.Subscribe(std::move(handler));
}

void TCommunication::Notify(TEventType type, const std::string& text, uint32_t color, int value, void* data,
                            TMessageSeverity severity) {
  const TCommunicationEventArgs args{*this, type, text, color, value, data, severity};
  FEvents.Notify(args);
}

void TCommunication::Message(const std::string& text, TMessageSeverity severity) {
  const uint32_t color = severity == msError     ? kColorError
                         : severity == msWarning ? kColorWarning
                         : severity == msFinished ? kColorFinished
                                                  : kColorWindowText;
  Notify(etInformation, text, color, 0, nullptr, severity);
}

uint32_t TCommunication::NowMs() const {
  using namespace std::chrono;
  return static_cast<uint32_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool TCommunication::Prepare(TCommunicationKind kind, const connection::TDroxConnection* connection,
                             int module_id) {
  if (!FLoader->IsDllLoaded() || connection == nullptr || !connection->IsConnected()) {
    if (connection != nullptr && connection->IsConnected())
      Message(FLoader->GetLastError(), msError);
    else
      Message(TLocalizerHelper::GetText(names::Communication_NotDroxConnection), msError);
    Message(TLocalizerHelper::GetText(names::App_InstallationDamaged), msWarning);
    Notify(etStateFinish, {}, kColorWindowText, 0);
    End(0);
    return false;
  }
  FWorker.reset();
  FeKind = kind;
  FnStep = 0;
  FTarget = TSessionTarget::Of(*connection);
  FSession = std::make_unique<TModuleSession>(*FLoader);
  FnModulNo = FnConfigNo = module_id;
  FDataStream.clear();
  FWorker = std::make_unique<TWorkThread>(*this, *FDispatcher);
  return true;
}

bool TCommunication::StartDetectEx(const connection::TDroxConnection* connection, bool call_event) {
  if (Running()) return false;  // one job at a time: the library holds one operation
  FfCallDetectEvent = call_event;
  if (!Prepare(ckDetectEx, connection, -1)) return false;
  FModules.Clear();
  if (!FWorker->DoStart()) {
    FeKind = ckNone;
    return false;
  }
  Message(TLocalizerHelper::GetText(names::Communication_DetectStarted));
  return true;
}

bool TCommunication::SendConfiguration(const connection::TDroxConnection* connection, int module_id,
                                       model::TProject* project) {
  if (project == nullptr || Running()) return false;
  if (!Prepare(ckSendConfig, connection, module_id)) return false;
  if (!project->ValidateTargetBitrate(FTarget.bitrate, FTarget.fd))
    Message(TLocalizerHelper::Format(names::Communication_SendBitrateChanged,
                                     model::TBitratesHelper::GetDisplayText(project->BusData()),
                                     model::TBitratesHelper::GetDisplayText(FTarget.bitrate, FTarget.fd)),
            msWarning);
  project->SetModuleID(module_id);
  if (!project->SaveAsConfigStream(FDataStream, false, false) || FDataStream.empty()) {
    // Nothing to transmit: no worker, the job ends at once.
    FWorker.reset();
    FeKind = ckNone;
    Message(TLocalizerHelper::GetText(names::Communication_TransmissionBufferFailed), msError);
    Notify(etStateFinish, {}, kColorWindowText, 0);
    End(0);
    return false;
  }
  if (!FWorker->DoStart()) {
    FeKind = ckNone;
    return false;
  }
  Message(TLocalizerHelper::Format(names::Communication_SendStarted, module_id));
  return true;
}

void TCommunication::Abort() {
  if (!Running()) return;
  if (FWorker) FWorker->DoStop();
  Release();
  FeKind = ckNone;
  End(0);
}

void TCommunication::ProcessStep() {
  switch (FeKind) {
    case ckDetectEx: FnStep = DetectStep(); break;
    case ckSendConfig: FnStep = SendStep(); break;
    default: break;
  }
}

void TCommunication::Failed(int32_t status) {
  if (FJob.eFailedPhase != jpNone) return;  // the first failure counts
  FJob.eFailedPhase = FePhase == jpNone ? jpBind : FePhase;
  FJob.nStatus = status;
  FJob.nReason = FSession && FSession->Bound() ? FSession->Reason() : 0;
}

void TCommunication::FailedWith(std::string_view text_name) {
  Failed(FnStatus);
  Message(TLocalizerHelper::Format(text_name, FnStatus) + ": " + StateWords(FnStatus, FSession->Reason()), msError);
}

void TCommunication::Begin() {
  FJob = {};
  FnAttempt = 0;
  FdwRetryAt = NowMs();
  FePhase = jpBind;
  Step(jsBind);
  FnCurrIndex = 0;
  FnFinalData = 0;
  FnCurrProgress = 0;
  Notify(etCommunicationStart, {}, kColorWindowText, 0);
}

bool TCommunication::Bind() {
  FnStatus = FSession->Bind(FTarget);
  if (FnStatus != 0) {
    FailedWith(names::Communication_TransmissionInitFailed);
    return false;
  }
  return true;
}

int TCommunication::Poll(int weight, int self, int next, int fail, int retry) {
  uint32_t progress = 0;
  FnStatus = FSession->Poll(&progress);
  if (FnStatus == TModuleSession::kRunning) {
    const int p = static_cast<int>(progress);
    Progress(std::min(100, FnCurrProgress + weight * p / 100));
    return self;
  }
  if (FnStatus == 0) return next;
  // A frame lost or damaged on the way: the protocol does not repeat a block, so the whole
  // exchange is repeated, a bounded number of times.
  const int32_t reason = FSession->Reason();
  // A module that is busy after an attempt of ours that failed may be busy with that very attempt:
  // it gives an unfinished transfer up after the protocol's answer time-out, then it takes the next.
  const bool ownAttemptPending = reason == LINKORA_REASON_MODULE_BUSY && FnAttempt > 0;
  if (retry >= 0 && (IsTransientReason(reason) || ownAttemptPending) && FnAttempt < FnRetries) {
    ++FnAttempt;
    if (ownAttemptPending) FdwRetryAt = NowMs() + kModuleGivesUp_ms + kRetryMargin_ms;
    Message(TLocalizerHelper::Format(names::Communication_AttemptRepeated, static_cast<int>(FnAttempt),
                                     static_cast<int>(FnRetries + 1), FailureReasonText(reason)),
            msWarning);
    return retry;
  }
  FailedWith(names::Communication_TransmissionFailed);
  return fail;
}

void TCommunication::Advance(int n) {
  FnCurrProgress = std::min(100, FnCurrProgress + n);
  Progress(FnCurrProgress);
}

void TCommunication::Release() {
  if (FSession) FSession->Release();
}

int TCommunication::DetectStep() {
  const int count = FModules.Count();
  const int weight = count == 0 ? 0 : static_cast<int>(std::lround(15.0 * (FnCurrIndex + 1) / count));
  switch (FnStep) {
    case dsBegin:
      Begin();
      return dsBind;
    case dsBind:
      return Bind() ? dsWaitBound : dsFinish;
    case dsWaitBound:
      return Poll(5, dsWaitBound, dsStartDetection, dsRelease);
    case dsStartDetection:
      FePhase = jpDetect;
      Step(jsDetect);
      FnCurrProgress = 5;
      FnStatus = FSession->StartDetection(static_cast<int32_t>(FdwTimeout));
      if (FnStatus != 1) {
        FailedWith(names::Communication_DetectFailed);
        return dsRelease;
      }
      return dsWaitDetection;
    case dsWaitDetection:
      return Poll(55, dsWaitDetection, dsTakeModules, dsRelease);
    case dsTakeModules: {
      // A detection that ended regularly still says why nobody answered (a bus off, a silent bus).
      FJob.nReason = FSession->Reason();
      Advance(55);
      std::string data;
      if (FSession->Fetch(data))
        for (size_t at = 0; at + kDetectRecordSize <= data.size(); at += kDetectRecordSize)
          FModules.AddModule(reinterpret_cast<const uint8_t*>(data.data()) + at, kDetectRecordSize);
      return dsStartModuleInfo;
    }
    case dsStartModuleInfo: {
      if (FePhase != jpModuleInfo) Step(jsModuleInfo);
      FePhase = jpModuleInfo;
      TDetectModule* module = FModules.Items(FnCurrIndex);
      if (module == nullptr) return dsNextModule;
      FnStatus = module->IsDoubleNo() ? 255 : FSession->StartBlockRead(module->ModuleID(), kBaseboardInfoBlock, FnDelayRcvTime);
      if (FnStatus != 1) module->SetInfoFailure(module->IsDoubleNo() ? LINKORA_REASON_DOUBLE_ID : FSession->Reason());
      return FnStatus == 1 ? dsWaitModuleInfo : dsNextModule;
    }
    case dsWaitModuleInfo: {
      // A module whose information cannot be read keeps its failure; the others are read all the
      // same (a busy module must not hide the rest of the bus).
      const int next = Poll(weight, dsWaitModuleInfo, dsTakeModuleInfo, dsNextModule);
      if (next == dsNextModule)
        if (TDetectModule* module = FModules.Items(FnCurrIndex))
          module->SetInfoFailure(FSession->Reason() ? FSession->Reason() : LINKORA_REASON_NO_ANSWER);
      return next;
    }
    case dsTakeModuleInfo: {
      Advance(weight);
      std::string data;
      if (TDetectModule* module = FModules.Items(FnCurrIndex); module && FSession->Fetch(data))
        module->ParseParamBuffer(reinterpret_cast<const uint8_t*>(data.data()), data.size());
      return dsNextModule;
    }
    case dsNextModule: {
      TDetectModule* module = FModules.Items(FnCurrIndex);
      if (FfCallDetectEvent && module != nullptr && OnDetect) OnDetect(*this, module);
      ++FnCurrIndex;
      FnAttempt = 0;
      if (FnCurrIndex < FModules.Count()) return dsStartModuleInfo;
      FnFinalData = 1;
      return dsRelease;
    }
    case dsRelease:
      Release();
      return dsFinish;
    default:  // dsFinish
      Notify(etStateFinish, TLocalizerHelper::GetText(names::Communication_DetectFinished), kColorWindowText, 0);
      End(FnFinalData);
      FeKind = ckNone;
      return dsFinish;
  }
}

int TCommunication::SendStep() {
  switch (FnStep) {
    case ssBegin:
      Begin();
      return ssBind;
    case ssBind:
      return Bind() ? ssWaitBound : ssFinish;
    case ssWaitBound:
      return Poll(5, ssWaitBound, ssStartTransfer, ssRelease);
    case ssStartTransfer: {
      if (static_cast<int32_t>(NowMs() - FdwRetryAt) < 0) return ssStartTransfer;  // the module still ends our last attempt
      if (FePhase != jpTransfer) Step(jsTransfer);
      FePhase = jpTransfer;
      Advance(15);
      Message(TLocalizerHelper::GetText(names::Communication_TransmissionSendConfig));
      if (FDataStream.empty()) {
        Message(TLocalizerHelper::GetText(names::Communication_TransmissionBufferFailed), msError);
        return ssRelease;
      }
      FnStatus = FSession->StartTransfer(FnModulNo, FDataStream, FnDelayXmtTime);
      if (FnStatus != 1) {
        FailedWith(names::Communication_TransmissionFailed);
        return ssRelease;
      }
      return ssWaitTransfer;
    }
    case ssWaitTransfer:
      return Poll(60, ssWaitTransfer, ssTransferred, ssRelease, ssStartTransfer);
    case ssTransferred:
      FnAttempt = 0;
      FJob.fTransferred = true;
      FePhase = jpAnswer;
      Advance(60);
      if (!FfReadAnswer) {
        FnFinalData = 1;
        return ssRelease;
      }
      Step(jsResetWait);
      Message(TLocalizerHelper::GetText(names::Communication_TransmissionWaitForReset));
      FdwCurrTime = NowMs();
      return ssWaitRestart;
    case ssWaitRestart:
      if (NowMs() - FdwCurrTime < FdwResetTime) return ssWaitRestart;
      Step(jsRegisterRead);
      Message(TLocalizerHelper::GetText(names::Communication_TransmissionReadFailure));
      FnStatus = FSession->StartBlockRead(FnModulNo, kFailureRegisterBlock, FnDelayRcvTime);
      if (FnStatus != 1) {
        FailedWith(names::Communication_TransmissionFailed);
        return ssRelease;
      }
      return ssWaitRegister;
    case ssWaitRegister:
      return Poll(5, ssWaitRegister, ssTakeRegister, ssRelease);
    case ssTakeRegister: {
      Advance(5);
      std::string data;
      if (FSession->Fetch(data) && !data.empty()) {
        data = RegisterText(std::move(data));
        FJob.fResponse = true;
        FJob.sResponse = data;
        Message(TLocalizerHelper::Format(names::Communication_TransmissionResponse, data));
      } else {
        Message(TLocalizerHelper::Format(names::Communication_ReadInfoEmptyFrmt, FnStatus,
                                         static_cast<int>(data.size())) +
                    ": the module's failure register could not be read",
                msWarning);
      }
      FnFinalData = 1;
      return ssRelease;
    }
    case ssRelease:
      Release();
      return ssFinish;
    default:  // ssFinish
      if (FnFinalData == 1) {
        Message(TLocalizerHelper::GetText(names::Communication_TransmissionFinished), msFinished);
        End(1);
      } else {
        End(0);
      }
      FeKind = ckNone;
      return ssFinish;
  }
}

}  // namespace kelo::communication
