/*
 * Keeps the state that every kalvo command shares and turns each outcome into its report. Fail
 * writes the failure to stderr and, with --json, builds a document through BeginDocument and
 * EmitDocument; the fPrinted flag in State() lets at most one document reach stdout per run. The
 * signal handler only stores the signal number in an atomic, which Interrupted and InterruptCode
 * read and a TEndOnInterrupt thread polls to end the process. The other helpers parse option
 * numbers and seconds, phrase refusals, and check output paths, input files, UTF-8 text and stdout
 * before a command reports success.
 */
#include "Cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <thread>

#include "Files.h"
#include "Outcomes.h"
#include "Utf8.h"

namespace kelo::cli {

namespace {

// Holds the number of the last signal caught, and 0 while none has come; it is atomic because the
// handler writes it while other threads poll it.
std::atomic<int> g_signal{0};

// The handler only stores the number, so no other work runs in signal context; a later signal
// overwrites an earlier one, so a SIGTERM after a SIGINT gives exit code 143.
void OnSignal(int signal) { g_signal = signal; }

}  // namespace

// A function-local static is built on the first call, so every caller reaches the same state for
// the whole run.
TCommandState& State() {
  static TCommandState state;
  return state;
}

void BeginDocument(TJson& j, int code, const std::string& reason, const std::string& error) {
  j.BeginObject();
  j.Key("command").String(State().sCommand);
  j.Key("exit_code").Int(code);
  // Only exit code 0 counts as ok; every reason's nonzero code turns this false.
  j.Key("ok").Bool(code == ecOk);
  j.Key("reason").StringOrNull(reason);
  j.Key("error").StringOrNull(error);
}

void EmitDocument(TJson& j) {
  // A live report supplies the messages array; without one the document still gets an empty
  // "messages" key, so scripts always find it.
  if (State().writeMessages) {
    State().writeMessages(j);
  } else {
    j.Key("messages").BeginArray().EndArray();
  }
  j.EndObject();
  // The object is closed before this check, but a second document is thrown away, which keeps
  // stdout at one JSON document per run; the UTF-8 warning below is then skipped too.
  if (State().fPrinted) return;  // one document per run
  State().fPrinted = true;
  const std::string text = j.Text();
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
  if (j.Replaced())
    std::fprintf(stderr, "kalvo: warning: %zu byte(s) of the names in the JSON document were not valid UTF-8 and are written as U+FFFD\n",
                 j.Replaced());
}

int Fail(const std::string& reason, const std::string& text) {
  const int code = CodeOf(reason);
  // Flushing stdout first puts any text already printed ahead of the error line when both streams
  // share a terminal.
  std::fflush(stdout);
  std::cerr << "kalvo: " << platform::TerminalSafe(text, kShownMessageBytes, true) << "\n";
  // Without --json, or once a document is out, only the stderr line is written.
  if (State().fJson && !State().fPrinted) {
    TJson j;
    BeginDocument(j, code, reason, text);
    EmitDocument(j);
  }
  return code;
}

void InstallSignalHandlers() {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  // sa_flags stays zero, so SA_RESTART is not set and a blocking call hit by the signal can return
  // with EINTR instead of resuming.
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

bool Interrupted() { return g_signal.load() != 0; }

// SIGTERM maps to 143 and any other caught signal to 130.
int InterruptCode() { return g_signal.load() == SIGTERM ? ecTerminated : ecInterrupted; }

int FailInterrupted() {
  const bool term = InterruptCode() == ecTerminated;
  return Fail(term ? "terminated" : "interrupted",
              term ? "terminated (SIGTERM)" : "interrupted (SIGINT)");
}

void EndInterrupted() {
  const int code = FailInterrupted();
  // Every stream is flushed here because _Exit skips the normal flushing and all destructors.
  std::fflush(nullptr);
  std::_Exit(code);
}

struct TEndOnInterrupt::TWatch {
  std::atomic<bool> done{false};
  std::thread thread;
};

// The thread keeps its own copy of the raw pointer and polls every 5 ms, so an interrupt ends the
// process within about one sleep.
TEndOnInterrupt::TEndOnInterrupt() : FWatch(new TWatch) {
  FWatch->thread = std::thread([w = FWatch] {
    while (!w->done.load()) {
      if (Interrupted()) EndInterrupted();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

// done is set and the thread joined before the delete, so the thread never reads freed memory;
// destruction can wait up to one 5 ms sleep.
TEndOnInterrupt::~TEndOnInterrupt() {
  FWatch->done = true;
  FWatch->thread.join();
  delete FWatch;
}

std::optional<long long> ParseDecimal(const std::string& text, long long lo, long long hi) {
  // At most 18 digits: 10^18 - 1 still fits a long long, so v * 10 cannot overflow. For example
  // "007" gives 7, while "-1", "+1" and "1e3" are refused.
  if (text.empty() || text.size() > 18) return std::nullopt;
  long long v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  // Both bounds are inclusive.
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<long long> ParseSeconds(const std::string& text, long long lo_ms, long long hi_ms) {
  // The text is split at the first dot, and a second dot ends up in frac and fails the digit
  // check. For example "2.25" gives whole "2" and frac "25", so ms = 2000 + 2*100 + 5*10 = 2250.
  const size_t dot = text.find('.');
  const std::string whole = text.substr(0, dot);
  const std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
  // This refuses ".5" (no whole part), "5." (an empty fraction) and "1.2345" (four decimals).
  if (whole.empty() || (dot != std::string::npos && (frac.empty() || frac.size() > 3))) return std::nullopt;
  // The cap of 10^9 seconds keeps the millisecond product far inside long long.
  const auto seconds = ParseDecimal(whole, 0, 1'000'000'000);
  if (!seconds) return std::nullopt;
  long long ms = *seconds * 1000;
  for (size_t i = 0, scale = 100; i < frac.size(); ++i, scale /= 10) {
    if (frac[i] < '0' || frac[i] > '9') return std::nullopt;
    ms += (frac[i] - '0') * static_cast<long long>(scale);
  }
  if (ms < lo_ms || ms > hi_ms) return std::nullopt;
  return ms;
}

std::string Refusal(const std::string& option, const std::string& value, const std::string& what) {
  return option + ": '" + platform::TerminalSafe(value, kShownValueBytes) + "' is not " + what;
}

std::string OutputProblem(const std::string& option, const std::string& path) {
  std::string why;
  // Empty on success; otherwise the reason from CheckOutputPath is prefixed with the option name.
  if (platform::CheckOutputPath(path, &why)) return {};
  return option + ": " + platform::TerminalSafe(why);
}

std::string DocumentText(const std::string& text, const std::string& what) {
  if (platform::IsValidUtf8(text)) return text;
  // The key is what plus text, so the same bytes under another label warn again; the set lives for
  // the whole process and grows by one entry for each distinct invalid text.
  static std::set<std::string> said;  // each text once, however often a document is made
  if (said.insert(what + text).second)
    std::fprintf(stderr, "kalvo: warning: %s '%s' is not valid UTF-8: its invalid bytes are written as U+FFFD\n",
               what.c_str(), platform::TerminalSafe(text).c_str());
  return platform::ValidUtf8(text);
}

bool StandardOutputWritten(int* code) {
  // Both the flush result and the stream's error flag count, so an earlier failed write that set
  // the flag is caught even when this flush succeeds.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
  // errno may be 0 after a failed flush, and EIO is then reported instead.
  const int err = errno;
  std::fprintf(stderr, "kalvo: cannot write standard output: %s\n", std::strerror(err ? err : EIO));
  // Only a successful code becomes ecJobFailed; an earlier failure code is kept.
  if (*code == ecOk) *code = ecJobFailed;
  return false;
}

std::string FileProblem(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a readable regular file passes.
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "no such file";
    if (errno == EACCES) return "cannot be reached (permission denied)";
    return std::string("cannot be reached (") + std::strerror(errno) + ")";
  }
  if (S_ISDIR(st.st_mode)) return "is a directory, not a file";
  if (S_ISFIFO(st.st_mode)) return "is a FIFO (named pipe), not a file";
  if (S_ISSOCK(st.st_mode)) return "is a socket, not a file";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "is a device, not a file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  // access checks read permission with the real user and group IDs.
  if (::access(path.c_str(), R_OK) != 0) return "cannot be read (permission denied)";
  return {};
}

}  // namespace kelo::cli
