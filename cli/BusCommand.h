// What the commands on the bus (detect, transmit, read) share: the connection options, connecting
// as asked, the bus after a failed job, running a job of the communication client, and reading one
// block of a module.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "Bitrate.h"
#include "Bitrates.Classes.h"
#include "Cli.h"
#include "Communication.Classes.h"
#include "DroxConnection.h"
#include "Options.h"
#include "Report.h"

namespace kelo::cli {

using Clock = std::chrono::steady_clock;
using connection::TDroxConnection;
using bitrates::TDroxBitrateInfo;
using bitrates::TBitrate;

double Ms(Clock::duration d);

// The options every command that talks to modules shares.
inline const std::set<std::string> kBusValued = {"hardware", "net", "bitrate"};
inline const std::set<std::string> kBusFlags = {"fd", "json", "quiet", "join"};

struct TBusOptions {
  int hardware = 0;
  std::string net;
  TBitrate bitrate;
  std::string bitrateText;  // as given with --bitrate; empty: the default
  bool fd = false;        // a CAN FD bit rate is asked for (--fd, or a CAN FD project or database)
  bool fd_asked = false;  // --fd given: a bus that runs CAN 2.0 is refused as a --bitrate is
  bool join = false;
};

// `fd_implied`: a CAN FD project or database, whose default bit rate is a CAN FD one; unlike --fd
// it joins a bus that runs CAN 2.0 (a module that is to move to CAN FD is reached there).
bool ReadBusOptions(const TOptions& o, TDroxConnection& connection, TBusOptions* bus, std::string* error,
                    bool fd_implied = false);
// Connects as asked. The bus runs at the bit rate of the net joined: a --bitrate that differs from it
// is refused unless --join says to work at the net's bit rate. Returns ecOk or ends the command.
int Connect(TDroxConnection& c, const TBusOptions& bus, TReport& report);
// After a failed job: what became of the driver and the client. Returns the reason, refined.
int32_t CheckBus(TDroxConnection& c, int32_t reason, TReport& report);

// Runs a job of the communication client on this thread's plain loop and reports it.
class TJobRunner {
  using TCommunication = communication::TCommunication;
  using TLoopDispatcher = communication::TLoopDispatcher;
  using TCommunicationEventArgs = communication::TCommunicationEventArgs;

 public:
  TJobRunner(TCommunication& comm, TLoopDispatcher& loop, TReport& report)
      : FComm(comm), FLoop(loop), FReport(report),
        FEvents(comm.Subscribe([this](const TCommunicationEventArgs& a) { OnEvent(a); })) {}

  // Waits for the end of the job; false when interrupted.
  bool Wait() {
    while (FComm.Running()) {
      if (Interrupted()) {
        FComm.Abort();
        FReport.EndProgress();
        return false;
      }
      FLoop.ProcessEvents(100);
    }
    FReport.EndProgress();
    return true;
  }
  int EndValue() const { return FnEnd; }

 private:
  void OnEvent(const TCommunicationEventArgs& a) {
    switch (a.EventType) {
      case communication::etInformation:
      case communication::etStateFinish:
        if (!a.Text.empty())
          FReport.Message(a.Text, a.Severity == communication::msError     ? TReport::mkError
                                  : a.Severity == communication::msWarning ? TReport::mkWarning
                                                                           : TReport::mkInfo);
        break;
      case communication::etStep: break;
      case communication::etStateProgress: FReport.Progress(a.Value); break;
      case communication::etCommunicationStart: FReport.Progress(0); break;
      case communication::etCommunicationEnd: FnEnd = a.Value; break;
    }
  }

  TCommunication& FComm;
  TLoopDispatcher& FLoop;
  TReport& FReport;
  int FnEnd = 0;
  platform::TSubscription FEvents;
};

// One block of a module read through the library on the connection: configurations 0..252,
// 253 baseboard information, 254 firmware information, 255 failure register.
struct TBlockRead {
  int32_t nStatus = -2;
  int32_t nReason = 0;
  bool fInterrupted = false;
  std::string sData;
  bool Ok() const { return nStatus == 0 && !sData.empty(); }
};

TBlockRead ReadBlock(const communication::TDllLoader& loader, const TDroxConnection& c, int module, int block,
                     TReport* progress);
// A reason of the module communication library in words, and its short name; `fallback` for 0.
std::string ReasonText(int32_t reason, const std::string& fallback);
std::string ReasonName(int32_t reason, const std::string& fallback);

// The help of the options every command that talks to modules shares, and the exit codes they
// share (the end of a command's "Exit codes:" line).
std::string BusOptionsHelp();
std::string BusExitCodesHelp();

}  // namespace kelo::cli
