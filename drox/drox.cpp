// drox: status, frames and faults of droxd, for users and for tests.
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
    "  status                          hardware, nets, clients and SocketCAN interfaces\n"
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
    "                                  the file is in place once the dump ends (also on SIGINT, SIGTERM)\n"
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
    "  reset HW                        reset a hardware (ends bus off)\n";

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

int Usage(const std::string& why) {
  std::fprintf(stderr, "drox: %s\n%s", why.c_str(), kUsage);
  return 2;
}

int Fail(const char* what, uint32_t r) {
  std::fprintf(stderr, "drox: %s failed: %s (%05Xh)\n", what, ResultText(r).c_str(), r);
  return 1;
}

bool ParseU32(const std::string& s, uint32_t* v, int base = 10) {
  if (s.empty()) return false;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), *v, base);
  return ec == std::errc() && p == s.data() + s.size();
}

// The net `key` names: its name (a space and an underscore match each other, see FindNetByName) or
// its handle number; empty: the first net. False with *why.
bool FindNet(TDroxSession& s, const std::string& key, TNetInfo* out, std::string* why) {
  std::vector<TNetInfo> nets;
  if (const uint32_t r = s.ListNets(&nets); r != drOk) return *why = "listing the nets failed: " + ResultText(r), false;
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

int Status(TDroxSession& s) {
  std::vector<THardwareInfo> hws;
  std::vector<TNetInfo> nets;
  std::vector<TClientInfo> clients;
  if (uint32_t r = s.ListHardware(&hws); r) return Fail("listing hardware", r);
  if (uint32_t r = s.ListNets(&nets); r) return Fail("listing nets", r);
  if (uint32_t r = s.ListClients(&clients); r) return Fail("listing clients", r);
  std::printf("droxd at %s\nhardware:\n", s.RuntimeDir().c_str());
  std::map<THandle, uint32_t> loads;  // per mille, of the virtual hardware
  for (const auto& h : hws) {
    if (h.kind == hkSocketCan) {  // a real bus: its details follow under SocketCAN
      std::printf("  %u  %s  net %u  %s%s\n", h.handle, h.name.c_str(), h.net,
                  h.bus_state ? ResultText(h.bus_state).c_str() : "ok", h.bitrate_fixed ? "  bit rate fixed" : "");
      continue;
    }
    TFaults f;
    s.GetFaults(h.handle, &f);
    uint32_t error_frames = 0, error_us = 0, load = 0;
    s.GetParam(poHardware, h.handle, hpErrorFrames, &error_frames);
    s.GetParam(poHardware, h.handle, hpErrorBusTime, &error_us);
    s.GetParam(poHardware, h.handle, hpBusLoad, &load);
    loads[h.handle] = load;
    std::printf("  %u  %s, channel %u of %u  net %u  %s  load %u.%u %%  drop %u%%  corrupt %u%%  corrupt delivered %u%%"
                "  delay %u us  bus time %s  error frames %u (%u us of bus time)\n",
                h.handle, h.name.c_str(), h.channel, h.channel_count, h.net, h.bus_state ? ResultText(h.bus_state).c_str() : "ok",
                load / 10, load % 10, f.drop_percent, f.corrupt_percent, f.corrupt_delivered_percent, f.delay_us,
                f.bus_time ? "on" : "off", error_frames, error_us);
  }
  std::printf("nets:\n");
  for (const auto& n : nets) {
    // A net carries the load of its hardware's bus while the hardware runs it.
    std::string load = "  load -";
    for (const auto& h : hws)
      if (h.handle == n.hardware && h.net == n.handle && loads.count(h.handle))
        load = "  load " + std::to_string(loads[h.handle] / 10) + "." + std::to_string(loads[h.handle] % 10) + " %";
    // The bus name under which droxd's socketcand server (droxd --socketcand) offers the net.
    std::printf("  %-3u %-20s hw %u  %s %u bit/s%s%s  clients %u%s  socketcand bus %s%s\n", n.handle, n.name.c_str(),
                n.hardware, n.fd ? "FD" : "classic", n.nominal_bitrate, n.fd ? " / data " : "",
                n.fd ? std::to_string(n.data_bitrate).c_str() : "", n.client_count, load.c_str(),
                SocketcandBusName(n.name).c_str(), n.persistent ? "  (stays)" : "");
  }
  std::printf("clients:\n");
  for (const auto& c : clients) {
    uint32_t state = 0, tec = 0, rec = 0;
    s.GetParam(poClient, c.handle, cpBusState, &state);
    s.GetParam(poClient, c.handle, cpTxErrorCount, &tec);
    s.GetParam(poClient, c.handle, cpRxErrorCount, &rec);
    std::printf("  %-3u %-24s pid %d  net %u  queued %u  lost %u  %s (errors: transmit %u, receive %u)\n", c.handle,
                c.name.c_str(), c.pid, c.net, c.queued, c.lost, state ? ResultText(state).c_str() : "error active", tec, rec);
  }
  TSocketCanStatus can;
  if (uint32_t r = s.SocketCanStatus(&can); r) return Fail("reading the SocketCAN status", r);
  std::fputs(SocketCanStatusText(can).c_str(), stdout);
  return 0;
}

std::atomic<int> g_stop{0};
void OnStopSignal(int signal) { g_stop = signal; }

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
      *why = "bad filter \"" + item + "\" (ID:MASK or ID~MASK in hex, as candump; j: all must match)";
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

int Dump(TDroxSession& s, const std::vector<std::string>& args) {
  std::string key, output;
  std::vector<TIdFilter> filters;
  bool join = false;
  std::optional<TLogFormat> format;
  long count = -1;
  int timeout_ms = -1;
  char stamps = 0;  // -t: a, A, d, z as candump; 0 none
  bool extra = false;
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t v = 0;
    if (args[i] == "-n" && i + 1 < args.size() && ParseU32(args[i + 1], &v)) count = v, ++i;
    else if (args[i] == "--timeout" && i + 1 < args.size() && ParseU32(args[i + 1], &v) && v <= INT32_MAX)
      timeout_ms = static_cast<int>(v), ++i;
    else if (args[i].rfind("-t", 0) == 0 && args[i].rfind("--", 0) != 0) {
      // candump's -ta, or -t a
      const std::string kind = args[i].size() > 2 ? args[i].substr(2) : i + 1 < args.size() ? args[++i] : "";
      if (kind != "a" && kind != "A" && kind != "d" && kind != "z")
        return Usage("dump: -t takes the kind of time stamp as candump: a (absolute), A (absolute with date), d "
                     "(delta), z (since the first frame), not \"" + kind + "\"" +
                     (ParseU32(kind, &v) ? "; the time without a frame after which the dump ends is --timeout MS" : ""));
      stamps = kind[0];
    } else if (args[i] == "-x") extra = true;
    else if (args[i] == "-L") format = TLogFormat::lfCandump;
    else if (args[i] == "--format" && i + 1 < args.size()) {
      format = LogFormatByName(args[++i]);
      if (!format) return Usage("dump: --format takes " + std::string(kLogFormatNames) + ", not \"" + args[i] + "\"");
    } else if (args[i] == "--output" && i + 1 < args.size()) output = args[++i];
    else if (key.empty() && args[i][0] != '-') key = args[i];
    else return Usage("dump: bad argument \"" + args[i] + "\"");
  }
  // NET,FILTER,FILTER...: the filters as candump takes them after an interface's name.
  if (const size_t comma = key.find(','); comma != std::string::npos) {
    std::vector<std::string> items;
    for (size_t pos = comma + 1; pos <= key.size();) {
      const size_t next = std::min(key.find(',', pos), key.size());
      items.push_back(key.substr(pos, next - pos));
      pos = next + 1;
    }
    key.resize(comma);
    if (std::string why; !ParseIdFilters(items, &filters, &join, &why)) return Usage("dump: " + why);
  }
  if (!output.empty() && output != "-" && !format) format = LogFormatOfName(output);  // by its extension
  if (!output.empty() && !format) return Usage("dump: --output writes a log: give --format " + std::string(kLogFormatNames));
  TNetInfo net;
  if (std::string why; !FindNet(s, key, &net, &why)) return Usage("dump: " + why);
  // A log is written next to its place and put there when the dump ends (also on SIGINT and
  // SIGTERM): an existing file is never left half overwritten.
  std::FILE* out = stdout;
  std::string temp;
  if (output == "-") output.clear();  // standard output
  if (!output.empty()) {
    temp = output + ".part-" + std::to_string(::getpid());
    out = std::fopen(temp.c_str(), "w");
    if (!out) {
      std::fprintf(stderr, "drox: dump: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
      return 1;
    }
  }
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  THandle client = 0, nh = 0;
  uint32_t r = Listen(s, "drox dump", net, &client, &nh);
  if (r) return Fail("connecting", r);
  std::optional<TLogWriter> writer;
  if (format) writer.emplace(*format, out, *format == TLogFormat::lfCandump ? LogChannelOfNet(net) : "1");
  const int64_t offset = ClockUs(CLOCK_REALTIME) - ClockUs(CLOCK_MONOTONIC);
  std::vector<TRxFrame> frames;
  const std::string channel = LogChannelOfNet(net);
  int64_t first_us = -1, last_us = -1;
  long seen = 0;
  int waited_ms = 0;
  uint64_t lost = 0;
  while ((count < 0 || seen < count) && !g_stop) {
    r = s.ReadMany(client, &frames, kMaxReadBatch, 200);
    for (const TRxFrame& rx : frames) {
      if (rx.frame.type & mtStatus) continue;
      lost += rx.lost_before;
      if (!Passes(filters, join, rx.frame)) continue;
      const int64_t t = static_cast<int64_t>(rx.time_us) + offset;  // the wall clock, µs since the epoch
      if (writer) {
        writer->Write(t, rx.frame);
      } else {
        if (rx.lost_before) std::fprintf(stderr, "drox: dump: %u frame(s) lost before the next\n", rx.lost_before);
        std::string line = " " + Stamp(stamps, t, &first_us, &last_us) + " " + channel;
        if (extra)  // candump -x: direction, bit-rate switch, error state indicator
          line += std::string("  RX ") + ((rx.frame.type & mtBrs) ? 'B' : '-') + ' ' + ((rx.frame.type & mtEsi) ? 'E' : '-');
        line += "  " + CandumpColumns(rx.frame) + "\n";
        std::fputs(line.c_str(), stdout);
      }
      if (++seen == count) break;
    }
    if (out == stdout) std::fflush(stdout);  // a pipe gets each batch at once
    if (frames.empty() && (r & drIllMask)) break;  // the client was removed
    waited_ms = frames.empty() ? waited_ms + 200 : 0;
    if (frames.empty() && timeout_ms >= 0 && waited_ms >= timeout_ms) break;
  }
  s.RemoveClient(client);
  if (writer) writer->Finish();
  if (!temp.empty()) {
    const bool ok = std::fflush(out) == 0 && ::fsync(::fileno(out)) == 0;
    std::fclose(out);
    if (!ok || std::rename(temp.c_str(), output.c_str()) != 0) {
      std::fprintf(stderr, "drox: dump: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
      std::remove(temp.c_str());
      return 1;
    }
    std::fprintf(stderr, "drox: dump: %ld frame(s) written to %s%s\n", seen, output.c_str(),
                 lost ? (" (" + std::to_string(lost) + " lost on the way)").c_str() : "");
  }
  return 0;
}

// Sends every frame of a net back at once with its identifier plus one (a link check and the
// far end of round-trip measurements), until SIGINT, SIGTERM or -n COUNT frames.
int Echo(TDroxSession& s, const std::vector<std::string>& args) {
  std::string key;
  long count = -1;
  for (size_t i = 0; i < args.size(); ++i) {
    uint32_t v = 0;
    if (args[i] == "-n" && i + 1 < args.size() && ParseU32(args[i + 1], &v)) count = v, ++i;
    else if (key.empty() && args[i][0] != '-') key = args[i];
    else return Usage("echo: bad argument \"" + args[i] + "\"");
  }
  TNetInfo net;
  if (std::string why; !FindNet(s, key, &net, &why)) return Usage("echo: " + why);
  std::signal(SIGINT, OnStopSignal);
  std::signal(SIGTERM, OnStopSignal);
  THandle client = 0, nh = 0;
  uint32_t r = Listen(s, "drox echo", net, &client, &nh);
  if (r) return Fail("connecting", r);
  std::vector<TRxFrame> frames;
  long seen = 0;
  while ((count < 0 || seen < count) && !g_stop) {
    r = s.ReadMany(client, &frames, kMaxReadBatch, 200);
    if (frames.empty() && (r & drIllMask)) break;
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

// SIGINT and SIGTERM end a blocking wait (open of a FIFO, read, sleep) at once: no SA_RESTART.
void CatchStopSignals() {
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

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
    std::fprintf(stderr, "drox: play: waiting for a writer on FIFO %s (SIGINT ends the wait)\n", file.c_str());
    std::fflush(stderr);
  }
  std::string error;
  auto source = TFileLogSource::Open(file, &error);
  if (!source) {
    if (g_stop) std::fprintf(stderr, "drox: play: %s: stopped before a writer came\n", file.c_str());
    else std::fprintf(stderr, "drox: play: %s: %s\n", file.c_str(), error.c_str());
    return nullptr;
  }
  auto reader = std::make_unique<TLogReader>(std::move(source), [] { return g_stop != 0; }, file);
  if (!reader->ReadError().empty()) {
    std::fprintf(stderr, "drox: play: %s: %s\n", file.c_str(), reader->ReadError().c_str());
    return nullptr;
  }
  if (!reader->Refusal().empty()) {
    std::fprintf(stderr, "drox: play: %s: not a log of a form read here (%s); the forms read are %s\n", file.c_str(),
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

// Replays a log onto nets at the pace it was recorded (error frames cannot be sent and are left
// out), as canplayer does. The log is read a piece at a time, so any length plays in bounded memory;
// SIGINT and SIGTERM end it at once, also in a long gap between two frames. A frame whose time is
// earlier than the one before it is sent at once, and the frames after it keep their distances.
// Where frames go: with --map LOGCHANNEL=NET, the frames of each mapped channel to its net and no
// others; with --net, every frame to that net; else each channel to the net it names (its log
// channel, LogChannelIsNet), a channel that names none to the first net.
int Play(TDroxSession& s, const std::vector<std::string>& args) {
  std::string file, key;
  long passes = 1;  // -1: without end
  double speed = 1.0;
  int64_t gap_us = -1, from_us = 0, to_us = -1;
  std::vector<std::pair<std::string, std::string>> maps;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const bool value = i + 1 < args.size();
    uint32_t v = 0;
    if (a == "--net" && value) key = args[++i];
    else if (a == "--loop") {
      passes = -1;
      if (value && ParseU32(args[i + 1], &v)) {
        if (v == 0) return Usage("play: --loop takes a number of passes from 1, not 0");
        passes = v, ++i;
      }
    } else if (a == "--speed" && value) {
      char* end = nullptr;
      speed = std::strtod(args[++i].c_str(), &end);
      if (args[i].empty() || *end || !(speed >= 0.001 && speed <= 1000))
        return Usage("play: --speed takes a factor from 0.001 to 1000 (2: twice as fast), not \"" + args[i] + "\"");
    } else if (a == "--gap" && value) {
      if (!ParseU32(args[++i], &v) || v > 3600000) return Usage("play: --gap takes milliseconds, not \"" + args[i] + "\"");
      gap_us = static_cast<int64_t>(v) * 1000;
    } else if ((a == "--from" || a == "--to") && value) {
      int64_t us = 0;
      if (!ParseSecondsUs(args[++i], &us))
        return Usage("play: " + a + " takes seconds into the log (\"2.5\"), not \"" + args[i] + "\"");
      (a == "--from" ? from_us : to_us) = us;
    } else if (a == "--map" && value) {
      const size_t eq = args[++i].find('=');
      if (eq == 0 || eq == std::string::npos || eq + 1 == args[i].size())
        return Usage("play: --map takes LOGCHANNEL=NET, not \"" + args[i] + "\"");
      maps.emplace_back(args[i].substr(0, eq), args[i].substr(eq + 1));
    } else if (file.empty() && (a[0] != '-' || a == "-")) file = a;
    else return Usage("play: bad argument \"" + a + "\"");
  }
  if (file.empty()) return Usage("play: needs a log file (- for standard input)");
  if (file == "-" && passes != 1)
    return Usage("play: --loop reads the log again: it needs a file, not standard input");
  if (to_us >= 0 && to_us < from_us) return Usage("play: --to is before --from");
  if (!maps.empty() && !key.empty()) return Usage("play: --map names the nets: --net does not apply");
  std::vector<TNetInfo> nets;
  if (const uint32_t r = s.ListNets(&nets); r) return Fail("listing the nets", r);
  std::map<std::string, TNetInfo> mapped;  // --map: log channel -> net
  for (const auto& [channel, name] : maps) {
    TNetInfo n;
    if (std::string why; !FindNet(s, name, &n, &why)) return Usage("play: --map " + channel + "=" + name + ": " + why);
    mapped[channel] = n;
  }
  TNetInfo fallback;
  if (maps.empty())
    if (std::string why; !FindNet(s, key, &fallback, &why)) return Usage("play: " + why);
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
    if (!maps.empty()) {
      const auto m = mapped.find(std::string(channel));
      net = m == mapped.end() ? nullptr : &m->second;
    } else if (key.empty()) {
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
      if (into < from_us) continue;
      if (to_us >= 0 && into > to_us) break;
      if (!started) base_us = into, started = true, start = std::chrono::steady_clock::now();
      if (gap_us >= 0) WaitUntil(start + std::chrono::microseconds(gap_us * played));
      else WaitUntil(start + std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(into - base_us) / speed)));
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
                       file.c_str(), reader->Unit(), static_cast<unsigned long long>(rec.line), target->net.name.c_str());
        ++fd_skipped;
      } else if (r) {
        if (!refused) std::fprintf(stderr, "drox: play: %s %s %llu: the net refused the frame: %s\n", file.c_str(),
                                   reader->Unit(), static_cast<unsigned long long>(rec.line), ResultText(r).c_str());
        ++refused;
      } else {
        ++sent;
      }
    }
    bad += reader->BadLines();
    blf = reader->Format() == TLogFormat::lfBlf;
    steps_back += reader->TimeStepsBack();
    for (const auto& p : reader->FirstProblems())
      std::fprintf(stderr, "drox: play: %s %s %llu: %s\n", file.c_str(), reader->Unit(),
                   static_cast<unsigned long long>(p.line), p.what.c_str());
    if (!reader->ReadError().empty()) {
      std::fprintf(stderr, "drox: play: %s: reading stopped: %s\n", file.c_str(), reader->ReadError().c_str());
      read_error = true;
    }
    reader.reset();
    if ((passes < 0 || pass < passes) && !g_stop && sent && !read_error) reader = OpenLog(file);
  }
  remove_clients();
  std::string also;
  if (refused) also += ", " + std::to_string(refused) + " refused by the net";
  if (fd_skipped) also += ", " + std::to_string(fd_skipped) + " CAN FD frame(s) skipped on the classic net";
  if (other_channels) also += ", " + std::to_string(other_channels) + " frame(s) of channels not mapped skipped";
  if (bad) also += ", " + std::to_string(bad) + (blf ? " object(s)" : " line(s)") + " did not read";
  if (steps_back) also += ", " + std::to_string(steps_back) + " time step(s) back";
  std::fprintf(stderr, "drox: play: %llu frame(s) sent to %s%s%s\n", static_cast<unsigned long long>(sent),
               joined_names.empty() ? (maps.empty() ? fallback.name.c_str() : "no net") : joined_names.c_str(),
               also.c_str(), g_stop ? " (stopped by a signal)" : "");
  return refused || bad || fd_skipped || read_error ? 1 : 0;
}

int Send(TDroxSession& s, const std::vector<std::string>& args) {
  if (args.size() < 2) return Usage("send: needs a net and at least one frame");
  std::vector<TFrame> frames;
  for (size_t i = 1; i < args.size(); ++i) {
    TFrame f;
    std::string error;
    if (!ParseFrameText(args[i], &f, &error)) return Usage("send: " + error);
    frames.push_back(f);
  }
  TNetInfo net;
  if (std::string why; !FindNet(s, args[0], &net, &why)) return Usage("send: " + why);
  THandle client = 0, nh = 0;
  if (uint32_t r = s.RegisterClient("drox send", &client); r) return Fail("registering the client", r);
  uint32_t r = s.Connect(client, net.name, &nh);
  for (size_t i = 0; i < frames.size() && !r; ++i) r = s.Write(client, nh, frames[i], -1);
  s.RemoveClient(client);
  return r ? Fail("sending", r) : 0;
}

int Faults(TDroxSession& s, const std::vector<std::string>& args) {
  uint32_t hw = 0;
  if (args.empty() || !ParseU32(args[0], &hw) || hw > 255) return Usage("faults: needs a hardware number");
  TFaults f;
  if (uint32_t r = s.GetFaults(static_cast<THandle>(hw), &f); r) return Fail("reading the faults", r);
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--clear") {
      f = TFaults{};
      continue;
    }
    if (i + 1 >= args.size()) return Usage("faults: " + a + " needs a value");
    const std::string v = args[++i];
    auto onoff = [&](bool* out) {
      if (v == "on") *out = true;
      else if (v == "off") *out = false;
      else return false;
      return true;
    };
    bool ok = true;
    if (a == "--drop") ok = ParseU32(v, &f.drop_percent) && f.drop_percent <= 100;
    else if (a == "--corrupt") ok = ParseU32(v, &f.corrupt_percent) && f.corrupt_percent <= 100;
    else if (a == "--corrupt-delivered")
      ok = ParseU32(v, &f.corrupt_delivered_percent) && f.corrupt_delivered_percent <= 100;
    else if (a == "--delay-us") ok = ParseU32(v, &f.delay_us);
    else if (a == "--seed") ok = ParseU32(v, &f.seed);
    else if (a == "--bus-off") ok = onoff(&f.bus_off);
    else if (a == "--bus-time") ok = onoff(&f.bus_time);
    else return Usage("faults: unknown option \"" + a + "\"");
    if (!ok) return Usage("faults: bad value \"" + v + "\" for " + a);
  }
  if (args.size() > 1)
    if (uint32_t r = s.SetFaults(static_cast<THandle>(hw), f); r) return Fail("setting the faults", r);
  std::printf("hardware %u: drop %u%%  corrupt %u%%  corrupt delivered %u%%  delay %u us  bus off %s  bus time %s  seed %u\n",
              hw, f.drop_percent, f.corrupt_percent, f.corrupt_delivered_percent, f.delay_us, f.bus_off ? "on" : "off",
              f.bus_time ? "on" : "off", f.seed);
  return 0;
}

int Net(TDroxSession& s, const std::vector<std::string>& args) {
  if (args.size() >= 2 && args[0] == "remove") {
    TNetInfo net;
    if (std::string why; !FindNet(s, args[1], &net, &why)) return Usage("net remove: " + why);
    const uint32_t r = s.RemoveNet(net.handle);
    return r ? Fail("removing the net", r) : 0;
  }
  if (args.size() < 3 || args[0] != "add") return Usage("net: add NAME HW ... or remove NET");
  TNetSpec net_spec;
  net_spec.name = args[1];
  net_spec.persistent = true;
  uint32_t hw = 0;
  if (!ParseU32(args[2], &hw) || hw == 0 || hw > 255) return Usage("net add: bad hardware \"" + args[2] + "\"");
  net_spec.hardware = static_cast<THandle>(hw);
  bool have_rate = false;
  for (size_t i = 3; i + 1 < args.size() + 1; ++i) {
    if (i + 1 >= args.size()) return Usage("net add: " + args[i] + " needs a value");
    const std::string& a = args[i];
    const std::string& v = args[++i];
    uint32_t n = 0;
    if (a == "--btr") {
      if (!ParseU32(v.rfind("0x", 0) == 0 ? v.substr(2) : v, &n, 16) || n > 0xFFFF) return Usage("net add: bad --btr");
      net_spec.btr = static_cast<uint16_t>(n);
      net_spec.use_btr = true;
      have_rate = true;
    } else if (a == "--fd") {
      std::string error;
      if (!ParseFdBitrateText(v, &net_spec.nominal, &net_spec.data, &error)) return Usage("net add: " + error);
      net_spec.fd = true;
      net_spec.use_btr = false;
      have_rate = true;
    } else if (a == "--handle") {
      if (!ParseU32(v, &n) || n > 64) return Usage("net add: bad --handle");
      net_spec.handle = static_cast<THandle>(n);
    } else {
      return Usage("net add: unknown option \"" + a + "\"");
    }
  }
  if (!have_rate) return Usage("net add: needs --btr or --fd");
  THandle h = 0;
  if (uint32_t r = s.RegisterNet(net_spec, &h); r) return Fail("registering the net", r);
  std::printf("net %u \"%s\"\n", h, net_spec.name.c_str());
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
  if (args.empty()) return Usage("missing command");
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string cmd = args[0];
  args.erase(args.begin());
  if (cmd != "status" && cmd != "dump" && cmd != "send" && cmd != "faults" && cmd != "net" && cmd != "reset" &&
      cmd != "play" && cmd != "echo")
    return Usage("unknown command \"" + cmd + "\"");
  // Every command answers --help with its usage, without reaching droxd.
  for (const std::string& a : args)
    if (a == "--help" || a == "-h") {
      std::fputs(CommandUsage(cmd).c_str(), stdout);
      return 0;
    }
  uint32_t r = 0;
  const auto s = TDroxSession::Open(dir, true, &r);
  if (!s) {
    Fail("reaching droxd", r);
    bool told = false;
    if (const std::string why = LastConnectError(&told); !why.empty() && !told) std::fprintf(stderr, "drox: %s\n", why.c_str());
    return 1;
  }
  if (cmd == "status") return Status(*s);
  if (cmd == "dump") return Dump(*s, args);
  if (cmd == "send") return Send(*s, args);
  if (cmd == "faults") return Faults(*s, args);
  if (cmd == "net") return Net(*s, args);
  if (cmd == "play") return Play(*s, args);
  if (cmd == "echo") return Echo(*s, args);
  uint32_t hw = 0;
  if (args.size() != 1 || !ParseU32(args[0], &hw) || hw > 255) return Usage("reset: needs a hardware number");
  r = s->ResetHardware(static_cast<THandle>(hw));
  return r ? Fail("resetting", r) : 0;
}
