// TTransmitSession: one transmission of a project's configuration to one module, in the steps
// both front ends (the wizard's Transmit page and `kalvo transmit`) run:
//
//   send       the transfer job of TCommunication: the configuration to the module, and the
//              module's answer (its failure register) where it stays at the connection's bit rate
//   follow     the configuration moves the module to another bit rate: wait for its restart, read
//              its answer at the old bit rate (a module that refused the bit rate stays there),
//              else take the connection to the new bit rate, where the front end allows it, and
//              read the answer there; or say why not
//   read back  block 0 read back and compared byte for byte with what was sent
//   judge      the facts judged by JudgeTransmit; the outcome is complete
//
// The session tells its front end every step, the job's events (messages, progress, the job's own
// steps) and its own messages through one observer, and ends with an outcome value. Its own texts
// are English, as kalvo reports them; a front end may show words of its own for a step instead
// (the wizard does for the read-back; it never follows the module, so the follow step's messages
// are kalvo's alone). It never blocks: the front end's main loop runs the job's steps (its
// TStepDispatcher) and calls Tick() now and then (about every 20 ms); Cancel() ends it where it is.
//
//   TTransmitSession session(comm, connection, policy);
//   session.OnEvent = [&](const TTransmitEvent& e) { Show(e); };
//   if (session.Start(module, project, verify))
//     while (session.Running()) { loop.ProcessEvents(20); session.Tick(); }
//   const TTransmitOutcome& outcome = session.Outcome();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Bitrate.h"
#include "Communication.Classes.h"
#include "DroxConnection.h"
#include "Subscription.h"
#include "TransmitJudgement.h"

namespace kelo::model {
class TProject;
}

namespace kelo::communication {

// The steps of a transmission, in their order.
enum TTransmitStep { tsSend, tsFollow, tsReadBack, tsJudge };

// What a session tells its front end while it runs.
struct TTransmitEvent {
  enum TKind {
    ekStep,     // a step begins; `text` says what it does (empty where the job says it)
    ekMessage,  // a message of the step at hand: `text`, `severity`
    ekJob,      // an event of the transfer job (its messages, progress and steps): `job`
    ekEnded,    // the session ended: Outcome() holds what it came to
  };
  TKind kind;
  TTransmitStep step;
  std::string text;
  TMessageSeverity severity = msPlain;
  const TCommunicationEventArgs* job = nullptr;
};

// What the session asks of its front end where the answer depends on more than the module and the
// connection: on the driver's other clients, or on how the front end joined the bus.
struct TTransmitPolicy {
  // The module restarted at another bit rate than the connection's and is silent at the old one:
  // may the session take the connection there to read its answer? False with the reason in `why`.
  // Without it the session does not follow: the job waits for the restart and reads the answer
  // at the connection's bit rate, and the outcome says where the module went.
  std::function<bool(std::string* why)> mayFollow;
  // After an exchange that failed: the library's reason refined by what became of the driver and
  // the client (LINKORA_REASON_DRIVER_GONE, ...). Without it the library's reason stands.
  std::function<int32_t(int32_t reason)> checkBus;
};

// What a transmission came to.
struct TTransmitOutcome {
  TTransmitFacts facts;           // what is known: transfer, answer, read-back, where the module went
  TTransmitJudgement judgement;   // the facts judged (also after a cancel: what was known by then)
  bool cancelled = false;         // Cancel() ended the session before its end
  // The module's bit rate after this configuration where it moves to another one than the
  // connection's; nothing where it stays, or where the connection cannot run at it.
  std::optional<bitrates::TBitrate> moduleBitrate;
  bool followed = false;          // the connection now runs at the module's new bit rate
  std::string error;              // the transmission did not start: why (the facts say "not sent")
};

class TTransmitSession {
 public:
  // The connection must stay open while the session runs; following the module reconnects it to
  // the same hardware at the module's new bit rate.
  TTransmitSession(TCommunication& communication, connection::TDroxConnection& connection,
                   TTransmitPolicy policy = {});
  ~TTransmitSession();  // ends a block read that runs; a job that runs is the client's
  TTransmitSession(const TTransmitSession&) = delete;
  TTransmitSession& operator=(const TTransmitSession&) = delete;

  // Hears every event of the session.
  std::function<void(const TTransmitEvent&)> OnEvent;

  // Starts the transmission of the project's configuration to `module` (the project takes the
  // module ID); `verify`: read the configuration back. False when it could not start (the
  // library, the connection, the configuration text, a job that runs): the outcome then says why
  // and that nothing was sent, and the end has been announced. Nothing while a session runs.
  bool Start(int module, model::TProject& project, bool verify);
  // Goes on as far as it can without waiting. True while the session runs.
  bool Tick();
  // Ends the session where it is (a job that runs is aborted, a block read ended); the outcome
  // keeps what was known by then, and the end is announced before Cancel returns.
  void Cancel();

  bool Running() const { return FeState != stIdle && FeState != stEnded; }
  const TTransmitOutcome& Outcome() const { return FOutcome; }

 private:
  enum TState { stIdle, stJob, stRestartWait, stStayedRead, stMovedRead, stReadBack, stEnded };
  struct TBlockRead;

  bool Following() const { return static_cast<bool>(FPolicy.mayFollow); }
  int32_t Refine(int32_t reason) const;
  void Emit(TTransmitEvent::TKind kind, const std::string& text = {}, TMessageSeverity severity = msPlain,
            const TCommunicationEventArgs* job = nullptr);
  void Step(TTransmitStep step, const std::string& text = {});
  void Message(const std::string& text) { Emit(TTransmitEvent::ekMessage, text); }

  void JobEnded();
  void BeginFollow();
  void StayedReadEnded();
  void MovedReadEnded();
  void ReadBackOrJudge();
  void ReadBackEnded();
  void Judge();
  // Starts reading a block of the module and goes to `state`; a read that cannot start ends at
  // the next Tick with its status.
  void BeginRead(int block, TState state);
  // True once the read ended (its status, reason and data are kept).
  bool ReadEnded();
  bool ReadOk() const;

  TCommunication& FComm;
  connection::TDroxConnection& FConnection;
  TTransmitPolicy FPolicy;
  platform::TSubscription FJobEvents;
  TState FeState = stIdle;
  TTransmitStep FeStep = tsSend;
  TTransmitOutcome FOutcome;
  bool FfMoves = false;      // the configuration moves the module to another bit rate
  bool FfJobEnded = false;   // the job announced its end
  std::string FsMovedTo;     // the module's new bit rate in words
  std::optional<bitrates::TBitrate> FNewRate;
  std::chrono::steady_clock::time_point FRestartedAt;
  std::unique_ptr<TBlockRead> FRead;
};

}  // namespace kelo::communication
