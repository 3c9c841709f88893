// The drox tool's commands, one file each (DroxTool.<Command>.cpp), and what they share: the usage,
// the messages of a bad command line and of a failed request, the net a command names, the stop
// signals and the session with droxd. drox.cpp reads the command line and runs one of them.
#pragma once

#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Drox.Client.h"
#include "Drox.Error.h"
#include "Drox.LogFiles.h"
#include "Drox.Types.h"
#include "IdRanges.h"

namespace kelo::drox::tool {

// ---- shared ------------------------------------------------------------------------------------

// The whole usage, and the lines of it that describe `cmd` ("net" also covers "net add" and "net remove").
const char* UsageText();
std::string CommandUsage(const std::string& cmd);
// An option value or name from outside for a message: as it is when it is plain printable text of a
// sane length, else as a short escaped excerpt (QuotedExcerpt).
std::string Shown(const std::string& text);
// A bad command line: the one error and where the usage is, exit code 2.
int Usage(const std::string& cmd, const std::string& why);
// "drox: sending failed: ILLMODE (80000h): a CAN FD frame on a classic net", exit code 1; `words`
// replaces the code's general words where the caller knows better.
int Fail(const char* what, uint32_t r, const std::string& words = {});
// Standard output at the end of a command: what stdio holds goes out; a write that failed fails the command.
int FinishStdout(int code);
bool ParseU32(const std::string& s, uint32_t* v, int base = 10);
// The net `key` names (any spelling of its name, or its handle number; empty: the first net).
bool FindNet(TDroxSession& s, const std::string& key, TNetInfo* out, std::string* why);
// A net that a command names and droxd does not know (or knows twice): exit code 2.
int NetError(const std::string& cmd, const std::string& why);
// SIGINT and SIGTERM end a blocking wait at once (no SA_RESTART); StopSignal() is the signal that
// came, 0 while none did.
void CatchStopSignals();
void OnStopSignal(int signal);
int StopSignal();
int64_t ClockUs(clockid_t clock);
// A client on the net that receives every identifier, standard and extended.
uint32_t Listen(TDroxSession& s, const std::string& name, const TNetInfo& net, THandle* client, THandle* nh);
// The session with droxd; nothing, after saying why on stderr, when droxd cannot be reached.
std::shared_ptr<TDroxSession> OpenSession(const std::string& dir);

// ---- status ------------------------------------------------------------------------------------

int Status(TDroxSession& s, bool json);

// ---- dump --------------------------------------------------------------------------------------

// candump's identifier filters: "ID:MASK" takes a frame when (its identifier & MASK) == (ID & MASK),
// "ID~MASK" when not. Identifiers carry candump's flag bits: 0x80000000 extended (set in ID when it
// has 8 digits), 0x40000000 remote. A frame passes when one filter takes it, or with "j" when all do.
// The filters never take an error frame: its error mask does ("#MASK", -e), as candump's.
struct TIdFilter {
  uint32_t id = 0, mask = 0;
  bool inverted = false;
};

// One net of the command line as candump takes an interface: NET[,ID:MASK|,ID~MASK|,#ERRMASK|,j...];
// "any" is every net.
struct TDumpNet {
  std::string key;
  std::vector<TIdFilter> filters;
  bool join = false;
  uint32_t error_mask = 0;  // "#MASK": the error classes (Drox.ErrorFrames.h) whose error frames are shown
};

struct TDumpOptions {
  std::vector<TDumpNet> nets;  // empty: the first net
  std::string output;
  std::vector<platform::TIdRange> ids;  // --id, as kalvo takes it: a frame's identifier in one of them
  std::optional<TLogFormat> format;
  long count = -1;
  int timeout_ms = -1;
  char stamps = 0;  // -t: a, A, d, z as candump; 0 none
  bool extra = false;
  bool errors = false;  // -e: the error frames of every class, and in words
};

bool ParseDump(const std::vector<std::string>& args, TDumpOptions* o, std::string* why);
int Dump(const TDumpOptions& o, const std::string& dir);

// ---- echo --------------------------------------------------------------------------------------

struct TEchoOptions {
  std::string key;
  long count = -1;
};

bool ParseEcho(const std::vector<std::string>& args, TEchoOptions* o, std::string* why);
int Echo(TDroxSession& s, const TEchoOptions& o);

// ---- play --------------------------------------------------------------------------------------

struct TPlayOptions {
  std::string file, key;
  long passes = 1;  // -1: without end
  double speed = 1.0;
  int64_t gap_us = -1, from_us = 0, to_us = -1;
  std::vector<std::pair<std::string, std::string>> maps;
};

bool ParsePlay(const std::vector<std::string>& args, TPlayOptions* o, std::string* why);
int Play(TDroxSession& s, const TPlayOptions& o);

// ---- send --------------------------------------------------------------------------------------

struct TSendOptions {
  std::string key;
  std::vector<TFrame> frames;
};

bool ParseSend(const std::vector<std::string>& args, TSendOptions* o, std::string* why);
int Send(TDroxSession& s, const TSendOptions& o);

// ---- faults ------------------------------------------------------------------------------------

struct TFaultsOptions {
  uint32_t hw = 0;
  bool clear = false, change = false;
  std::vector<std::pair<std::string, std::string>> sets;  // option, value: checked
};

bool ParseFaults(const std::vector<std::string>& args, TFaultsOptions* o, std::string* why);
int Faults(TDroxSession& s, const TFaultsOptions& o);

// ---- net ---------------------------------------------------------------------------------------

struct TNetOptions {
  bool remove = false;
  std::string key;  // remove: the net
  TNetSpec net;
};

bool ParseNet(const std::vector<std::string>& args, TNetOptions* o, std::string* why);
int Net(TDroxSession& s, const TNetOptions& o);

}  // namespace kelo::drox::tool
