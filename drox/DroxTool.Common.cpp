// drox: what the commands share: the usage, messages, the net a command names, stop signals, the session.
#include "DroxTool.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Drox.FrameText.h"
#include "Files.h"

#include "NumberReaders.h"

namespace kelo::drox::tool {

namespace {

constexpr const char* kUsage =
    "usage: drox [--runtime-dir DIR] COMMAND ...\n"
    "  status [--json]                 hardware, nets, clients and SocketCAN interfaces (--json: one JSON\n"
    "                                  document)\n"
    "  dump [NET[,ID:MASK|,ID~MASK...[,j]]] [-n COUNT] [--timeout MS] [-t a|A|d|z] [-x]\n"
    "                                  print the frames of a net (default: the\n"
    "                                  first net) as candump does, the net named by its log channel (its\n"
    "                                  name's letters and digits); -t: candump's time stamps (a absolute,\n"
    "                                  A with the date, d delta, z since the first frame); -x: RX and the\n"
    "                                  CAN FD flags (B bit-rate switch, E error state indicator); stops\n"
    "                                  after COUNT frames or MS without a frame; ID:MASK, ID~MASK: candump's\n"
    "                                  filters (hex; an ID of 8 digits is extended; j: all must match)\n"
    "       [--id ID[-ID]]            only these identifiers, as kalvo takes them (decimal, or hex with\n"
    "                                  0x; repeatable, or several separated by commas)\n"
    "       [-L | --format candump|asc|blf|trc] [--output FILE]  write a log instead (candump -L form, ASC,\n"
    "                                  BLF or TRC 2.1; the form by FILE's extension when --format is not\n"
    "                                  given; FILE - is standard output);\n"
    "                                  a file is in place once the dump ends (also on SIGINT, SIGTERM); a\n"
    "                                  FIFO or device is written into; BLF goes out at least every second;\n"
    "  play FILE [--net NAME | --map LOGCHANNEL=NET...] [--loop [N]] [--speed FACTOR] [--gap MS]\n"
    "       [--from S] [--to S]       replay a log (candump, ASC, BLF or TRC; a file, FIFO or device, - for\n"
    "                                  standard input, read as it goes) with its timing, as canplayer:\n"
    "                                  each channel onto the net it names (the net's name's letters and\n"
    "                                  digits), else the first net; --net: all onto NET; --map: the mapped\n"
    "                                  channels only; --loop: N passes (without N: until stopped);\n"
    "                                  --speed: 2 twice as fast; --gap: MS between frames instead of the\n"
    "                                  recorded times; --from/--to: seconds into the log; SIGINT or\n"
    "                                  SIGTERM ends it\n"
    "  echo [NET] [-n COUNT]           send every frame back at once with its identifier plus one\n"
    "  send NET FRAME...               send frames: ID#HEX (classic), ID#R (remote request), ID##FHEX (FD,\n"
    "                                  F flags: 1 bit-rate switch), ID##HEX, ID##+HEX (FD with bit-rate\n"
    "                                  switch); IDs of more than 3 digits are extended\n"
    "  faults HW [--drop PCT] [--corrupt PCT] [--corrupt-delivered PCT] [--delay-us US] [--bus-off on|off]\n"
    "            [--bus-time on|off] [--seed N] [--clear]  show or change the faults of a hardware:\n"
    "                                  --drop: each receiver loses frames as a controller that overruns;\n"
    "                                  --corrupt: disturbed transmissions, answered by an error frame and\n"
    "                                  sent again; --corrupt-delivered: frames arrive with a bit flipped\n"
    "  net add NAME HW (--btr HEX | --fd TEXT) [--handle N]   register a net that stays\n"
    "  net remove NET\n"
    "  reset HW                        reset a hardware (ends bus off)\n"
    "  NET, NAME of a net: its name with spaces, with underscores or in letters and digits only (\"Sim1 500k\",\n"
    "  \"Sim1_500k\", \"Sim1500k\"), or its number\n";

std::atomic<int> g_stop{0};

}  // namespace

const char* UsageText() { return kUsage; }

// The lines of kUsage that describe `cmd` ("net" also covers "net add" and "net remove").
std::string CommandUsage(const std::string& cmd) {
  std::string out = "usage: drox [--runtime-dir DIR] " + cmd + " ...\n";
  const std::string text = kUsage;
  bool in = false;
  for (size_t pos = text.find('\n') + 1; pos < text.size();) {
    const size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    const bool start = line.size() > 2 && line[2] != ' ';  // a command's first line
    if (start) in = line.compare(2, cmd.size(), cmd) == 0 && (line.size() == 2 + cmd.size() || line[2 + cmd.size()] == ' ');
    if (in) out += line + "\n";
  }
  return out;
}

// An option value or name from outside for a message: as it is when it is plain printable text of a
// sane length, else as a short escaped excerpt (QuotedExcerpt), so that no message carries
// terminal escapes or a value of any length.
std::string Shown(const std::string& text) {
  const bool plain = text.size() <= 200 && std::all_of(text.begin(), text.end(), [](char c) {
                       return c >= 0x20 && c < 0x7F && c != '"' && c != '\\';
                     });
  return plain ? text : QuotedExcerpt(text);
}

// A bad command line: the one error and where the usage is, exit code 2.
int Usage(const std::string& cmd, const std::string& why) {
  std::fprintf(stderr, "drox: %s%s%s\nTry 'drox%s%s --help'.\n", cmd.c_str(), cmd.empty() ? "" : ": ", why.c_str(),
               cmd.empty() ? "" : " ", cmd.c_str());
  return 2;
}

// "drox: sending failed: ILLMODE (80000h): a CAN FD frame on a classic net"; `words` replaces the
// code's general words where the caller knows better.
int Fail(const char* what, uint32_t r, const std::string& words) {
  std::fprintf(stderr, "drox: %s failed: %s (%05Xh): %s\n", what, ResultText(r).c_str(), r,
               (words.empty() ? ResultWords(r) : words).c_str());
  return 1;
}

// Standard output at the end of a command: what stdio holds goes out, and a write that failed (a
// full disk, /dev/full) fails the command, naming standard output.
int FinishStdout(int code) {
  errno = 0;
  const bool flushed = std::fflush(stdout) == 0;
  const int error = errno;
  if (flushed && !std::ferror(stdout)) return code;
  std::fprintf(stderr, "drox: cannot write standard output%s%s\n", error ? ": " : "", error ? std::strerror(error) : "");
  return code ? code : 1;
}

bool ParseU32(const std::string& s, uint32_t* v, int base) {
  const auto n = platform::ReadDigits(s, static_cast<unsigned>(base), UINT32_MAX);
  if (n) *v = static_cast<uint32_t>(*n);
  return n.has_value();
}

// The net `key` names: its name in any of its spellings (FindNetByName) or its handle number;
// empty: the first net. False with *why.
bool FindNet(TDroxSession& s, const std::string& key, TNetInfo* out, std::string* why) {
  std::vector<TNetInfo> nets;
  if (const uint32_t r = s.ListNets(&nets); r != drOk)
    return *why = "listing the nets failed: " + ResultText(r) + ": " + ResultWords(r), false;
  if (key.empty()) {
    if (nets.empty()) return *why = "no net registered", false;
    return *out = nets.front(), true;
  }
  uint32_t h = 0;
  if (FindNetByName(nets, key, out, why)) return true;
  for (const TNetInfo& n : nets)
    if (ParseU32(key, &h) && n.handle == h) return *out = n, true;
  return false;
}

// A net that a command names and droxd does not know (or knows twice): exit code 2.
int NetError(const std::string& cmd, const std::string& why) {
  std::fprintf(stderr, "drox: %s: %s; drox status lists the nets\n", cmd.c_str(), why.c_str());
  return 2;
}

void OnStopSignal(int signal) { g_stop = signal; }
int StopSignal() { return g_stop; }

// SIGINT and SIGTERM end a blocking wait (open of a FIFO, read, sleep) at once: no SA_RESTART.
void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

int64_t ClockUs(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

// A client on the net that receives every identifier, standard and extended.
uint32_t Listen(TDroxSession& s, const std::string& name, const TNetInfo& net, THandle* client, THandle* nh) {
  uint32_t r = s.RegisterClient(name, client);
  if (!r) r = s.Connect(*client, net.name, nh);
  if (!r) r = s.RegisterMessages(*client, *nh, 0, 0x7FF, false);
  if (!r) r = s.RegisterMessages(*client, *nh, 0, 0x1FFFFFFF, true);
  return r;
}

std::shared_ptr<TDroxSession> OpenSession(const std::string& dir) {
  TDroxOpened o = TDroxSession::Connect(dir, true);
  if (!o.session) {
    Fail("reaching droxd", o.error.result);
    if (!o.error.text.empty() && !o.told) std::fprintf(stderr, "drox: %s\n", o.error.text.c_str());
  }
  return std::move(o.session);
}

}  // namespace kelo::drox::tool
