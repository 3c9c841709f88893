// drox play: a log replayed onto nets at the pace it was recorded.
#include "DroxTool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Drox.FrameText.h"

namespace kelo::drox::tool {

namespace {

// Waits until `due` or a stop signal: the signal breaks the sleep, and the flag is looked at every
// 20 ms besides.
void WaitUntil(std::chrono::steady_clock::time_point due) {
  using namespace std::chrono;
  while (!StopSignal()) {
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
                                               [] { return StopSignal() != 0; });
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
    if (StopSignal()) std::fprintf(stderr, "drox: play: %s: stopped before a writer came\n", Shown(file).c_str());
    else std::fprintf(stderr, "drox: play: %s: %s\n", Shown(file).c_str(), error.c_str());
    return nullptr;
  }
  auto reader = std::make_unique<TLogReader>(std::move(source), [] { return StopSignal() != 0; }, file);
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

}  // namespace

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
    while (!StopSignal() && reader->Next(&rec)) {
      if (first) first_us = last_us = rec.time_us, first = false;
      if (rec.time_us + shift_us < last_us) shift_us = last_us - rec.time_us;  // played on from here
      last_us = rec.time_us + shift_us;
      const int64_t into = last_us - first_us;  // µs into the log
      if (into < o.from_us) continue;
      if (o.to_us >= 0 && into > o.to_us) break;
      if (!started) base_us = into, started = true, start = std::chrono::steady_clock::now();
      if (o.gap_us >= 0) WaitUntil(start + std::chrono::microseconds(o.gap_us * played));
      else WaitUntil(start + std::chrono::microseconds(static_cast<int64_t>(static_cast<double>(into - base_us) / o.speed)));
      if (StopSignal()) break;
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
        if (r != drQXmtFull || StopSignal() || waited >= 1000) break;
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
    if ((o.passes < 0 || pass < o.passes) && !StopSignal() && sent && !read_error) reader = OpenLog(file);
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
               also.c_str(), StopSignal() ? " (stopped by a signal)" : "");
  return refused || bad || fd_skipped || read_error ? 1 : 0;
}

}  // namespace kelo::drox::tool
