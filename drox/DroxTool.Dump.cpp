// drox dump: the frames of a net as candump prints them, or as a log.
#include "DroxTool.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Drox.FrameText.h"
#include "Files.h"

namespace kelo::drox::tool {

namespace {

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

}  // namespace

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
    } else if (a == "--id") {
      if (!value || !platform::ParseIdRanges(args[i + 1], &o->ids))
        return *why = "--id takes an identifier or a range ID-ID (decimal, or hex with 0x; several separated by "
                      "commas), up to 0x1FFFFFFF, not " + (value ? Shown(args[i + 1]) : "nothing"),
               false;
      ++i;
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
      std::fprintf(stderr, "drox: dump: %s\n", StopSignal() ? ("stopped before " + shown_output + " was open").c_str()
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
  while ((o.count < 0 || seen < o.count) && !StopSignal() && !failed) {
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
      if (!Passes(o.filters, o.join, rx.frame) || (!o.ids.empty() && !platform::IdInRanges(o.ids, rx.frame.id))) continue;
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

}  // namespace kelo::drox::tool
