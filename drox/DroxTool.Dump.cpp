// drox dump: the frames of one or more nets as candump prints them, or as a log.
#include "DroxTool.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <optional>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Drox.ErrorFrames.h"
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

// The filters after a net's name, as candump takes them after an interface's.
bool ParseFilters(const std::vector<std::string>& items, TDumpNet* net, std::string* why) {
  for (const std::string& item : items) {
    if (item == "j" || item == "J") {
      net->join = true;
      continue;
    }
    if (!item.empty() && item[0] == '#') {
      uint32_t mask = 0;
      if (item.size() < 2 || item.size() > 9 || !ParseU32(item.substr(1), &mask, 16)) {
        *why = "bad error mask " + QuotedExcerpt(item) + " (#MASK in hex, as candump: the error classes to show, "
               "#FFFFFFFF all)";
        return false;
      }
      net->error_mask |= mask & kErrClassMask;
      continue;
    }
    const size_t sep = item.find_first_of(":~");
    TIdFilter f;
    if (sep == std::string::npos || sep == 0 || sep > 8 || !ParseU32(item.substr(0, sep), &f.id, 16) ||
        !ParseU32(item.substr(sep + 1), &f.mask, 16) || item.size() - sep - 1 > 8) {
      *why = "bad filter " + QuotedExcerpt(item) + " (ID:MASK or ID~MASK in hex, #ERRMASK, as candump; j: all must match)";
      return false;
    }
    f.inverted = item[sep] == '~';
    if (sep == 8) f.id |= 0x80000000u;
    net->filters.push_back(f);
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

// The frames of the dump's clients, one per net, each read by a thread of its own and handed to the
// dump's thread as they come; an eventfd wakes the dump, whose poll SIGINT and SIGTERM end at once.
class TReaders {
 public:
  struct TBatch {
    size_t net = 0;  // the index of the client
    std::vector<TRxFrame> frames;
    uint32_t result = drOk;
    bool ended = false;  // the client was removed, or droxd went away: its reader stopped
  };

  TReaders(TDroxSession& s, const std::vector<THandle>& clients) : FSession(s), FnWake(::eventfd(0, EFD_CLOEXEC)) {
    // The readers take no stop signal: it goes to the dump's thread.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old);
    for (size_t i = 0; i < clients.size(); ++i) FThreads.emplace_back([this, i, c = clients[i]] { Run(i, c); });
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }
  ~TReaders() { Stop(); }
  TReaders(const TReaders&) = delete;
  TReaders& operator=(const TReaders&) = delete;

  // Waits up to wait_ms for frames (a stop signal ends the wait), then takes every batch there is.
  void Take(int wait_ms, std::vector<TBatch>* out) {
    out->clear();
    {
      std::lock_guard g(FLock);
      if (FBatches.empty() && FnWake >= 0) {
        FfWaiting = true;
      } else {
        out->swap(FBatches);
        return;
      }
    }
    pollfd p{FnWake, POLLIN, 0};
    ::poll(&p, 1, wait_ms);
    uint64_t n = 0;
    if (p.revents & POLLIN) {
      const ssize_t got = ::read(FnWake, &n, sizeof n);  // the count goes; the batches are taken below
      (void)got;
    }
    std::lock_guard g(FLock);
    FfWaiting = false;
    out->swap(FBatches);
  }
  // Ends the readers; a reader in a wait of droxd ends with it (at once when its client was removed).
  void Stop() {
    FfStop = true;
    for (std::thread& t : FThreads)
      if (t.joinable()) t.join();
    if (FnWake >= 0) ::close(FnWake);
    FnWake = -1;
  }

 private:
  void Run(size_t net, THandle client) {
    while (!FfStop) {
      TBatch b;
      b.net = net;
      b.result = FSession.ReadMany(client, &b.frames, kMaxReadBatch, 200);
      b.ended = b.frames.empty() && (b.result & (drIllMask | drNoDriver)) != 0;
      if (b.frames.empty() && !b.ended) continue;
      const bool ended = b.ended;
      bool wake = false;
      {
        std::lock_guard g(FLock);
        FBatches.push_back(std::move(b));
        wake = FfWaiting;
      }
      const uint64_t one = 1;
      if (wake || ended) {
        const ssize_t put = ::write(FnWake, &one, sizeof one);
        (void)put;
      }
      if (ended) return;
    }
  }

  TDroxSession& FSession;
  int FnWake;
  std::atomic<bool> FfStop{false};
  std::mutex FLock;
  bool FfWaiting = false;
  std::vector<TBatch> FBatches;
  std::vector<std::thread> FThreads;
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
    } else if (a == "-e") {
      o->errors = true;
    } else if (!a.empty() && a[0] != '-') {
      // NET,FILTER,FILTER...: the filters as candump takes them after an interface's name.
      TDumpNet net;
      const size_t comma = a.find(',');
      net.key = a.substr(0, comma);
      std::vector<std::string> items;
      for (size_t pos = comma == std::string::npos ? a.size() + 1 : comma + 1; pos <= a.size();) {
        const size_t next = std::min(a.find(',', pos), a.size());
        items.push_back(a.substr(pos, next - pos));
        pos = next + 1;
      }
      if (net.key.empty()) return *why = "a net's name is missing before " + QuotedExcerpt(a), false;
      // No net is named with control characters: such an argument is a mistake (or hostile), not a net.
      if (std::any_of(net.key.begin(), net.key.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }))
        return *why = "bad argument " + QuotedExcerpt(a), false;
      if (!ParseFilters(items, &net, why)) return false;
      o->nets.push_back(std::move(net));
    } else {
      return *why = "bad argument " + QuotedExcerpt(a), false;
    }
  }
  if (!o->output.empty() && o->output != "-" && !o->format) o->format = LogFormatOfName(o->output);  // by its extension
  if (!o->output.empty() && !o->format)
    return *why = "--output writes a log: give --format " + std::string(kLogFormatNames), false;
  return true;
}

// Writes the frames of the nets as candump prints them (each line naming its net, error frames as
// candump shows them), or as a log (each net a channel of its own). The output is made ready before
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
  // The nets, each with its filters: "any" is every net there is now; none named, the first.
  struct TDumped {
    TNetInfo net;
    const TDumpNet* asked = nullptr;
    THandle client = 0, handle = 0;
    std::string channel, log_channel;  // as the text names it; as the log names it
  };
  static const TDumpNet kNoFilters;
  std::vector<TDumped> nets;
  auto add = [&](const TNetInfo& n, const TDumpNet* asked) -> std::string {
    for (const TDumped& d : nets)
      if (d.net.handle == n.handle) return "the net " + Shown(n.name) + " is named twice";
    nets.push_back({n, asked ? asked : &kNoFilters, 0, 0, {}, {}});
    return {};
  };
  for (const TDumpNet& asked : o.nets) {
    if (asked.key == "any") {
      std::vector<TNetInfo> all;
      if (const uint32_t r = s.ListNets(&all); r) return Fail("listing the nets", r);
      if (all.empty()) return NetError("dump", "no net registered");
      for (const TNetInfo& n : all)
        if (std::string why = add(n, &asked); !why.empty()) return NetError("dump", why);
      continue;
    }
    TNetInfo n;
    if (std::string why; !FindNet(s, asked.key, &n, &why)) return NetError("dump", why);
    if (std::string why = add(n, &asked); !why.empty()) return NetError("dump", why);
  }
  if (o.nets.empty()) {
    TNetInfo n;
    if (std::string why; !FindNet(s, "", &n, &why)) return NetError("dump", why);
    add(n, nullptr);
  }
  size_t widest = 0;
  for (size_t i = 0; i < nets.size(); ++i) {
    TDumped& d = nets[i];
    uint32_t r = Listen(s, "drox dump", d.net, &d.client, &d.handle);
    if (r) return Fail("connecting", r);
    // Error frames: the classes of -e and of the net's "#MASK".
    if (const uint32_t mask = d.asked->error_mask | (o.errors ? uint32_t{kErrClassMask} : 0u); mask != 0)
      if (r = s.SetParam(poClient, d.client, cpErrorMask, mask); r)
        std::fprintf(stderr, "drox: dump: droxd gives no error frames on %s (%s: an older droxd)\n",
                     Shown(d.net.name).c_str(), ResultText(r).c_str());
    d.channel = LogChannelOfNet(d.net);
    // The candump form names each net's channel; ASC, BLF and TRC number them in the order given.
    d.log_channel = o.format == TLogFormat::lfCandump ? d.channel : std::to_string(i + 1);
    widest = std::max(widest, d.channel.size());
  }
  // candump aligns the interfaces' names to the right, to the longest of them.
  for (TDumped& d : nets) d.channel.insert(0, widest - d.channel.size(), ' ');
  std::optional<TLogWriter> writer;
  if (o.format) writer.emplace(*o.format, out, nets.front().log_channel);
  const bool several = nets.size() > 1;
  const bool blf = o.format == TLogFormat::lfBlf;
  const int64_t offset = ClockUs(CLOCK_REALTIME) - ClockUs(CLOCK_MONOTONIC);
  std::vector<THandle> clients;
  for (const TDumped& d : nets) clients.push_back(d.client);
  TReaders readers(s, clients);
  std::vector<TReaders::TBatch> batches;
  struct TTaken {
    const TRxFrame* rx;
    size_t net;
  };
  std::vector<TTaken> taken;
  int64_t first_us = -1, last_us = -1;
  long seen = 0;
  uint64_t lost = 0;
  bool failed = false, reader_gone = false, ended = false;
  uint32_t gone = drOk;  // droxd's answer when it went away
  using Clock = std::chrono::steady_clock;
  // --timeout counts the time without a frame shown: frames that the filters leave out do not count.
  auto last_shown = Clock::now();
  std::optional<Clock::time_point> held_since;  // BLF: the first frame not yet put out
  std::string text;
  while ((o.count < 0 || seen < o.count) && !StopSignal() && !failed && !ended) {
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
    readers.Take(wait_ms, &batches);
    taken.clear();
    for (const TReaders::TBatch& b : batches) {
      for (const TRxFrame& rx : b.frames) taken.push_back({&rx, b.net});
      if (b.ended) {
        ended = true;
        if (b.result & drNoDriver) gone = b.result;  // droxd went away: what came so far is kept
      }
    }
    // Frames of several nets in the order of their times (each net's frames are in order already).
    if (several)
      std::stable_sort(taken.begin(), taken.end(), [](const TTaken& a, const TTaken& b) { return a.rx->time_us < b.rx->time_us; });
    text.clear();
    bool shown = false;
    for (const TTaken& x : taken) {
      const TRxFrame& rx = *x.rx;
      const TDumped& d = nets[x.net];
      if (rx.frame.type & mtStatus) continue;
      lost += rx.lost_before;
      // Error frames came because their classes were asked for; the identifier filters are for the others.
      const bool error = IsErrorFrame(rx.frame);
      if (!error && (!Passes(d.asked->filters, d.asked->join, rx.frame) ||
                     (!o.ids.empty() && !platform::IdInRanges(o.ids, rx.frame.id))))
        continue;
      shown = true;
      const int64_t t = static_cast<int64_t>(rx.time_us) + offset;  // the wall clock, µs since the epoch
      if (writer) {
        if (!writer->Write(t, rx.frame, false, several ? std::string_view(d.log_channel) : std::string_view())) {
          failed = true;
          break;
        }
        if (!held_since) held_since = Clock::now();
      } else {
        if (rx.lost_before) std::fprintf(stderr, "drox: dump: %u frame(s) lost before the next\n", rx.lost_before);
        text += " " + Stamp(o.stamps, t, &first_us, &last_us) + " " + d.channel;
        if (o.extra)  // candump -x: direction, bit-rate switch, error state indicator
          text += std::string("  RX ") + ((rx.frame.type & mtBrs) ? 'B' : '-') + ' ' + ((rx.frame.type & mtEsi) ? 'E' : '-');
        text += "  " + CandumpColumns(rx.frame);
        if (error && o.errors) text += "\n\t" + ErrorFrameWords(rx.frame, "\n\t");  // candump -e: in words
        text += "\n";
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
    if (o.timeout_ms >= 0 && now - last_shown >= std::chrono::milliseconds(o.timeout_ms)) break;
  }
  if (!gone)
    for (const TDumped& d : nets) s.RemoveClient(d.client);  // ends the readers' waits at once
  readers.Stop();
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
