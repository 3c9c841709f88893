// TCommunication: the program's side of module communication. It runs two jobs on the module
// communication library: detecting the modules on the bus (ckDetectEx) and transmitting the
// project's configuration to one module (ckSendConfig). A job is a step machine; the worker
// TWorkThread sleeps 50 ms between steps and hands each step to the owner's main thread through a
// TStepDispatcher, so every call into the library and every event happens on the main thread.
//
//   TLoopDispatcher loop;                        // a plain main loop (the wizard uses Qt's)
//   TCommunication comm(loop);
//   auto events = comm.Subscribe([&page](const TCommunicationEventArgs& e) { page.OnComm(e); });
//   comm.SendConfiguration(&connection, 1, &project);
//   while (comm.Running()) loop.ProcessEvents(100);
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "DllLoader.h"
#include "ModuleSession.h"
#include "DroxConnection.h"
#include "Modules.Classes.h"
#include "Subscription.h"

namespace kelo::model {
class TProject;
}

namespace kelo::communication {

enum TCommunicationKind { ckNone = 0, ckDetectEx = 1, ckSendConfig = 2 };
enum TEventType {
  etInformation = 0,
  etStateProgress = 1,
  etStateFinish = 2,
  etCommunicationStart = 3,
  etCommunicationEnd = 4,
  etStep = 5,  // the job entered the step in Value (TJobStep)
};

// How a message of a job is to be taken; its colour follows from it.
enum TMessageSeverity { msPlain = 0, msWarning = 1, msError = 2, msFinished = 3 };

// The steps of a job, announced as they begin (etStep), for progress and timing.
enum TJobStep { jsBind = 0, jsDetect, jsModuleInfo, jsTransfer, jsResetWait, jsRegisterRead };

// Colours: low byte red, then green, then blue.
inline constexpr uint32_t kColorWindowText = 0xFF000008;  // the system's window-text colour
inline constexpr uint32_t kColorError = 0x000099;         // dark red
inline constexpr uint32_t kColorWarning = 0x993300;       // dark blue
inline constexpr uint32_t kColorFinished = 0x056900;      // dark green

class TCommunication;

// Where a job stopped.
enum TJobPhase { jpNone = 0, jpBind, jpDetect, jpModuleInfo, jpTransfer, jpAnswer };

// What the last job came to, beyond its messages: for callers that must tell a user or a script why
// (the command line). The wizard shows the messages only.
struct TJobResult {
  TJobPhase eFailedPhase = jpNone;  // the phase that failed; jpNone when the job ended regularly
  int32_t nStatus = 0;              // the library's status there
  int32_t nReason = 0;              // the library's reason there (LINKORA_REASON_...), 0 when unknown
  bool fTransferred = false;        // transmission: the configuration reached the module
  bool fResponse = false;           // transmission: the failure register was read
  std::string sResponse;            // its text (up to its first NUL, without the line end)
};

// A reason of the module communication library in words ("the bus is off", ...); empty for 0.
std::string FailureReasonText(int32_t reason);
// Reasons that a repetition of the exchange may mend: a frame lost or damaged on the way (the
// identify answer included, which makes a present module look absent).
bool IsTransientReason(int32_t reason);
// A failed exchange in words, said after the texts that give its bare state ("Transmission failed
// (state -5)"): the reason the library gave, else what the state means ("no module with this ID
// was found on the bus").
std::string StateWords(int32_t status, int32_t reason);
// Short names of the reasons for scripts ("bus_off", "module_busy", ...); empty for 0.
const char* FailureReasonName(int32_t reason);
// The failure register's answer as text: up to its first NUL, without the line end.
std::string RegisterText(std::string data);

struct TCommunicationEventArgs {
  TCommunication& Sender;
  TEventType EventType;
  const std::string& Text;
  uint32_t Color;
  int Value;
  void* Data;
  TMessageSeverity Severity = msPlain;
};

// A handler of the events of the jobs.
using TCommunicationHandler = std::function<void(const TCommunicationEventArgs& args)>;

using TDetectEvent = std::function<void(TCommunication& sender, TDetectModule* module)>;

// Hands work to the owner's main thread. Post may be called from any thread; the function must
// run on the main thread, in the order posted.
class TStepDispatcher {
 public:
  virtual ~TStepDispatcher() = default;
  virtual void Post(std::function<void()> work) = 0;
};

// The dispatcher of a plain main loop: the main thread calls ProcessEvents.
class TLoopDispatcher : public TStepDispatcher {
 public:
  void Post(std::function<void()> work) override;
  // Runs what was posted; waits up to timeout_ms for the first piece of work. Returns how many ran.
  int ProcessEvents(int timeout_ms);

 private:
  std::mutex FLock;
  std::condition_variable FWake;
  std::deque<std::function<void()>> FQueue;
};

// The worker of one job: runs a step on the main thread, sleeps the sample time, and again, until
// the job is back at ckNone or the worker is stopped.
class TWorkThread {
 public:
  TWorkThread(TCommunication& comm, TStepDispatcher& dispatcher);
  ~TWorkThread();  // stops the thread
  TWorkThread(const TWorkThread&) = delete;
  TWorkThread& operator=(const TWorkThread&) = delete;

  // Starts the thread unless it already runs (false then); clears the cancel flag.
  bool DoStart();
  // Terminates the thread and waits for it. Called on the main thread: a step waiting for the main
  // thread is dropped, not run.
  void DoStop();
  // Waits for a thread that ends by itself (its job is over). On the main thread, after the last
  // step: the worker waits for nothing more there.
  void Join();

  bool IsFinished() const { return FfFinished; }
  bool IsStarted() const { return FfStarted; }
  bool Terminated() const { return FfTerminated; }

 private:
  struct TStepCall;
  void Execute();
  bool RunStepInMainThread(bool* finished, bool* moved);

  TCommunication& FComm;
  TStepDispatcher& FDispatcher;
  std::thread FThread;
  std::atomic<bool> FfFinished{false};
  std::atomic<bool> FfStarted{false};
  std::atomic<bool> FfCancel{false};
  std::atomic<bool> FfTerminated{false};
  std::mutex FLock;
  std::condition_variable FWake;
  std::shared_ptr<TStepCall> FPending;
  // Alive as long as this object: work posted to the main thread checks it before touching it.
  std::shared_ptr<char> FAlive = std::make_shared<char>();
};

class TCommunication {
 public:
  // The application-wide object: the process's plain loop dispatcher, the library from the
  // program folder. The wizard sets its own dispatcher before the first job.
  TCommunication();
  explicit TCommunication(TStepDispatcher& dispatcher, const std::string& app_path = {},
                          const std::string& library_name = kLinkoraLibraryName);
  ~TCommunication();
  TCommunication(const TCommunication&) = delete;
  TCommunication& operator=(const TCommunication&) = delete;

  // The plain loop dispatcher of the parameterless constructor.
  static TLoopDispatcher& DefaultDispatcher();
  void SetDispatcher(TStepDispatcher& dispatcher) { FDispatcher = &dispatcher; }
  // The folder the module communication library is loaded from (empty: the program's folder).
  // Ignored while a job runs.
  void SetAppPath(const std::string& app_path);

  bool StartDetectEx(const connection::TDroxConnection* connection, bool call_event);
  bool SendConfiguration(const connection::TDroxConnection* connection, int module_id, model::TProject* project);

  // The handler hears every event of every job while the subscription lives (an empty handler is
  // not added).
  [[nodiscard]] platform::TSubscription Subscribe(TCommunicationHandler handler);

  bool Running() const { return FeKind != ckNone; }
  TCommunicationKind Kind() const { return FeKind; }
  const TDetectModules& DetectedModules() const { return FModules; }
  TDetectEvent OnDetect;
  uint32_t ProcessPeriod() const { return FdwSampleTime; }
  void SetProcessPeriod(uint32_t ms) { FdwSampleTime = ms; }
  uint32_t DetectTimeout() const { return FdwTimeout; }
  void SetDetectTimeout(uint32_t ms) { FdwTimeout = ms; }
  uint32_t ResetTime() const { return FdwResetTime; }
  void SetResetTime(uint32_t ms) { FdwResetTime = ms; }
  int32_t DelayXmtTime() const { return FnDelayXmtTime; }
  void SetDelayXmtTime(int32_t ms) { FnDelayXmtTime = ms; }
  int32_t DelayRcvTime() const { return FnDelayRcvTime; }
  void SetDelayRcvTime(int32_t ms) { FnDelayRcvTime = ms; }

  // False: a transmission ends after the transfer, without the reset wait and the failure
  // register read (the module will answer at another bit rate than the connection's). Default true.
  void SetReadAnswer(bool value) { FfReadAnswer = value; }
  // How often a transfer is repeated when an answer was lost or damaged on the way (each
  // repetition is reported); reads repeat themselves in the library. Default 2.
  void SetRetries(uint32_t count) { FnRetries = count; }
  uint32_t Retries() const { return FnRetries; }
  bool ReadAnswer() const { return FfReadAnswer; }
  const TJobResult& LastJob() const { return FJob; }

  const TDllLoader& Loader() const { return *FLoader; }
  int32_t LastStatus() const { return FnStatus; }
  // The configuration text of the current or last transmission.
  const std::string& ConfigurationData() const { return FDataStream; }

  // Ends a running job at once (program end, a cancelled command): the worker stops, the library
  // is released, end(0) is announced.
  void Abort();

  // One step of the current job (the worker calls it on the main thread).
  void ProcessStep();

 private:
  friend class TWorkThread;

  bool Prepare(TCommunicationKind kind, const connection::TDroxConnection* connection, int module_id);
  void Notify(TEventType type, const std::string& text, uint32_t color, int value, void* data = nullptr,
              TMessageSeverity severity = msPlain);
  void Message(const std::string& text, TMessageSeverity severity = msPlain);
  void Step(TJobStep step) { Notify(etStep, {}, kColorWindowText, step); }
  void Progress(int value) { Notify(etStateProgress, {}, kColorWindowText, value); }
  void End(int value) { Notify(etCommunicationEnd, {}, kColorWindowText, value); }

  int DetectStep();
  int SendStep();
  void Begin();
  bool Bind();
  // One look at the library's job: `self` while it runs, `next` when it ended well, `retry` when it
  // failed in a way a repetition may mend and repetitions are left (-1: none), `fail` otherwise.
  int Poll(int weight, int self, int next, int fail, int retry = -1);
  void Advance(int n);
  void Release();
  uint32_t NowMs() const;

  TStepDispatcher* FDispatcher;
  std::string FsAppPath;
  TCommunicationKind FeKind = ckNone;
  uint32_t FdwSampleTime = 50;
  uint32_t FdwTimeout = 2000;
  uint32_t FdwResetTime = 3000;
  uint32_t FdwCurrTime = 0;
  int32_t FnDelayXmtTime = 5;
  int32_t FnDelayRcvTime = 5;
  TDetectModules FModules;
  std::unique_ptr<TDllLoader> FLoader;
  bool FfCallDetectEvent = false;
  TSessionTarget FTarget;                   // the connection the job started on
  std::unique_ptr<TModuleSession> FSession;  // the job's exchange with the library
  int32_t FnModulNo = 0, FnConfigNo = 0;
  int32_t FnStep = 0;
  int32_t FnCurrIndex = 0;
  std::string FDataStream;
  std::map<std::string, std::string> FDataSet;
  std::unique_ptr<TWorkThread> FWorker;
  platform::TSubscribers<void(const TCommunicationEventArgs& args)> FEvents;
  int32_t FnStatus = 0;
  int32_t FnCurrProgress = 0;
  int32_t FnFinalData = 0;
  bool FfReadAnswer = true;
  uint32_t FnRetries = 2;
  uint32_t FnAttempt = 0;  // repetitions of the current phase so far
  uint32_t FdwRetryAt = 0;  // NowMs() before which the next attempt waits (the module ends our last one)
  // A module gives an unfinished transfer up after the protocol's answer time-out without a frame.
  static constexpr uint32_t kModuleGivesUp_ms = 3000;
  static constexpr uint32_t kRetryMargin_ms = 500;
  TJobPhase FePhase = jpNone;
  TJobResult FJob;
  void Failed(int32_t status);  // records the failure of the current phase
  // Failed(FnStatus) and the message of the text `text_name` (one %d: the status) with the
  // session's words for it.
  void FailedWith(std::string_view text_name);
};

}  // namespace kelo::communication
