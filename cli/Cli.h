// What every kalvo command shares: its exit codes, the one outcome it reports (with --json exactly
// one JSON document on stdout, whatever happens), the interrupt signals, and the readers of numbers,
// bit rates and file names of its command line.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Json.h"

namespace kelo::cli {

// Exit codes of every command (the README lists them).
enum TExitCode : int {
  ecOk = 0,                  // the job ended regularly
  ecJobFailed = 1,           // the job ran and failed (transfer failed, validation errors, read failed)
  ecUsage = 2,               // bad command line
  ecUnavailable = 3,         // no connection as asked, library, file or project not available
  ecModuleFailure = 4,       // the module answered that it refused the configuration
  ecAnswerUnknown = 5,       // the configuration was sent, the module's answer could not be read
  ecOtherConfiguration = 6,  // the module holds another configuration than the one sent
  ecNoModule = 7,            // no module answered (at this bit rate)
  ecBusFailure = 8,          // the bus is off, or the CAN driver went away
  ecBusMismatch = 9,         // kalvo check: the bus does not match the database
  ecInterrupted = 130,       // SIGINT (Ctrl-C)
  ecTerminated = 143,        // SIGTERM
};

// The command being run and how it reports.
struct TCommandState {
  std::string sCommand;
  bool fJson = false;
  bool fPrinted = false;      // the JSON document was written
  // Writes the "messages" of the command's report into its document; set while a report lives.
  std::function<void(TJson&)> writeMessages;
  const void* pMessagesOwner = nullptr;  // the report that set it
};
TCommandState& State();

// Ends a command that failed: "kalvo: <text>" on stderr and, with --json, one document with the exit
// code, the reason (a short name for scripts, see Outcomes.h) and the text. Returns the reason's exit
// code.
int Fail(const std::string& reason, const std::string& text);
// The JSON document of a regular end: {"command", "exit_code", "ok", "reason", "error", then what the
// command adds; EmitDocument adds "messages" (every message of the report) and prints it.
void BeginDocument(TJson& j, int code, const std::string& reason = {}, const std::string& error = {});
void EmitDocument(TJson& j);

// SIGINT and SIGTERM end long jobs: Interrupted() turns true, and InterruptCode() is 130 or 143.
void InstallSignalHandlers();
bool Interrupted();
int InterruptCode();
// Ends an interrupted command (its reason "interrupted" or "terminated").
int FailInterrupted();

// The same, and the process ends at once (no destructors): after work whose memory is large to free.
[[noreturn]] void EndInterrupted();

// While it lives, SIGINT or SIGTERM end the process within a few milliseconds (the failure said as
// FailInterrupted says it, then no destructors): for work that holds nothing to put in place and
// does not look at Interrupted() itself, such as reading and indexing a large database.
class TEndOnInterrupt {
 public:
  TEndOnInterrupt();
  ~TEndOnInterrupt();
  TEndOnInterrupt(const TEndOnInterrupt&) = delete;
  TEndOnInterrupt& operator=(const TEndOnInterrupt&) = delete;

 private:
  struct TWatch;
  TWatch* FWatch;
};

// A decimal number from lo to hi: digits only (leading zeros are decimal, no sign, no 0x).
std::optional<long long> ParseDecimal(const std::string& text, long long lo, long long hi);
// Seconds with up to three decimals ("5", "0.5", "2.25") as milliseconds within lo_ms..hi_ms;
// nothing for any other text (a sign, an exponent, a fourth decimal, a bare dot).
std::optional<long long> ParseSeconds(const std::string& text, long long lo_ms, long long hi_ms);
// "--module: '99' is not a module ID from 0 to 63" (what = "a module ID from 0 to 63"). The value is
// shown safe for a terminal (control bytes escaped) and at most kShownValueBytes long.
inline constexpr size_t kShownValueBytes = 80;
// The most of a message that reaches the terminal.
inline constexpr size_t kShownMessageBytes = 4096;
std::string Refusal(const std::string& option, const std::string& value, const std::string& what);

// Why an output path cannot be written ("--csv: cannot write 'out': is a directory"), checked
// before any work starts; empty when it can (nothing there, a regular file, a FIFO or a device).
std::string OutputProblem(const std::string& option, const std::string& path);

// A text for a JSON or XML document that must be valid UTF-8 (a file's name, which may be any
// bytes): as it is, or with its invalid bytes as U+FFFD and a warning on stderr naming `what`.
std::string DocumentText(const std::string& text, const std::string& what);

// Standard output flushed; when it could not be written (a full disk, a closed reader) this says so
// on stderr and turns a successful *code into 1.
bool StandardOutputWritten(int* code);

// Why `path` cannot be read as a file: "no such file", "is a directory", "is a FIFO (named pipe), not
// a file", "cannot be read (permission denied)" ...; empty when it is a readable regular file.
std::string FileProblem(const std::string& path);

}  // namespace kelo::cli
