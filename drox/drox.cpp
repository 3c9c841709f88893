// drox: status, frames and faults of droxd, for users and for tests.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>
#include <thread>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Drox.Client.h"
#include "Drox.FrameText.h"
#include "Drox.LogFiles.h"
#include "Drox.Socketcand.h"
#include "Files.h"

using namespace kelo::drox;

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

// What a result code of droxd says, in words, for the messages of drox: the code's name alone
// ("ILLMODE") tells a user of drox nothing.
std::string ResultWords(uint32_t r) {
  std::string s;
  auto add = [&](bool cond, const char* words) {
    if (cond) s += (s.empty() ? "" : "; ") + std::string(words);
  };
  add(r & drNoDriver, "droxd cannot be reached");
  const uint32_t ill = r & drIllMask;
  add(ill == drHwInUse, "the hardware is in use by another net");
  add(ill == drNetInUse, "the net is in use (a client is on it, or its number is taken)");
  add(ill == drIllHw, "no such hardware");
  add(ill == drIllNet, "no such net");
  add(ill == drIllClient, "no such client (it was removed)");
  add(r & drBusOff, "the hardware is bus off (drox reset HW ends it)");
  add(r & drBusPassive, "the controller is error passive");
  add(r & drBusHeavy, "the error counters passed the warning level");
  add(r & drBusLight, "errors on the bus");
  add(r & drXmtFull, "the controller's transmit buffer is full");
  add(r & drOverrun, "the controller lost frames");
  add(r & drQRcvEmpty, "no frame was waiting");
  add(r & drQOverrun, "the receive queue overflowed: frames were lost");
  add(r & drQXmtFull, "the transmit queue is full: the bus takes the frames slower than they come");
  add(r & drRegTest, "the controller failed its register test");
  add(r & drResource, "droxd is out of handles or memory");
  add(r & drIllParamType, "droxd does not know this request or parameter");
  add(r & drIllParamVal, "a value droxd does not take");
  add(r & drUnknown, "an unexpected error");
  add(r & drIllFunction, "droxd does not know this request");
  add(r & drIllMode, "the request does not fit the mode of the net or the hardware");
  return s;
}

// "drox: sending failed: ILLMODE (80000h): a CAN FD frame on a classic net"; `words` replaces the
// code's general words where the caller knows better.
int Fail(const char* what, uint32_t r, const std::string& words = {}) {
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

bool ParseU32(const std::string& s, uint32_t* v, int base = 10) {
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v, base);
  return ec == std::errc() && p == s.data() + s.size();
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

// ---- status ----------------------------------------------------------------------------------------

// Text as a JSON string: quotes, backslashes and control characters escaped; a byte that is not
// part of valid UTF-8 as U+FFFD.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\u%04X", c);
      out += hex;
      ++i;
    } else if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
    } else {
      const size_t n = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
      bool valid = n > 0 && i + n <= text.size();
      for (size_t k = 1; valid && k < n; ++k) valid = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (valid) {
        out.append(text, i, n);
        i += n;
      } else {
        out += "\\uFFFD";
        ++i;
      }
    }
  }
  return out + "\"";
}

// The status of droxd: hardware, nets, clients, SocketCAN; as lines, or as one JSON document.
int Status(TDroxSession& s, bool json) {
  std::vector<THardwareInfo> hws;
  std::vector<TNetInfo> nets;
  std::vector<TClientInfo> clients;
  if (uint32_t r = s.ListHardware(&hws); r) return Fail("listing hardware", r);
  if (uint32_t r = s.ListNets(&nets); r) return Fail("listing nets", r);
  if (uint32_t r = s.ListClients(&clients); r) return Fail("listing clients", r);
  TSocketCanStatus can;
  if (uint32_t r = s.SocketCanStatus(&can); r) return Fail("reading the SocketCAN status", r);
  struct THwFigures {
    TFaults faults;
    uint32_t error_frames = 0, error_us = 0, load = 0;  // load: per mille
  };
  std::map<THandle, THwFigures> figures;  // of the virtual hardware
  for (const auto& h : hws) {
    if (h.kind == hkSocketCan) continue;
    THwFigures& f = figures[h.handle];
    s.GetFaults(h.handle, &f.faults);
    s.GetParam(poHardware, h.handle, hpErrorFrames, &f.error_frames);
    s.GetParam(poHardware, h.handle, hpErrorBusTime, &f.error_us);
    s.GetParam(poHardware, h.handle, hpBusLoad, &f.load);
  }
  // A net carries the load of its hardware's bus while the hardware runs it.
  auto net_load = [&](const TNetInfo& n) -> std::optional<uint32_t> {
    for (const auto& h : hws)
      if (h.handle == n.hardware && h.net == n.handle && figures.count(h.handle)) return figures[h.handle].load;
    return std::nullopt;
  };
  struct TClientFigures {
    uint32_t state = 0, tec = 0, rec = 0;
  };
  std::vector<TClientFigures> client_figures(clients.size());
  for (size_t i = 0; i < clients.size(); ++i) {
    s.GetParam(poClient, clients[i].handle, cpBusState, &client_figures[i].state);
    s.GetParam(poClient, clients[i].handle, cpTxErrorCount, &client_figures[i].tec);
    s.GetParam(poClient, clients[i].handle, cpRxErrorCount, &client_figures[i].rec);
  }
  const auto state_text = [](uint32_t state, const char* ok) { return state ? ResultText(state) : std::string(ok); };
  const auto percent = [](uint32_t per_mille) {
    return std::to_string(per_mille / 10) + "." + std::to_string(per_mille % 10);
  };
  if (json) {
    std::string o = "{\"runtime_dir\":" + JsonString(s.RuntimeDir()) + ",\"hardware\":[";
    for (size_t i = 0; i < hws.size(); ++i) {
      const THardwareInfo& h = hws[i];
      o += std::string(i ? "," : "") + "{\"handle\":" + std::to_string(h.handle) + ",\"name\":" + JsonString(h.name) +
           ",\"kind\":\"" + (h.kind == hkSocketCan ? "socketcan" : "virtual") + "\",\"channel\":" +
           std::to_string(h.channel) + ",\"channel_count\":" + std::to_string(h.channel_count) +
           ",\"net\":" + (h.net ? std::to_string(h.net) : "null") + ",\"bus_state\":" +
           JsonString(state_text(h.bus_state, "ok")) + ",\"bitrate_fixed\":" + (h.bitrate_fixed ? "true" : "false");
      if (const auto it = figures.find(h.handle); it != figures.end()) {
        const THwFigures& f = it->second;
        o += ",\"load_percent\":" + percent(f.load) + ",\"error_frames\":" + std::to_string(f.error_frames) +
             ",\"error_bus_time_us\":" + std::to_string(f.error_us) + ",\"faults\":{\"drop_percent\":" +
             std::to_string(f.faults.drop_percent) + ",\"corrupt_percent\":" + std::to_string(f.faults.corrupt_percent) +
             ",\"corrupt_delivered_percent\":" + std::to_string(f.faults.corrupt_delivered_percent) +
             ",\"delay_us\":" + std::to_string(f.faults.delay_us) + ",\"bus_off\":" +
             (f.faults.bus_off ? "true" : "false") + ",\"bus_time\":" + (f.faults.bus_time ? "true" : "false") +
             ",\"seed\":" + std::to_string(f.faults.seed) + "}";
      }
      o += "}";
    }
    o += "],\"nets\":[";
    for (size_t i = 0; i < nets.size(); ++i) {
      const TNetInfo& n = nets[i];
      const auto load = net_load(n);
      o += std::string(i ? "," : "") + "{\"handle\":" + std::to_string(n.handle) + ",\"name\":" + JsonString(n.name) +
           ",\"hardware\":" + std::to_string(n.hardware) + ",\"fd\":" + (n.fd ? "true" : "false") +
           ",\"nominal_bitrate\":" + std::to_string(n.nominal_bitrate) +
           ",\"data_bitrate\":" + (n.fd ? std::to_string(n.data_bitrate) : "null") +
           ",\"load_percent\":" + (load ? percent(*load) : "null") +
           ",\"clients\":" + std::to_string(n.client_count) + ",\"socketcand_bus\":" +
           JsonString(SocketcandBusName(n.name)) + ",\"log_channel\":" + JsonString(LogChannelOfNet(n)) +
           ",\"stays\":" + (n.persistent ? "true" : "false") + "}";
    }
    o += "],\"clients\":[";
    for (size_t i = 0; i < clients.size(); ++i) {
      const TClientInfo& c = clients[i];
      const TClientFigures& f = client_figures[i];
      o += std::string(i ? "," : "") + "{\"handle\":" + std::to_string(c.handle) + ",\"name\":" + JsonString(c.name) +
           ",\"pid\":" + std::to_string(c.pid) + ",\"net\":" + (c.net ? std::to_string(c.net) : "null") +
           ",\"queued\":" + std::to_string(c.queued) + ",\"lost\":" + std::to_string(c.lost) +
           ",\"bus_state\":" + JsonString(state_text(f.state, "error active")) +
           ",\"transmit_errors\":" + std::to_string(f.tec) + ",\"receive_errors\":" + std::to_string(f.rec) + "}";
    }
    o += "],\"socketcan\":{\"availability\":\"";
    o += can.availability == saOn ? "on" : can.availability == saUnavailable ? "unavailable" : "off";
    o += "\",\"reason\":" + JsonString(can.reason) + ",\"may_configure\":" + (can.may_configure ? "true" : "false") +
         ",\"interfaces\":[";
    for (size_t i = 0; i < can.interfaces.size(); ++i) {
      const TSocketCanInterface& x = can.interfaces[i];
      o += std::string(i ? "," : "") + "{\"name\":" + JsonString(x.link.name) + ",\"kind\":" +
           JsonString(x.link.kind.empty() ? "can" : x.link.kind) +
           ",\"hardware\":" + (x.hardware ? std::to_string(x.hardware) : "null") + ",\"up\":" +
           (x.link.up ? "true" : "false") + ",\"state\":" + JsonString(CanLinkStateText(x.link.state)) +
           ",\"bitrate\":" + (x.link.bitrate ? std::to_string(x.link.bitrate) : "null") +
           ",\"data_bitrate\":" + (x.link.fd_mode ? std::to_string(x.link.data_bitrate) : "null") +
           ",\"fd_frames\":" + (x.link.CarriesFd() ? "true" : "false") + ",\"in_use\":" +
           (x.in_use ? "true" : "false") + ",\"note\":" + JsonString(x.note) + "}";
    }
    o += "]}}\n";
    std::fputs(o.c_str(), stdout);
    return 0;
  }
  std::printf("droxd at %s\nhardware:\n", Shown(s.RuntimeDir()).c_str());
  for (const auto& h : hws) {
    if (h.kind == hkSocketCan) {  // a real bus: its details follow under SocketCAN
      std::printf("  %u  %s  net %u  %s%s\n", h.handle, h.name.c_str(), h.net, state_text(h.bus_state, "ok").c_str(),
                  h.bitrate_fixed ? "  bit rate fixed" : "");
      continue;
    }
    const THwFigures& f = figures[h.handle];
    std::printf("  %u  %s, channel %u of %u  net %u  %s  load %s %%  drop %u%%  corrupt %u%%  corrupt delivered %u%%"
                "  delay %u us  bus time %s  error frames %u (%u us of bus time)\n",
                h.handle, h.name.c_str(), h.channel, h.channel_count, h.net, state_text(h.bus_state, "ok").c_str(),
                percent(f.load).c_str(), f.faults.drop_percent, f.faults.corrupt_percent,
                f.faults.corrupt_delivered_percent, f.faults.delay_us, f.faults.bus_time ? "on" : "off", f.error_frames,
                f.error_us);
  }
  std::printf("nets:\n");
  for (const auto& n : nets) {
    const auto load = net_load(n);
    // The bus name under which droxd's socketcand server (droxd --socketcand) offers the net.
    std::printf("  %-3u %-20s hw %u  %s %u bit/s%s%s  clients %u  load %s%s  socketcand bus %s%s\n", n.handle,
                n.name.c_str(), n.hardware, n.fd ? "FD" : "classic", n.nominal_bitrate, n.fd ? " / data " : "",
                n.fd ? std::to_string(n.data_bitrate).c_str() : "", n.client_count,
                load ? percent(*load).c_str() : "-", load ? " %" : "", SocketcandBusName(n.name).c_str(),
                n.persistent ? "  (stays)" : "");
  }
  std::printf("clients:\n");
  for (size_t i = 0; i < clients.size(); ++i) {
    const TClientInfo& c = clients[i];
    const TClientFigures& f = client_figures[i];
    std::printf("  %-3u %-24s pid %d  net %u  queued %u  lost %u  %s (errors: transmit %u, receive %u)\n", c.handle,
                c.name.c_str(), c.pid, c.net, c.queued, c.lost, state_text(f.state, "error active").c_str(), f.tec,
                f.rec);
  }
  std::fputs(SocketCanStatusText(can).c_str(), stdout);
  return 0;
}

// ---- dump, echo ------------------------------------------------------------------------------------

std::atomic<int> g_stop{0};
void OnStopSignal(int signal) { g_stop = signal; }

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

// The time stamp candump -t prints before the interface: "(1436509052.249713) " (a: absolute),
// "(2015-07-10 08:17:32.249713) " (A: absolute with the local date), "(000.001500) " (d: since the
// frame before; z: since the first frame); empty without -t.
std::string Stamp(char kind, int64_t us, int64_t* first_us, int64_t* last_us) {
  char buf[64];
  if (kind == 'a') {
    std::snprintf(buf, sizeof buf, "(%010lld.%06lld) ", static_cast<long long>(us / 1000000),
                  static_cast<long long>(us % 1000000));
  } else if (kind == 'A') {
    const std::time_t t = static_cast<std::time_t>(us / 1000000);
    std::tm tm{};
    localtime_r(&t, &tm);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
    std::snprintf(buf, sizeof buf, "(%s.%06lld) ", date, static_cast<long long>(us % 1000000));
  } else if (kind == 'd' || kind == 'z') {
    if (*first_us < 0) *first_us = *last_us = us;
    const int64_t diff = std::max<int64_t>(0, us - (kind == 'z' ? *first_us : *last_us));
    *last_us = us;
    std::snprintf(buf, sizeof buf, "(%03lld.%06lld) ", static_cast<long long>(diff / 1000000),
                  static_cast<long long>(diff % 1000000));
  } else {
    return {};
  }
  return buf;
}

// candump's identifier filters: "ID:MASK" takes a frame when (its identifier & MASK) == (ID & MASK),
// "ID~MASK" when not. Identifiers carry candump's flag bits: 0x80000000 extended (set in ID when it
// has 8 digits), 0x40000000 remote. A frame passes when one filter takes it, or with "j" when all do.
struct TIdFilter {
  uint32_t id = 0, mask = 0;
  bool inverted = false;
};

bool ParseIdFilters(const std::vector<std::string>& items, std::vector<TIdFilter>* out, bool* join, std::string* why) {
  for (const std::string& item : items) {
    if (item == "j" || item == "J") {
      *join = true;
      continue;
    }
    const size_t sep = item.find_first_of(":~");
    TIdFilter f;
    if (sep == std::string::npos || sep == 0 || sep > 8 || !ParseU32(item.substr(0, sep), &f.id, 16) ||
        !ParseU32(item.substr(sep + 1), &f.mask, 16) || item.size() - sep - 1 > 8) {
      *why = "bad filter " + QuotedExcerpt(item) + " (ID:MASK or ID~MASK in hex, as candump; j: all must match)";
      return false;
    }
    f.inverted = item[sep] == '~';
    if (sep == 8) f.id |= 0x80000000u;
    out->push_back(f);
  }
  return true;
}

bool Passes(const std::vector<TIdFilter>& filters, bool join, const TFrame& frame) {
  if (filters.empty()) return true;
  const uint32_t id = frame.id | ((frame.type & mtExtended) ? 0x80000000u : 0) | ((frame.type & mtRtr) ? 0x40000000u : 0);
  for (const TIdFilter& f : filters) {
    const bool match = ((id & f.mask) == (f.id & f.mask)) != f.inverted;
    if (match && !join) return true;
    if (!match && join) return false;
  }
  return join;
}

// A descriptor as a byte output (standard output): each write goes out at once.
class TFdOutput : public TByteOutput {
 public:
  explicit TFdOutput(int fd) : FnFd(fd) {}
  bool Put(std::string_view data) override {
    while (!data.empty()) {
      const ssize_t n = ::write(FnFd, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;  // a stop signal: the frames taken still go out
      if (n <= 0) {
        FnError = n < 0 ? errno : EIO;
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  bool PutAtStart(std::string_view) override { return false; }
  // Whether the reader has gone (the other end of a pipe or socket closed), found without writing.
  bool ReaderGone() const {
    pollfd p{FnFd, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
  }
  int Error() const { return FnError; }

 private:
  int FnFd;
  int FnError = 0;
};

// A TAtomicFile as a byte output: it cannot go back (the BLF header is written again after it is in
// place, see Dump).
class TAtomicOutput : public TByteOutput {
 public:
  explicit TAtomicOutput(kelo::platform::TAtomicFile& file) : FFile(file) {}
  bool Put(std::string_view data) override {
    if (FFile.Write(data, &FsError)) return true;
    FnError = errno;
    return false;
  }
  bool PutAtStart(std::string_view) override { return false; }
  const std::string& Error() const { return FsError; }
  int ErrorNumber() const { return FnError; }

 private:
  kelo::platform::TAtomicFile& FFile;
  std::string FsError;
  int FnError = 0;
};

struct TDumpOptions {
  std::string key, output;
  std::vector<TIdFilter> filters;
  bool join = false;
  std::optional<TLogFormat> format;
  long count = -1;
  int timeout_ms = -1;
  char stamps = 0;  // -t: a, A, d, z as candump; 0 none
  bool extra = false;
};

bool ParseDump(const std::vector<std::string>& args, TDumpOptions* o, std::string* why) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool value = i + 1 < args.size();
    uint32_t v = 0;
    if (a == "-n") {
      if (!value || !ParseU32(args[i + 1], &v))
        return *why = "-n takes a number of frames, not " + (value ? Shown(args[i + 1]) : "nothing"), false;
      o->count = v, ++i;
    } else if (a == "--timeout") {
      if (!value || !ParseU32(args[i + 1], &v) || v > INT32_MAX)
        return *why = "--timeout takes milliseconds, not " + (value ? Shown(args[i + 1]) : "nothing"), false;
      o->timeout_ms = static_cast<int>(v), ++i;
    } else if (a.rfind("-t", 0) == 0 && a.rfind("--", 0) != 0) {
      // candump's -ta, or -t a
      const std::string kind = a.size() > 2 ? a.substr(2) : value ? args[++i] : "";
      if (kind != "a" && kind != "A" && kind != "d" && kind != "z")
        return *why = "-t takes the kind of time stamp as candump: a (absolute), A (absolute with date), d "
                      "(delta), z (since the first frame), not " + QuotedExcerpt(kind) +
                      (ParseU32(kind, &v) ? "; the time without a frame after which the dump ends is --timeout MS" : ""),
               false;
      o->stamps = kind[0];
    } else if (a == "-x") {
      o->extra = true;
    } else if (a == "-L") {
      o->format = TLogFormat::lfCandump;
    } else if (a == "--format") {
      o->format = value ? LogFormatByName(args[++i]) : std::nullopt;
      if (!o->format)
        return *why = "--format takes " + std::string(kLogFormatNames) + ", not " + (value ? Shown(args[i]) : "nothing"),
               false;
    } else if (a == "--output") {
      if (!value || args[i + 1].empty()) return *why = "--output needs a file (- for standard output)", false;
      o->output = args[++i];
    } else if (o->key.empty() && !a.empty() && a[0] != '-') {
      o->key = a;
    } else {
      return *why = "bad argument " + QuotedExcerpt(a), false;
    }
  }
  // NET,FILTER,FILTER...: the filters as candump takes them after an interface's name.
  if (const size_t comma = o->key.find(','); comma != std::string::npos) {
    std::vector<std::string> items;
    for (size_t pos = comma + 1; pos <= o->key.size();) {
      const size_t next = std::min(o->key.find(',', pos), o->key.size());
      items.push_back(o->key.substr(pos, next - pos));
      pos = next + 1;
    }
    o->key.resize(comma);
    if (!ParseIdFilters(items, &o->filters, &o->join, why)) return false;
  }
  if (!o->output.empty() && o->output != "-" && !o->format) o->format = LogFormatOfName(o->output);  // by its extension
  if (!o->output.empty() && !o->format)
    return *why = "--output writes a log: give --format " + std::string(kLogFormatNames), false;
  return true;
}

std::shared_ptr<TDroxSession> OpenSession(const std::string& dir) {
  uint32_t r = 0;
  auto s = TDroxSession::Open(dir, true, &r);
  if (!s) {
    Fail("reaching droxd", r);
    bool told = false;
    if (const std::string why = LastConnectError(&told); !why.empty() && !told) std::fprintf(stderr, "drox: %s\n", why.c_str());
  }
  return s;
}

// Writes the frames of a net as candump prints them, or as a log. The output is made ready before
// anything else (a folder or other special file is refused at once, a FIFO waits for its reader);
// a file is written beside its place and put there when the dump ends, also on SIGINT and SIGTERM,
// so that an existing file is never left half overwritten; a FIFO or a device is written into. A
// write that fails ends the dump with exit code 1, naming the output; a reader of standard output
// that goes away ends it at once, as SIGPIPE ends candump.
int Dump(const TDumpOptions& o, const std::string& dir) {
  CatchStopSignals();
  std::signal(SIGPIPE, SIG_IGN);  // a closed reader is a failed write (EPIPE), ended below as SIGPIPE would
  const bool to_file = !o.output.empty() && o.output != "-";
  TFdOutput out_fd(STDOUT_FILENO);
  kelo::platform::TAtomicFile file;
  TAtomicOutput file_out(file);
  TByteOutput& out = to_file ? static_cast<TByteOutput&>(file_out) : out_fd;
  const std::string shown_output = to_file ? Shown(o.output) : "standard output";
  bool replaced = false;  // a regular file (or none) is replaced by a renamed temporary file
  if (to_file) {
    std::string error;
    replaced = kelo::platform::OutputKindOf(o.output) == kelo::platform::TOutputKind::okReplace;
    if (!file.Open(o.output, &error)) {
      std::fprintf(stderr, "drox: dump: %s\n", g_stop ? ("stopped before " + shown_output + " was open").c_str()
                                                      : Shown(error).c_str());
      return 1;
    }
  }
  const auto session = OpenSession(dir);
  if (!session) return 1;
  TDroxSession& s = *session;
  TNetInfo net;
  if (std::string why; !FindNet(s, o.key, &net, &why)) return NetError("dump", why);
  THandle client = 0, nh = 0;
  uint32_t r = Listen(s, "drox dump", net, &client, &nh);
  if (r) return Fail("connecting", r);
  std::optional<TLogWriter> writer;
  if (o.format) writer.emplace(*o.format, out, *o.format == TLogFormat::lfCandump ? LogChannelOfNet(net) : "1");
  const bool blf = o.format == TLogFormat::lfBlf;
  const int64_t offset = ClockUs(CLOCK_REALTIME) - ClockUs(CLOCK_MONOTONIC);
  std::vector<TRxFrame> frames;
  const std::string channel = LogChannelOfNet(net);
  int64_t first_us = -1, last_us = -1;
  long seen = 0;
  uint64_t lost = 0;
  bool failed = false, reader_gone = false;
  uint32_t gone = drOk;  // droxd's answer when it went away
  using Clock = std::chrono::steady_clock;
  // --timeout counts the time without a frame shown: frames that the filters leave out do not count.
  auto last_shown = Clock::now();
  std::optional<Clock::time_point> held_since;  // BLF: the first frame not yet put out
  std::string text;
  while ((o.count < 0 || seen < o.count) && !g_stop && !failed) {
    int wait_ms = 200;
    if (o.timeout_ms >= 0) {
      const auto left = std::chrono::milliseconds(o.timeout_ms) - (Clock::now() - last_shown);
      wait_ms = static_cast<int>(std::clamp<int64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0, 200));
    }
    if (held_since) {  // BLF's held frames go out a second after the first of them at the latest
      const auto left = std::chrono::seconds(1) - (Clock::now() - *held_since);
      wait_ms = std::min(wait_ms, static_cast<int>(std::clamp<int64_t>(
                                      std::chrono::duration_cast<std::chrono::milliseconds>(left).count(), 0, 200)));
    }
    r = s.ReadMany(client, &frames, kMaxReadBatch, wait_ms);
    text.clear();
    bool shown = false;
    for (const TRxFrame& rx : frames) {
      if (rx.frame.type & mtStatus) continue;
      lost += rx.lost_before;
      if (!Passes(o.filters, o.join, rx.frame)) continue;
      shown = true;
      const int64_t t = static_cast<int64_t>(rx.time_us) + offset;  // the wall clock, µs since the epoch
      if (writer) {
        if (!writer->Write(t, rx.frame)) {
          failed = true;
          break;
        }
        if (!held_since) held_since = Clock::now();
      } else {
        if (rx.lost_before) std::fprintf(stderr, "drox: dump: %u frame(s) lost before the next\n", rx.lost_before);
        text += " " + Stamp(o.stamps, t, &first_us, &last_us) + " " + channel;
        if (o.extra)  // candump -x: direction, bit-rate switch, error state indicator
          text += std::string("  RX ") + ((rx.frame.type & mtBrs) ? 'B' : '-') + ' ' + ((rx.frame.type & mtEsi) ? 'E' : '-');
        text += "  " + CandumpColumns(rx.frame) + "\n";
      }
      if (++seen == o.count) break;
    }
    const auto now = Clock::now();
    if (shown) last_shown = now;
    // Text goes out batch by batch, BLF's containers at least every second: a reader of a pipe gets
    // the frames as they come.
    if (!failed && !text.empty()) failed = !out.Put(text);
    if (!failed && writer && (!blf || (held_since && now - *held_since >= std::chrono::seconds(1)))) {
      failed = !writer->Flush();
      held_since.reset();
    }
    if (failed) break;
    if (!to_file && out_fd.ReaderGone()) {
      reader_gone = true;
      break;
    }
    if (frames.empty() && (r & drIllMask)) break;  // the client was removed
    if (frames.empty() && (r & drNoDriver)) {  // droxd went away: what came so far is kept
      gone = r;
      break;
    }
    if (o.timeout_ms >= 0 && now - last_shown >= std::chrono::milliseconds(o.timeout_ms)) break;
  }
  if (!gone) s.RemoveClient(client);
  if (gone) Fail("reading the frames", gone, "droxd went away");
  if (writer && !failed) failed = !writer->Finish();
  const int error = to_file ? file_out.ErrorNumber() : out_fd.Error();
  if (reader_gone || (failed && error == EPIPE && !to_file)) {
    // The reader of standard output went away: the end that SIGPIPE gives candump.
    writer.reset();
    std::signal(SIGPIPE, SIG_DFL);
    std::raise(SIGPIPE);
    return 1;
  }
  if (failed) {
    if (to_file) std::fprintf(stderr, "drox: dump: %s\n", Shown(file_out.Error()).c_str());
    else std::fprintf(stderr, "drox: dump: cannot write standard output: %s\n", std::strerror(error ? error : EIO));
    return 1;
  }
  if (!to_file) return gone ? 1 : 0;
  if (std::string error_text; !file.Commit(&error_text)) {
    std::fprintf(stderr, "drox: dump: %s\n", Shown(error_text).c_str());
    return 1;
  }
  if (blf && replaced) {
    // The BLF header with the file's sizes and object count, over the first one, now that the file
    // is in place (before, it was a temporary file that only TAtomicFile writes). Both headers
    // make a valid file.
    const std::string header = writer->FinalHeader();
    const int fd = ::open(o.output.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    const bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !header.empty() &&
                    ::pwrite(fd, header.data(), header.size(), 0) == static_cast<ssize_t>(header.size()) &&
                    ::fsync(fd) == 0;
    const int e = errno;
    if (fd >= 0) ::close(fd);
    if (!ok) {
      std::fprintf(stderr, "drox: dump: cannot write the header of %s: %s\n", shown_output.c_str(), std::strerror(e));
      return 1;
    }
  }
  std::fprintf(stderr, "drox: dump: %ld frame(s) written to %s%s\n", seen, shown_output.c_str(),
               lost ? (" (" + std::to_string(lost) + " lost on the way)").c_str() : "");
  return gone ? 1 : 0;
}

struct TEchoOptions {
  std::string key;
  long count = -1;
};

bool ParseEcho(const std::vector<std::string>& args, TEchoOptions* o, std::string* why) {
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t v = 0;
    if (args[i] == "-n") {
      if (i + 1 >= args.size() || !ParseU32(args[i + 1], &v))
        return *why = "-n takes a number of frames, not " + (i + 1 < args.size() ? Shown(args[i + 1]) : "nothing"), false;
      o->count = v, ++i;
    } else if (o->key.empty() && !args[i].empty() && args[i][0] != '-') {
      o->key = args[i];
    } else {
      return *why = "bad argument " + QuotedExcerpt(args[i]), false;
    }
  }
  return true;
}

// Sends every frame of a net back at once with its identifier plus one (a link check and the
// far end of round-trip measurements), until SIGINT, SIGTERM or -n COUNT frames.
int Echo(TDroxSession& s, const TEchoOptions& o) {
  TNetInfo net;
  if (std::string why; !FindNet(s, o.key, &net, &why)) return NetError("echo", why);
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  THandle client = 0, nh = 0;
  uint32_t r = Listen(s, "drox echo", net, &client, &nh);
  if (r) return Fail("connecting", r);
  std::vector<TRxFrame> frames;
  long seen = 0;
  while ((o.count < 0 || seen < o.count) && !g_stop) {
    r = s.ReadMany(client, &frames, kMaxReadBatch, 200);
    if (frames.empty() && (r & drIllMask)) break;
    if (frames.empty() && (r & drNoDriver)) return Fail("reading the frames", r, "droxd went away");
    for (const TRxFrame& rx : frames) {
      if (rx.frame.type & mtStatus) continue;
      TFrame back = rx.frame;
      back.id = (back.id + 1) & ((back.type & mtExtended) ? 0x1FFFFFFFu : 0x7FFu);
      s.Write(client, nh, back, 1000);
      ++seen;
    }
  }
  s.RemoveClient(client);
  return 0;
}

// ---- play ------------------------------------------------------------------------------------------

// Waits until `due` or a stop signal: the signal breaks the sleep, and the flag is looked at every
// 20 ms besides.
void WaitUntil(std::chrono::steady_clock::time_point due) {
  using namespace std::chrono;
  while (!g_stop) {
    const auto now = steady_clock::now();
    if (now >= due) return;
    const auto step = duration_cast<nanoseconds>(std::min<steady_clock::duration>(due - now, milliseconds(20)));
    timespec ts{static_cast<time_t>(step.count() / 1000000000), static_cast<long>(step.count() % 1000000000)};
    ::nanosleep(&ts, nullptr);
  }
}

// The log for one pass of play, read a piece at a time. A FIFO says that it waits for its writer.
std::unique_ptr<TLogReader> OpenLog(const std::string& file) {
  if (file == "-") {  // standard input: its form is found from its first bytes
    auto reader = std::make_unique<TLogReader>(std::make_unique<TFileLogSource>(STDIN_FILENO, false),
                                               [] { return g_stop != 0; });
    if (!reader->ReadError().empty() || !reader->Refusal().empty()) {
      std::fprintf(stderr, "drox: play: standard input: %s%s%s\n",
                   reader->ReadError().empty() ? "not a log of a form read here (" : reader->ReadError().c_str(),
                   reader->ReadError().empty() ? reader->Refusal().c_str() : "",
                   reader->ReadError().empty() ? (std::string("); the forms read are ") + kLogFormsRead).c_str() : "");
      return nullptr;
    }
    return reader;
  }
  struct stat st {};
  if (::stat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    std::fprintf(stderr, "drox: play: waiting for a writer on FIFO %s (SIGINT ends the wait)\n", Shown(file).c_str());
    std::fflush(stderr);
  }
  std::string error;
  auto source = TFileLogSource::Open(file, &error);
  if (!source) {
    if (g_stop) std::fprintf(stderr, "drox: play: %s: stopped before a writer came\n", Shown(file).c_str());
    else std::fprintf(stderr, "drox: play: %s: %s\n", Shown(file).c_str(), error.c_str());
    return nullptr;
  }
  auto reader = std::make_unique<TLogReader>(std::move(source), [] { return g_stop != 0; }, file);
  if (!reader->ReadError().empty()) {
    std::fprintf(stderr, "drox: play: %s: %s\n", Shown(file).c_str(), reader->ReadError().c_str());
    return nullptr;
  }
  if (!reader->Refusal().empty()) {
    std::fprintf(stderr, "drox: play: %s: not a log of a form read here (%s); the forms read are %s\n", Shown(file).c_str(),
                 reader->Refusal().c_str(), kLogFormsRead);
    return nullptr;
  }
  return reader;
}

// Seconds with up to six decimals ("2", "0.25") as µs; false for anything else.
bool ParseSecondsUs(const std::string& text, int64_t* us) {
  const size_t dot = text.find('.');
  uint32_t whole = 0, frac = 0;
  const std::string f = dot == std::string::npos ? "" : text.substr(dot + 1);
  if (!ParseU32(text.substr(0, dot), &whole) || f.size() > 6 || (dot != std::string::npos && !ParseU32(f, &frac)))
    return false;
  for (size_t i = f.size(); i < 6; ++i) frac *= 10;
  *us = static_cast<int64_t>(whole) * 1000000 + frac;
  return true;
}

// Where play sends the frames of one channel of the log: a client of its own on each net (a client
// joins one net).
struct TPlayTarget {
  TNetInfo net;
  THandle client = 0, nh = 0;
};

struct TPlayOptions {
  std::string file, key;
  long passes = 1;  // -1: without end
  double speed = 1.0;
  int64_t gap_us = -1, from_us = 0, to_us = -1;
  std::vector<std::pair<std::string, std::string>> maps;
};

bool ParsePlay(const std::vector<std::string>& args, TPlayOptions* o, std::string* why) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool value = i + 1 < args.size();
    const std::string next = value ? Shown(args[i + 1]) : "nothing";
    uint32_t v = 0;
    if (a == "--net") {
      if (!value) return *why = "--net needs a net", false;
      o->key = args[++i];
    } else if (a == "--loop") {
      o->passes = -1;
      if (value && ParseU32(args[i + 1], &v)) {
        if (v == 0) return *why = "--loop takes a number of passes from 1, not 0", false;
        o->passes = v, ++i;
      }
    } else if (a == "--speed") {
      char* end = nullptr;
      o->speed = value ? std::strtod(args[i + 1].c_str(), &end) : 0;
      if (!value || args[i + 1].empty() || *end || !(o->speed >= 0.001 && o->speed <= 1000))
        return *why = "--speed takes a factor from 0.001 to 1000 (2: twice as fast), not " + next, false;
      ++i;
    } else if (a == "--gap") {
      if (!value || !ParseU32(args[i + 1], &v) || v > 3600000) return *why = "--gap takes milliseconds, not " + next, false;
      o->gap_us = static_cast<int64_t>(v) * 1000, ++i;
    } else if (a == "--from" || a == "--to") {
      int64_t us = 0;
      if (!value || !ParseSecondsUs(args[i + 1], &us))
        return *why = a + " takes seconds into the log (\"2.5\"), not " + next, false;
      (a == "--from" ? o->from_us : o->to_us) = us, ++i;
    } else if (a == "--map") {
      const size_t eq = value ? args[i + 1].find('=') : std::string::npos;
      if (eq == 0 || eq == std::string::npos || eq + 1 == args[i + 1].size())
        return *why = "--map takes LOGCHANNEL=NET, not " + next, false;
      o->maps.emplace_back(args[i + 1].substr(0, eq), args[i + 1].substr(eq + 1)), ++i;
    } else if (o->file.empty() && !a.empty() && (a[0] != '-' || a == "-")) {
      o->file = a;
    } else {
      return *why = "bad argument " + QuotedExcerpt(a), false;
    }
  }
  if (o->file.empty()) return *why = "needs a log file (- for standard input)", false;
  if (o->file == "-" && o->passes != 1) return *why = "--loop reads the log again: it needs a file, not standard input", false;
  if (o->to_us >= 0 && o->to_us < o->from_us) return *why = "--to is before --from", false;
  if (!o->maps.empty() && !o->key.empty()) return *why = "--map names the nets: --net does not apply", false;
  return true;
}

// Replays a log onto nets at the pace it was recorded (error frames cannot be sent and are left
// out), as canplayer does. The log is read a piece at a time, so any length plays in bounded memory;
// SIGINT and SIGTERM end it at once, also in a long gap between two frames. A frame whose time is
// earlier than the one before it is sent at once, and the frames after it keep their distances.
// Where frames go: with --map LOGCHANNEL=NET, the frames of each mapped channel to its net and no
// others; with --net, every frame to that net; else each channel to the net it names (its log
// channel, LogChannelIsNet), a channel that names none to the first net.
int Play(TDroxSession& s, const TPlayOptions& o) {
  const std::string& file = o.file;
  const std::string shown_file = file == "-" ? "standard input" : Shown(file);
  std::vector<TNetInfo> nets;
  if (const uint32_t r = s.ListNets(&nets); r) return Fail("listing the nets", r);
  std::map<std::string, TNetInfo> mapped;  // --map: log channel -> net
  for (const auto& [channel, name] : o.maps) {
    TNetInfo n;
    if (std::string why; !FindNet(s, name, &n, &why))
      return NetError("play", "--map " + Shown(channel + "=" + name) + ": " + why);
    mapped[channel] = n;
  }
  TNetInfo fallback;
  if (o.maps.empty())
    if (std::string why; !FindNet(s, o.key, &fallback, &why)) return NetError("play", why);
  CatchStopSignals();
  auto reader = OpenLog(file);
  if (!reader) return 1;
  std::map<THandle, TPlayTarget> joined;            // by net handle
  const auto remove_clients = [&] {
    for (const auto& [h, t] : joined) s.RemoveClient(t.client);
  };
  std::map<std::string, TPlayTarget*, std::less<>> by_channel;  // null: skipped
  std::string joined_names;
  // The target of a channel, joined on first use; null for a channel that is not played.
  auto target_of = [&](std::string_view channel, uint32_t* r) -> TPlayTarget* {
    if (const auto it = by_channel.find(channel); it != by_channel.end()) return it->second;
    const TNetInfo* net = &fallback;
    if (!o.maps.empty()) {
      const auto m = mapped.find(std::string(channel));
      net = m == mapped.end() ? nullptr : &m->second;
    } else if (o.key.empty()) {
      for (const TNetInfo& n : nets)
        if (LogChannelIsNet(channel, n)) net = &n;
    }
    TPlayTarget* t = nullptr;
    if (net) {
      auto [it, fresh] = joined.try_emplace(net->handle);
      if (fresh) {
        it->second.net = *net;
        *r = s.RegisterClient("drox play", &it->second.client);
        if (!*r) *r = s.Connect(it->second.client, net->name, &it->second.nh);
        if (*r) return nullptr;
        joined_names += (joined_names.empty() ? "" : ", ") + net->name;
      }
      t = &it->second;
    }
    by_channel.emplace(std::string(channel), t);
    return t;
  };
  uint64_t sent = 0, refused = 0, bad = 0, fd_skipped = 0, steps_back = 0, other_channels = 0;
  bool read_error = false, blf = false;
  for (long pass = 1; reader; ++pass) {
    TLogRecord rec;
    bool first = true, started = false;
    int64_t first_us = 0, last_us = 0, shift_us = 0, base_us = 0, played = 0;
    auto start = std::chrono::steady_clock::now();
    while (!g_stop && reader->Next(&rec)) {
      if (first) first_us = last_us = rec.time_us, first = false;
      if (rec.time_us + shift_us < last_us) shift_us = last_us - rec.time_us;  // played on from here
      last_us = rec.time_us + shift_us;
      const int64_t into = last_us - first_us;  // µs into the log
      if (into < o.from_us) continue;
      if (o.to_us >= 0 && into > o.to_us) break;
      if (!started) base_us = into, started = true, start = std::chrono::steady_clock::now();
      if (o.gap_us >= 0) WaitUntil(start + std::chrono::microseconds(o.gap_us * played));
      else WaitUntil(start + std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(into - base_us) / o.speed)));
      if (g_stop) break;
      if (rec.error_frame) continue;
      uint32_t r = 0;
      TPlayTarget* target = target_of(rec.channel, &r);
      if (r) {
        remove_clients();
        return Fail("connecting", r);
      }
      if (!target) {
        ++other_channels;
        continue;
      }
      ++played;
      for (int waited = 0;; waited += 50) {  // a full transmit queue is waited for, in steps
        r = s.Write(target->client, target->nh, rec.frame, 50);
        if (r != drQXmtFull || g_stop || waited >= 1000) break;
      }
      if (DriverOrHandleGone(r)) {
        remove_clients();
        return Fail("sending", r);
      }
      if (r == drIllMode && (rec.frame.type & mtFd) && !target->net.fd) {
        if (!fd_skipped)
          std::fprintf(stderr, "drox: play: %s %s %llu: CAN FD frame on a classic net (%s): skipped, as every "
                               "further one\n",
                       shown_file.c_str(), reader->Unit(), static_cast<unsigned long long>(rec.line),
                       target->net.name.c_str());
        ++fd_skipped;
      } else if (r) {
        if (!refused)
          std::fprintf(stderr, "drox: play: %s %s %llu: the net refused the frame: %s (%05Xh): %s\n", shown_file.c_str(),
                       reader->Unit(), static_cast<unsigned long long>(rec.line), ResultText(r).c_str(), r,
                       ResultWords(r).c_str());
        ++refused;
      } else {
        ++sent;
      }
    }
    bad += reader->BadLines();
    blf = reader->Format() == TLogFormat::lfBlf;
    steps_back += reader->TimeStepsBack();
    for (const auto& p : reader->FirstProblems())
      std::fprintf(stderr, "drox: play: %s %s %llu: %s\n", shown_file.c_str(), reader->Unit(),
                   static_cast<unsigned long long>(p.line), p.what.c_str());
    if (!reader->ReadError().empty()) {
      std::fprintf(stderr, "drox: play: %s: reading stopped: %s\n", shown_file.c_str(), reader->ReadError().c_str());
      read_error = true;
    }
    reader.reset();
    if ((o.passes < 0 || pass < o.passes) && !g_stop && sent && !read_error) reader = OpenLog(file);
  }
  remove_clients();
  std::string also;
  if (refused) also += ", " + std::to_string(refused) + " refused by the net";
  if (fd_skipped) also += ", " + std::to_string(fd_skipped) + " CAN FD frame(s) skipped on the classic net";
  if (other_channels) also += ", " + std::to_string(other_channels) + " frame(s) of channels not mapped skipped";
  if (bad) also += ", " + std::to_string(bad) + (blf ? " object(s)" : " line(s)") + " did not read";
  if (steps_back) also += ", " + std::to_string(steps_back) + " time step(s) back";
  std::fprintf(stderr, "drox: play: %llu frame(s) sent to %s%s%s\n", static_cast<unsigned long long>(sent),
               joined_names.empty() ? (o.maps.empty() ? fallback.name.c_str() : "no net") : joined_names.c_str(),
               also.c_str(), g_stop ? " (stopped by a signal)" : "");
  return refused || bad || fd_skipped || read_error ? 1 : 0;
}

// ---- send, faults, net, reset ----------------------------------------------------------------------

struct TSendOptions {
  std::string key;
  std::vector<TFrame> frames;
};

bool ParseSend(const std::vector<std::string>& args, TSendOptions* o, std::string* why) {
  if (args.size() < 2) return *why = "needs a net and at least one frame", false;
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i].size() > 1 && args[i][0] == '-') return *why = "unknown option " + QuotedExcerpt(args[i]), false;
  o->key = args[0];
  for (size_t i = 1; i < args.size(); ++i) {
    TFrame f;
    if (!ParseFrameText(args[i], &f, why)) return false;
    o->frames.push_back(f);
  }
  return true;
}

int Send(TDroxSession& s, const TSendOptions& o) {
  TNetInfo net;
  if (std::string why; !FindNet(s, o.key, &net, &why)) return NetError("send", why);
  THandle client = 0, nh = 0;
  if (uint32_t r = s.RegisterClient("drox send", &client); r) return Fail("registering the client", r);
  uint32_t r = s.Connect(client, net.name, &nh);
  size_t i = 0;
  for (; i < o.frames.size() && !r; ++i) r = s.Write(client, nh, o.frames[i], -1);
  s.RemoveClient(client);
  if (!r) return 0;
  const TFrame& f = o.frames[i ? i - 1 : 0];
  std::string words;
  if (r == drIllMode && (f.type & mtFd) && !net.fd) words = "a CAN FD frame on a classic net (" + net.name + ")";
  else if (r == drIllMode) words = "the net does not take this frame in its mode (an interface of classic frames only)";
  else if (r == drIllParamVal) words = "the frame is not valid (identifier or length)";
  return Fail("sending", r, words);
}

struct TFaultsOptions {
  uint32_t hw = 0;
  bool clear = false, change = false;
  std::vector<std::pair<std::string, std::string>> sets;  // option, value: checked
};

// Applies one checked option of faults to *f.
void SetFault(const std::string& a, const std::string& v, TFaults* f) {
  if (a == "--drop") ParseU32(v, &f->drop_percent);
  else if (a == "--corrupt") ParseU32(v, &f->corrupt_percent);
  else if (a == "--corrupt-delivered") ParseU32(v, &f->corrupt_delivered_percent);
  else if (a == "--delay-us") ParseU32(v, &f->delay_us);
  else if (a == "--seed") ParseU32(v, &f->seed);
  else if (a == "--bus-off") f->bus_off = v == "on";
  else if (a == "--bus-time") f->bus_time = v == "on";
}

bool ParseFaults(const std::vector<std::string>& args, TFaultsOptions* o, std::string* why) {
  if (args.empty() || !ParseU32(args[0], &o->hw) || o->hw > 255)
    return *why = "needs a hardware number" + (args.empty() ? std::string() : ", not " + Shown(args[0])), false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    o->change = true;
    if (a == "--clear") {
      o->sets.emplace_back(a, "");
      continue;
    }
    const bool percent = a == "--drop" || a == "--corrupt" || a == "--corrupt-delivered";
    const bool number = a == "--delay-us" || a == "--seed";
    const bool onoff = a == "--bus-off" || a == "--bus-time";
    if (!percent && !number && !onoff) return *why = "unknown option " + QuotedExcerpt(a), false;
    if (i + 1 >= args.size()) return *why = a + " needs a value", false;
    const std::string& v = args[++i];
    uint32_t n = 0;
    const bool ok = onoff ? v == "on" || v == "off" : ParseU32(v, &n) && (!percent || n <= 100);
    if (!ok) return *why = "bad value " + QuotedExcerpt(v) + " for " + a, false;
    o->sets.emplace_back(a, v);
  }
  return true;
}

int Faults(TDroxSession& s, const TFaultsOptions& o) {
  TFaults f;
  if (uint32_t r = s.GetFaults(static_cast<THandle>(o.hw), &f); r) return Fail("reading the faults", r);
  for (const auto& [a, v] : o.sets) {
    if (a == "--clear") f = TFaults{};
    else SetFault(a, v, &f);
  }
  if (o.change)
    if (uint32_t r = s.SetFaults(static_cast<THandle>(o.hw), f); r)
      return Fail("setting the faults", r,
                  r == drIllMode ? "the faults are those of virtual hardware: a real bus has the faults it has" : "");
  std::printf("hardware %u: drop %u%%  corrupt %u%%  corrupt delivered %u%%  delay %u us  bus off %s  bus time %s  seed %u\n",
              o.hw, f.drop_percent, f.corrupt_percent, f.corrupt_delivered_percent, f.delay_us, f.bus_off ? "on" : "off",
              f.bus_time ? "on" : "off", f.seed);
  return 0;
}

struct TNetOptions {
  bool remove = false;
  std::string key;  // remove: the net
  TNetSpec spec;
};

bool ParseNet(const std::vector<std::string>& args, TNetOptions* o, std::string* why) {
  if (!args.empty() && args[0] == "remove") {
    if (args.size() != 2) return *why = args.size() < 2 ? "remove needs a net" : "remove takes one net, not more", false;
    o->remove = true;
    o->key = args[1];
    return true;
  }
  if (args.size() < 3 || args[0] != "add") return *why = "add NAME HW ... or remove NET", false;
  o->spec.name = args[1];
  o->spec.persistent = true;
  uint32_t hw = 0;
  if (!ParseU32(args[2], &hw) || hw == 0 || hw > 255) return *why = "add: bad hardware " + QuotedExcerpt(args[2]), false;
  o->spec.hardware = static_cast<THandle>(hw);
  bool have_rate = false;
  for (size_t i = 3; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a != "--btr" && a != "--fd" && a != "--handle") return *why = "add: unknown option " + QuotedExcerpt(a), false;
    if (i + 1 >= args.size()) return *why = "add: " + a + " needs a value", false;
    const std::string& v = args[++i];
    uint32_t n = 0;
    if (a == "--btr") {
      if (!ParseU32(v.rfind("0x", 0) == 0 ? v.substr(2) : v, &n, 16) || n > 0xFFFF)
        return *why = "add: bad --btr " + QuotedExcerpt(v) + " (a register word in hex)", false;
      o->spec.btr = static_cast<uint16_t>(n);
      o->spec.use_btr = true;
      have_rate = true;
    } else if (a == "--fd") {
      std::string error;
      if (!ParseFdBitrateText(v, &o->spec.nominal, &o->spec.data, &error)) return *why = "add: " + error, false;
      o->spec.fd = true;
      o->spec.use_btr = false;
      have_rate = true;
    } else {
      if (!ParseU32(v, &n) || n > 64) return *why = "add: bad --handle " + QuotedExcerpt(v) + " (1 to 64)", false;
      o->spec.handle = static_cast<THandle>(n);
    }
  }
  if (!have_rate) return *why = "add: needs --btr or --fd", false;
  return true;
}

int Net(TDroxSession& s, const TNetOptions& o) {
  if (o.remove) {
    TNetInfo net;
    if (std::string why; !FindNet(s, o.key, &net, &why)) return NetError("net remove", why);
    const uint32_t r = s.RemoveNet(net.handle);
    return r ? Fail("removing the net", r) : 0;
  }
  THandle h = 0;
  if (uint32_t r = s.RegisterNet(o.spec, &h); r) {
    const std::string told = s.LastErrorText();
    return Fail("registering the net", r,
                !told.empty() ? told
                : r == drIllParamVal ? "the name is taken or not valid (1 to 20 printable characters), or a timing "
                                       "is out of range"
                                     : "");
  }
  std::printf("net %u \"%s\"\n", h, o.spec.name.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir;
  const std::string self = argv[0];
  if (args.size() >= 2 && args[0] == "--runtime-dir") {
    dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (self.size() >= 9 && self.compare(self.size() - 9, 9, "drox-dump") == 0) args.insert(args.begin(), "dump");
  if (args.empty()) return Usage("", "missing command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return FinishStdout(0);
  }
  const std::string cmd = args[0];
  args.erase(args.begin());
  if (cmd != "status" && cmd != "dump" && cmd != "send" && cmd != "faults" && cmd != "net" && cmd != "reset" &&
      cmd != "play" && cmd != "echo")
    return Usage("", "unknown command " + QuotedExcerpt(cmd));
  // Every command answers --help with its usage, without reaching droxd.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(CommandUsage(cmd).c_str(), stdout);
      return FinishStdout(0);
    }
  // The command line is read whole before droxd is reached: a mistake costs no connection.
  std::string why;
  bool json = false;
  TDumpOptions dump;
  TEchoOptions echo;
  TPlayOptions play;
  TSendOptions send;
  TFaultsOptions faults;
  TNetOptions net;
  uint32_t hw = 0;
  bool ok = true;
  if (cmd == "status") {
    for (const std::string& a : args) {
      if (a == "--json") json = true;
      else ok = (why = (a.size() > 1 && a[0] == '-' ? "unknown option " : "unexpected argument ") + QuotedExcerpt(a), false);
      if (!ok) break;
    }
  } else if (cmd == "dump") {
    ok = ParseDump(args, &dump, &why);
  } else if (cmd == "echo") {
    ok = ParseEcho(args, &echo, &why);
  } else if (cmd == "play") {
    ok = ParsePlay(args, &play, &why);
  } else if (cmd == "send") {
    ok = ParseSend(args, &send, &why);
  } else if (cmd == "faults") {
    ok = ParseFaults(args, &faults, &why);
  } else if (cmd == "net") {
    ok = ParseNet(args, &net, &why);
  } else if (args.size() != 1 || !ParseU32(args[0], &hw) || hw > 255) {  // reset
    ok = false;
    why = args.empty() ? "needs a hardware number" : args.size() > 1 ? "takes one hardware number, not more"
                                                                     : "needs a hardware number, not " + Shown(args[0]);
  }
  if (!ok) return Usage(cmd, why);
  if (cmd == "dump") return Dump(dump, dir);
  const auto s = OpenSession(dir);
  if (!s) return 1;
  int code = 0;
  if (cmd == "status") code = Status(*s, json);
  else if (cmd == "send") code = Send(*s, send);
  else if (cmd == "faults") code = Faults(*s, faults);
  else if (cmd == "net") code = Net(*s, net);
  else if (cmd == "play") code = Play(*s, play);
  else if (cmd == "echo") code = Echo(*s, echo);
  else if (const uint32_t r = s->ResetHardware(static_cast<THandle>(hw)); r) code = Fail("resetting", r);
  return FinishStdout(code);
}
