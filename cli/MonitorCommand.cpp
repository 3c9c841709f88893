// kalvo monitor: a net, or a log file, decoded against the database live: a full-screen view on a
// terminal, plain lines elsewhere, or one JSON object per frame (NDJSON).
#include "MonitorCommand.h"

#include <curses.h>
#include <unistd.h>

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>

#include "BusTraffic.h"
#include "Cli.h"
#include "MonitorDatabase.h"
#include "Monitor.Check.h"
#include "Monitor.Csv.h"
#include "Monitor.Decoder.h"
#include "Files.h"
#include "Json.h"
#include "Utf8.h"
#include "NumberWriters.h"
#include "Outcomes.h"

namespace kelo::cli {

namespace {

using monitor::TBusDatabase;
using monitor::TBusMonitor;
using monitor::TDbMessage;
using monitor::TDbSignal;
using platform::AppendTime;
using platform::PutPair;
using platform::WriteMicros;
using platform::WriteNumber;
using platform::WriteTenThousandths;
using platform::WriteTime;
using platform::WriteUnsigned;

constexpr const char* kNotAvailable = "Not Available";

// ---- Text pieces ---------------------------------------------------------------------------------

using platform::AppendJsonString;

// The value of a decoded signal in words: the table's text, "Not Available", or the number and unit.
std::string ValueText(const TDbSignal& s, const monitor::TDecodedSignal& d) {
  if (!d.available) return kNotAvailable;
  if (const std::string* text = s.enumerated ? s.ValueText(d.raw) : nullptr) return *text;
  return Number(d.value) + (s.unit.empty() ? "" : " " + s.unit);
}

// ---- NDJSON --------------------------------------------------------------------------------------

// One object per frame: {"t":SECONDS,"id":N,"ext":B,"name":"...","len":N,"fd":B,"brs":B,"data":"HEX",
// "signals":{"NAME":VALUE,...},"units":{"NAME":"UNIT",...}};
// "Not Available" and the texts of enumerated values as strings. Unknown identifiers:
// {"t","id","ext","unknown":true,"len","data":"HEX"}; error frames {"t","error_frame":true}; remote
// frames {"t","id","ext","name" (or "unknown":true),"remote":true,"len"}. The fixed texts of each
// message (up to "len", each signal's key, the values of its table, the units that close the line)
// are made once and copied in blocks of 16 bytes; the seconds of the time are written once per
// second; the output goes in large writes.
class TNdjsonWriter {
 public:
  explicit TNdjsonWriter(const TBusDatabase& db) : FDb(db) {
    for (const TDbMessage& m : db.Messages()) {
      TMessageText text;
      std::string name;
      AppendJsonString(name, m.name);
      text.name = Piece(name);
      const std::string head = ",\"id\":" + std::to_string(m.id) + ",\"ext\":" + (m.extended ? "true" : "false") +
                               ",\"name\":" + name + ",\"len\":";
      text.head = Piece(head);
      // The frame's length, flags and bytes follow the name; the units close the line.
      text.most = head.size() + 64 + 2 * 64 + 48;
      std::string units;
      for (const TDbSignal& s : m.signals) {
        if (s.unit.empty()) continue;
        units += units.empty() ? ",\"units\":{" : ",";
        AppendJsonString(units, s.name);
        units += ':';
        AppendJsonString(units, s.unit);
      }
      if (!units.empty()) units += '}';
      text.tail = Piece("}" + units + "}\n");
      text.most += units.size();
      for (const TDbSignal& s : m.signals) {
        std::string k = ",";
        AppendJsonString(k, s.name);
        k += ':';
        size_t longest = 32;  // a number, or "Not Available"
        std::vector<TPiece> values;
        for (const auto& [raw, value] : s.values) {
          std::string v;
          AppendJsonString(v, value);
          longest = std::max(longest, v.size());
          values.push_back(Piece(v));
        }
        text.most += k.size() + longest;
        text.keys.push_back(Piece(k));
        text.values.push_back(std::move(values));
        text.sixteenths.push_back(SixteenthsOf(s));
      }
      FMost = std::max(FMost, text.most);
      FTexts.push_back(std::move(text));
    }
    FBuffer.resize(kFlushAt + FMost + 256);
  }
  ~TNdjsonWriter() { Flush(); }

  void Frame(int index, const TBusMonitor& mon, const TTrafficFrame& t) {
    char* p = FBuffer.data() + FnUsed;
    p = Put(p, "{\"t\":");
    p = Time(p, t.time_us);
    if (t.error_frame) {
      p = Put(p, ",\"error_frame\":true}\n");
    } else if (t.frame->type & drox::mtRtr) {
      // A remote frame: the identifier asked for and the length it asks, no data.
      p = Put(p, ",\"id\":");
      p = WriteUnsigned(p, t.frame->id);
      p = Put(p, (t.frame->type & drox::mtExtended) ? ",\"ext\":true" : ",\"ext\":false");
      if (index >= 0) {
        p = Put(p, ",\"name\":");
        p = Put(p, FTexts[static_cast<size_t>(index)].name);
      } else {
        p = Put(p, ",\"unknown\":true");
      }
      p = Put(p, ",\"remote\":true,\"len\":");
      p = WriteSmall(p, t.frame->len);
      p = Put(p, "}\n");
    } else if (index < 0) {
      p = Put(p, ",\"id\":");
      p = WriteUnsigned(p, t.frame->id);
      p = Put(p, (t.frame->type & drox::mtExtended) ? ",\"ext\":true" : ",\"ext\":false");
      p = Put(p, ",\"unknown\":true,\"len\":");
      p = WriteSmall(p, t.frame->len);
      p = Put(p, ",\"data\":\"");
      p = PutHex(p, *t.frame);
      p = Put(p, "\"}\n");
    } else if (mon.Mismatch() != monitor::fmNone) {
      // Not this message's frame (another identifier format, kind or length): the frame as it is,
      // the message it was taken for, and why no value is read from its bytes.
      const TDbMessage& m = FDb.Messages()[static_cast<size_t>(index)];
      p = Put(p, ",\"id\":");
      p = WriteUnsigned(p, t.frame->id);
      p = Put(p, (t.frame->type & drox::mtExtended) ? ",\"ext\":true" : ",\"ext\":false");
      p = Put(p, ",\"name\":");
      p = Put(p, FTexts[static_cast<size_t>(index)].name);
      p = Put(p, ",\"len\":");
      p = WriteSmall(p, t.frame->len);
      p = Put(p, (t.frame->type & drox::mtFd) ? ",\"fd\":true" : ",\"fd\":false");
      p = Put(p, (t.frame->type & drox::mtBrs) ? ",\"brs\":true,\"data\":\"" : ",\"brs\":false,\"data\":\"");
      p = PutHex(p, *t.frame);
      std::string why;
      AppendJsonString(why, monitor::MismatchText(mon.Mismatch(), m, *t.frame));
      p = Put(p, "\",\"not_decoded\":");
      p = Put(p, why);
      p = Put(p, "}\n");
    } else {
      const auto i = static_cast<size_t>(index);
      const TMessageText& text = FTexts[i];
      p = Put(p, text.head);
      p = WriteSmall(p, t.frame->len);
      // The flags and the start of the bytes, copied as one block of 32 bytes.
      static constexpr std::string_view kFlags[4] = {
          ",\"fd\":false,\"brs\":false,\"data\":\"", ",\"fd\":true,\"brs\":false,\"data\":\"",
          ",\"fd\":false,\"brs\":true,\"data\":\"", ",\"fd\":true,\"brs\":true,\"data\":\""};
      static constexpr auto kFlagBlocks = [] {
        std::array<std::array<char, 32>, 4> b{};
        for (size_t i = 0; i < 4; ++i)
          for (size_t k = 0; k < kFlags[i].size(); ++k) b[i][k] = kFlags[i][k];
        return b;
      }();
      static_assert(kFlags[0].size() <= 32);
      const size_t flags = ((t.frame->type & drox::mtFd) ? 1 : 0) | ((t.frame->type & drox::mtBrs) ? 2 : 0);
      std::memcpy(p, kFlagBlocks[flags].data(), 32);
      p += kFlags[flags].size();
      p = PutHex(p, *t.frame);
      const TDbMessage& m = FDb.Messages()[i];
      p = Put(p, "\",\"signals\":{");
      const auto& decoded = mon.Decoded();
      // Each key comes with the comma before it; the first signal's goes without.
      bool first = true;
      for (size_t k = 0; k < decoded.size(); ++k) {
        const auto& d = decoded[k];
        if (!d.present) continue;
        const TPiece key = text.keys[k];
        p = Put(p, first ? TPiece{key.at + 1, key.size - 1} : key);
        first = false;
        const TDbSignal& s = m.signals[k];
        if (!d.available) {
          p = Put(p, "\"Not Available\"");
          continue;
        }
        if (s.enumerated) {
          size_t v = 0;
          while (v < s.values.size() && s.values[v].first != d.raw) ++v;
          if (v < s.values.size()) {
            p = Put(p, text.values[k][v]);
            continue;
          }
        }
        if (const TSixteenths& x = text.sixteenths[k]; x.exact) {
          const long long n = (d.raw * x.factor + x.offset) * 625;  // the value in ten-thousandths
          if (n > -10'000'000'000'000LL && n < 10'000'000'000'000LL) {  // below 1e9, as WriteNumber
            p = WriteTenThousandths(p, n);
            continue;
          }
        }
        p = WriteNumber(p, d.value);
      }
      p = Put(p, text.tail);
    }
    FnUsed = static_cast<size_t>(p - FBuffer.data());
    if (FnUsed >= kFlushAt) Flush();
  }
  void Flush() {
    if (FnUsed) std::fwrite(FBuffer.data(), 1, FnUsed, stdout);
    FnUsed = 0;
    std::fflush(stdout);
  }

 private:
  // A signal whose values are exact sixteenths: an integer of at most 32 bits, a factor and an
  // offset that are whole sixteenths (0.0625, 0.5, 1, 10, -40, ...). Its value is then (raw *
  // factor + offset) / 16 with `factor` and `offset` in sixteenths, exactly as the double the
  // decoder computes (no product or sum needs more than 49 bits), and WriteNumber would write that
  // double's exact decimal: the same text comes from integers alone.
  struct TSixteenths {
    bool exact = false;
    long long factor = 0, offset = 0;
  };
  static TSixteenths SixteenthsOf(const TDbSignal& s) {
    TSixteenths x;
    if ((s.type != monitor::TValueType::vtSigned && s.type != monitor::TValueType::vtUnsigned) || s.length < 1 ||
        s.length > 32)
      return x;
    const double factor = s.factor * 16, offset = s.offset * 16;
    if (!(std::fabs(factor) <= 65536.0) || !(std::fabs(offset) <= 68719476736.0) || factor != std::trunc(factor) ||
        offset != std::trunc(offset))
      return x;
    x.exact = true;
    x.factor = static_cast<long long>(factor);
    x.offset = static_cast<long long>(offset);
    return x;
  }
  // A text of FTextArena: where it starts and its length.
  struct TPiece {
    uint32_t at = 0, size = 0;
  };
  // The fixed texts of a message, all as JSON: the part before its length, each signal's key with
  // the comma before it and the texts of its value table, and what closes the line (the units);
  // `most` bounds the length of one of its lines.
  struct TMessageText {
    TPiece name;  // the message's name as a JSON string
    TPiece head;  // ,"id":N,"ext":B,"name":"...","len":
    TPiece tail;  // },"units":{"SIGNAL":"UNIT",...}} and the line break
    std::vector<TPiece> keys;
    std::vector<std::vector<TPiece>> values;
    std::vector<TSixteenths> sixteenths;
    size_t most = 0;
  };
  // Texts are kept with 16 bytes behind each, so that they are copied in whole blocks of 16.
  static constexpr size_t kBlock = 16;
  TPiece Piece(const std::string& text) {
    const TPiece piece{static_cast<uint32_t>(FsTextArena.size()), static_cast<uint32_t>(text.size())};
    FsTextArena += text;
    FsTextArena.append(kBlock, '\0');
    return piece;
  }
  // A fixed text of a message: copied in blocks, the last one reaching up to 15 bytes past its
  // end, in the room the buffer keeps behind a line.
  char* Put(char* p, TPiece piece) const {
    const char* s = FsTextArena.data() + piece.at;
    for (uint32_t i = 0; i < piece.size; i += kBlock) std::memcpy(p + i, s + i, kBlock);
    return p + piece.size;
  }
  static char* Put(char* p, std::string_view s) {
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
  }
  // A number below 256 (a length).
  static char* WriteSmall(char* p, unsigned v) {
    if (v < 10) {
      *p = static_cast<char>('0' + v);
      return p + 1;
    }
    if (v < 100) {
      PutPair(p, v);
      return p + 2;
    }
    return WriteUnsigned(p, v);
  }
  static char* PutHex(char* p, const drox::TFrame& f) {
    static constexpr std::array<char, 512> kHexPairs = [] {
      std::array<char, 512> t{};
      for (int i = 0; i < 256; ++i) {
        t[static_cast<size_t>(2 * i)] = "0123456789ABCDEF"[i >> 4];
        t[static_cast<size_t>(2 * i + 1)] = "0123456789ABCDEF"[i & 15];
      }
      return t;
    }();
    const int n = std::min<int>(f.len, 64);
    for (int i = 0; i < n; ++i) std::memcpy(p + 2 * i, &kHexPairs[2 * size_t{f.data[static_cast<size_t>(i)]}], 2);
    return p + 2 * n;
  }
  // The time as WriteTime writes it; the text of its seconds kept while they stay the same.
  char* Time(char* p, int64_t us) {
    if (us < 0) return WriteTime(p, us);
    const auto sec = static_cast<uint64_t>(us) / 1000000;
    if (sec != FnSecond || !FnSecondSize) {
      FnSecond = sec;
      char* e = WriteUnsigned(FSecondText.data(), sec);
      *e++ = '.';
      FnSecondSize = static_cast<size_t>(e - FSecondText.data());
    }
    std::memcpy(p, FSecondText.data(), FSecondText.size());
    return WriteMicros(p + FnSecondSize, static_cast<unsigned>(static_cast<uint64_t>(us) % 1000000));
  }
  // Flushing at kFlushAt leaves room for one more line of any message (FMost) behind it, and for
  // the blocks copied past its end.
  static constexpr size_t kFlushAt = 1 << 18;
  const TBusDatabase& FDb;
  std::vector<TMessageText> FTexts;
  std::string FsTextArena;
  size_t FMost = 256;
  std::vector<char> FBuffer;
  size_t FnUsed = 0;
  uint64_t FnSecond = 0;
  size_t FnSecondSize = 0;
  std::array<char, 24> FSecondText{};
};

// ---- CSV -----------------------------------------------------------------------------------------

// The CSV table of the monitor's database (monitor/Monitor.Csv) written to its file: the file is put
// in place when the monitor ends; until then it is a temporary file beside it (or, for a FIFO or a
// device, written into as the rows come).
class TCsvWriter {
 public:
  TCsvWriter(const TBusDatabase& db, int64_t resample_us) : FTable(db, resample_us), FsBuffer(FTable.Header()) {}
  bool Open(const std::string& path, std::string* error) { return FFile.Open(path, error); }
  const monitor::TCsvTable& Table() const { return FTable; }

  void Frame(int index, const TBusMonitor& mon, const TTrafficFrame& t) {
    if (t.error_frame) return;
    FTable.Frame(index, mon, t.time_us, *t.frame, &FsBuffer);
    if (FsBuffer.size() >= (1u << 18)) Flush();
  }
  // The last interval's row, then the file in place.
  bool Finish(std::string* error) {
    FTable.Finish(&FsBuffer);
    Flush();
    if (!FsFailed.empty()) return *error = FsFailed, false;
    return FFile.Commit(error);
  }

 private:
  void Flush() {
    std::string error;
    if (FsFailed.empty() && !FsBuffer.empty() && !FFile.Write(FsBuffer, &error)) FsFailed = error;
    FsBuffer.clear();
  }

  monitor::TCsvTable FTable;
  std::string FsBuffer;
  std::string FsFailed;  // the first write that failed
  platform::TAtomicFile FFile;
};

// ---- Plain lines and the summary ------------------------------------------------------------------

void PlainLine(int index, const TBusMonitor& mon, const TTrafficFrame& t) {
  std::string line;
  AppendTime(line, t.time_us);
  line += "  ";
  if (t.error_frame) {
    line += "error frame";
  } else if (t.frame->type & drox::mtRtr) {
    const bool extended = (t.frame->type & drox::mtExtended) != 0;
    line += (index < 0 ? "unknown " + IdText(t.frame->id, extended)
                       : mon.Database().Messages()[static_cast<size_t>(index)].name + " (" + IdText(t.frame->id, extended) + ")") +
            " remote frame [" + std::to_string(t.frame->len) + "]";
  } else if (index < 0) {
    line += "unknown " + IdText(t.frame->id, (t.frame->type & drox::mtExtended) != 0) + " [" +
            std::to_string(t.frame->len) + "]";
    char b[4];
    for (int i = 0; i < t.frame->len; ++i) {
      std::snprintf(b, sizeof b, " %02X", t.frame->data[static_cast<size_t>(i)]);
      line += b;
    }
  } else {
    const TDbMessage& m = mon.Database().Messages()[static_cast<size_t>(index)];
    line += m.name + " (" + IdText(m.id, m.extended) + ")";
    if (mon.Mismatch() != monitor::fmNone) {
      line += " not decoded: " + monitor::MismatchText(mon.Mismatch(), m, *t.frame) + " [" + std::to_string(t.frame->len) + "]";
      char b[4];
      for (int i = 0; i < t.frame->len; ++i) {
        std::snprintf(b, sizeof b, " %02X", t.frame->data[static_cast<size_t>(i)]);
        line += b;
      }
    }
    for (size_t k = 0; k < m.signals.size(); ++k) {
      const auto& d = mon.Decoded()[k];
      if (d.present) line += "  " + m.signals[k].name + " " + ValueText(m.signals[k], d);
    }
  }
  line += '\n';
  // Names come from the database files: a terminal never gets their control bytes.
  std::fputs(platform::TerminalSafe(line, line.size(), true).c_str(), stdout);
}

// Text cut to `width` bytes of display, ending in "~" when cut (whole UTF-8 characters only).
std::string Fit(const std::string& text, size_t width) {
  if (text.size() <= width || width < 2) return text;
  size_t end = width - 1;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end) + "~";
}

// One row per message (count, period, jitter, cycle time, age), its signals under it. `columns`:
// the width to fit (a terminal's), 0 for none; the message names give way first, so that the age
// column stays on a line of 80 columns.
std::vector<std::string> SummaryLines(const TBusMonitor& mon, int64_t now_us, const std::string& filter,
                                      int columns = 0) {
  constexpr int kFigures = 62;  // the columns after the name
  const int name_width = columns > 0 ? std::clamp(columns - kFigures - 1, 10, 28) : 28;
  std::vector<std::string> lines;
  char b[256];
  std::snprintf(b, sizeof b, "%-*s %-10s %9s %10s %9s %9s %9s", name_width, "message", "id", "count", "period ms",
                "jitter ms", "cycle ms", "age s");
  lines.emplace_back(b);
  const auto& msgs = mon.Database().Messages();
  for (size_t i = 0; i < msgs.size(); ++i) {
    const TDbMessage& m = msgs[i];
    if (!filter.empty() && m.name.find(filter) == std::string::npos) continue;
    const monitor::TMessageStats& st = mon.Stats(i);
    const std::string age = st.count ? Number(static_cast<double>(now_us - st.last_us) / 1e6, 3) : "-";
    std::snprintf(b, sizeof b, "%-*s %-10s %9llu %10s %9s %9s %9s", name_width,
                  Fit(platform::TerminalSafe(m.name), static_cast<size_t>(name_width)).c_str(), IdText(m.id, m.extended).c_str(),
                  static_cast<unsigned long long>(st.count), Number(st.PeriodMs(), 5).c_str(),
                  Number(st.JitterMs(), 3).c_str(), m.cycle_ms > 0 ? std::to_string(m.cycle_ms).c_str() : "-",
                  age.c_str());
    lines.emplace_back(b);
    for (size_t k = 0; k < m.signals.size(); ++k) {
      const TDbSignal& s = m.signals[k];
      const monitor::TSignalStats& ss = st.signals[k];
      std::string value = !ss.count ? "-" : !ss.last_available ? kNotAvailable : Number(ss.last);
      if (ss.count && ss.last_available && s.enumerated)
        if (const std::string* text = s.ValueText(static_cast<int64_t>(std::llround((ss.last - s.offset) / s.factor))))
          value = *text;
      const bool number = ss.count && ss.last_available && value == Number(ss.last);
      std::snprintf(b, sizeof b, "    %-24s %14s %-6s min %-10s max %-10s%s", platform::TerminalSafe(s.name).c_str(),
                    platform::TerminalSafe(value, 64).c_str(), number ? platform::TerminalSafe(s.unit, 32).c_str() : "", ss.count > ss.not_available ? Number(ss.min).c_str() : "-",
                    ss.count > ss.not_available ? Number(ss.max).c_str() : "-",
                    ss.not_available ? ("  " + std::to_string(ss.not_available) + " x Not Available").c_str() : "");
      lines.emplace_back(b);
    }
  }
  std::snprintf(b, sizeof b, "frames %llu   unknown identifiers %llu   error frames %llu   lost %llu",
                static_cast<unsigned long long>(mon.Frames()), static_cast<unsigned long long>(mon.Unknown()),
                static_cast<unsigned long long>(mon.ErrorFrames()), static_cast<unsigned long long>(mon.LostFrames()));
  lines.emplace_back(b);
  return lines;
}

// ---- The full-screen view -------------------------------------------------------------------------

// The terminal in curses mode for the view's lifetime: restored on every way out (q, the end of a
// log, SIGINT, SIGTERM, the bus lost), since the command ends through this object's destructor.
class TScreen {
 public:
  TScreen() {
    // Units such as "°C" need the terminal's character set; without a locale that names one, UTF-8.
    const char* set = std::setlocale(LC_CTYPE, "");
    if (!set || std::strcmp(nl_langinfo(CODESET), "UTF-8") != 0) std::setlocale(LC_CTYPE, "C.UTF-8");
    initscr();
    cbreak();
    noecho();
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    curs_set(0);
  }
  ~TScreen() { endwin(); }
  TScreen(const TScreen&) = delete;
  TScreen& operator=(const TScreen&) = delete;

  // Keys; false when the user quits.
  bool Keys(TBusMonitor& mon) {
    for (int c; (c = getch()) != ERR;) {
      if (FfFiltering) {
        if (c == '\n' || c == KEY_ENTER || c == 27) FfFiltering = false;
        else if ((c == KEY_BACKSPACE || c == 127 || c == 8) && !FsFilter.empty()) FsFilter.pop_back();
        else if (c >= 32 && c < 127) FsFilter += static_cast<char>(c);
        continue;
      }
      switch (c) {
        case 'q': case 'Q': return false;
        case 'p': case 'P': FfPaused = !FfPaused; break;
        case 'r': case 'R': mon.Reset(); break;
        case '/': FfFiltering = true; FsFilter.clear(); break;
        default: break;
      }
    }
    return true;
  }
  void Draw(const TBusMonitor& mon, const std::string& source, int64_t now_us, bool ended) {
    if (FfPaused && !FfFiltering) {
      mvprintw(0, 0, "%s", "paused (p continues)");
      clrtoeol();
      refresh();
      return;
    }
    erase();
    mvprintw(0, 0, "kalvo monitor  %s%s", source.c_str(), ended ? "  (end of log)" : "");
    const auto lines = SummaryLines(mon, now_us, FsFilter, COLS);
    int row = 2;
    for (size_t i = 0; i < lines.size() && row < LINES - 2; ++i) mvprintw(row++, 0, "%.*s", COLS, lines[i].c_str());
    if (lines.size() + 4 > static_cast<size_t>(LINES)) mvprintw(LINES - 2, 0, "%s", "...");
    mvprintw(LINES - 1, 0, "q quit  p pause  r reset  / filter%s%s", FsFilter.empty() && !FfFiltering ? "" : ": ",
             FsFilter.c_str());
    refresh();
  }

 private:
  bool FfPaused = false;
  bool FfFiltering = false;
  std::string FsFilter;
};


}  // namespace

std::string Number(double v, int digits) {
  if (std::isnan(v)) return "-";
  char b[32];
  std::snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

std::string IdText(uint32_t id, bool extended) {
  char b[16];
  std::snprintf(b, sizeof b, extended ? "0x%08X" : "0x%03X", id);
  return b;
}

// The database, then the traffic: a CAN FD database listens on a CAN FD bus.
int OpenTraffic(const std::string& command, const std::vector<std::string>& args, const TOptions& o,
                const TBusTraffic::TOptionSets& sets, TReport& report, TBusDatabase* db, TBusTraffic* traffic) {
  if (const int r = LoadBusDatabase(command, o, report, db); r != ecOk) return r;
  bool fd = o.Has("fd");
  for (const auto& m : db->Messages()) fd = fd || m.fd;
  return traffic->Open(command, args, o, sets, fd, report);
}

// What the database cannot decode: signals that do not fit their frames (never decoded), named as
// warnings (check judges them as findings of the rule "layout").
void WarnLayout(const TBusDatabase& db, TReport& report) {
  size_t total = 0;
  for (const TDbMessage& m : db.Messages()) {
    const int bytes = m.length >= 0 ? std::min(m.length, 64) : 64;
    for (const TDbSignal& s : m.signals) {
      if (monitor::SignalFits(s, bytes)) continue;
      if (++total <= 5)
        report.Message(m.source + ": signal '" + m.name + "." + s.name + "' does not fit its frame of " +
                           std::to_string(bytes) + " bytes (start bit " + std::to_string(s.start) + ", length " +
                           std::to_string(s.length) + "): it is not decoded",
                       TReport::mkWarning);
    }
  }
  if (total > 5)
    report.Message(std::to_string(total - 5) + " more signal(s) do not fit their frames", TReport::mkWarning);
}

// A frame into the statistics; the message's index, -1 for an unknown identifier or an error frame.
int TakeFrame(TBusMonitor& mon, const TTrafficFrame& t) {
  if (t.lost_before) mon.TakeLostFrames(t.lost_before);
  if (!t.error_frame) return mon.Take(*t.frame, t.time_us);
  mon.TakeErrorFrames(1);
  return -1;
}


std::string MonitorHelp() {
  return "Usage: kalvo monitor [--file FILE.kalv | --fd | --db FILE.dbc|FILE.sym ...] [connection options]\n"
         "       kalvo monitor --input LOG [--realtime] [database options]\n"
         "Decodes a net live against a database: one row per message with its count, measured period and\n"
         "jitter against the database's cycle time, and the age of its last frame; under it each signal with\n"
         "its value and unit, the minimum and maximum seen, \"Not Available\" shown as such. Unknown\n"
         "identifiers and error frames are counted. On a terminal a full-screen view (q quits, p pauses,\n"
         "r resets, / filters by name); elsewhere (or with --plain) one line per frame and a summary at the\n"
         "end; with --json one JSON object per frame (NDJSON).\n"
         "Database (without one: the CAN 2.0 default, as for show and export):\n"
         "  --file FILE.kalv    the messages of an own configuration file\n"
         "  --fd                the CAN FD default configuration (on a CAN FD bus)\n"
         "  --db FILE           a CANdb file (.dbc) or a symbol file (.sym); may be given several times\n"
         "Traffic:\n"
         "  --input LOG         read a log instead of the bus: candump, ASC, BLF or TRC, the form found from\n"
         "                      its first bytes; - reads standard input; a line that does not read is\n"
         "                      counted and named, a file of another form refused\n"
         "  --id ID[-ID]        only frames of these identifiers (decimal, or hex with 0x; repeatable, or\n"
         "                      several separated by commas); error frames are left out\n"
         "  --channel NAME      of a log with several channels, only this one (as the log names it, or by\n"
         "                      its net's name)\n"
         "  --realtime          replay the log at the pace it was recorded (default: as fast as it goes)\n"
         "  --duration S        stop after S seconds on the bus (fractions such as 0.5; default: until q,\n"
         "                      SIGINT or SIGTERM)\n"
         "  --hardware N, --net NAME, --bitrate RATE, --join: the connection, as for detect\n"
         "Output:\n"
         "  --json              one JSON object per frame: {\"t\",\"id\",\"ext\",\"name\",\"len\",\"fd\",\"brs\",\"data\",\n"
         "                      \"signals\":{...},\"units\":{...}}\n"
         "  --plain             plain lines also on a terminal\n"
         "  --quiet             no summary at the end\n"
         "  --csv FILE          also write the decoded values as CSV: a column per signal (\"MESSAGE.SIGNAL\n"
         "                      [UNIT]\"), one row per frame; in place when the monitor ends\n"
         "  --resample MS       with --csv: one row per interval of MS, each signal's latest value\n"
         "Exit codes: 0 monitored to the end, 1 a database with a line that did not read (the error names it)\n"
         "or the CSV file could not be written, 2 bad command line, 3 database, log or connection not\n"
         "available, 8 the bus is off or the CAN driver went away, 130 SIGINT, 143 SIGTERM.\n";
}

int RunMonitor(const std::vector<std::string>& args) {
  TBusTraffic::TOptionSets sets;
  sets.valued = {"file", "db", "duration", "csv", "resample"};
  sets.flags = {"plain"};
  sets.repeated = {"db", "file"};
  TBusTraffic::AddOptions(sets);
  TOptions o;
  o.AllowRepeated(sets.repeated);
  std::string error;
  if (!o.Parse(args, sets.valued, sets.flags, &error)) return Fail("usage", error + " (see 'kalvo monitor --help')");
  const bool json = o.Has("json");
  TReport report(false, o.Has("quiet"), true);  // stdout carries the traffic only
  int64_t duration_ms = -1;
  if (const auto v = o.Value("duration")) {
    const auto n = ParseSeconds(*v, 0, 31'536'000'000LL);
    if (!n) return Fail("usage", Refusal("--duration", *v, "a number of seconds (up to three decimals)"));
    duration_ms = *n;
  }
  int64_t resample_us = 0;
  if (const auto v = o.Value("resample")) {
    if (!o.Has("csv")) return Fail("usage", "--resample applies to --csv");
    const auto n = ParseDecimal(*v, 1, 86'400'000);
    if (!n) return Fail("usage", Refusal("--resample", *v, "an interval from 1 to 86400000 ms"));
    resample_us = *n * 1000;
  }
  TBusDatabase db;
  TBusTraffic traffic;
  // Until the frames flow, a failure is one JSON document as for every command; then the output is
  // a stream of objects, one per frame.
  if (const auto path = o.Value("csv"))
    if (const std::string problem = OutputProblem("--csv", *path); !problem.empty()) return Fail("not_a_file", problem);
  if (const int r = OpenTraffic("monitor", args, o, sets, report, &db, &traffic); r != ecOk) return r;
  std::optional<TCsvWriter> csv;
  if (const auto path = o.Value("csv")) {
    csv.emplace(db, resample_us);
    if (!csv->Open(*path, &error)) return Fail("write_failed", "monitor: --csv " + *path + ": " + error);
  }
  State().fJson = false;
  WarnLayout(db, report);
  TBusMonitor mon(db);
  // The stream of decoded frames shows no summary: its frames are decoded, not measured.
  if (json) mon.KeepStatistics(false);
  // Each frame into the statistics, and into the CSV file when one is written. A message whose
  // frames are of another kind or length than the database says is warned about once (on stderr,
  // which the full-screen view leaves alone until it ends).
  std::vector<uint8_t> warned(db.Messages().size());  // per message: the kinds of frames warned about
  std::vector<std::string> mismatches;
  bool screen_active = false;
  const auto take = [&](const TTrafficFrame& t) {
    const int index = TakeFrame(mon, t);
    if (csv) csv->Frame(index, mon, t);
    if (index >= 0 && mon.Mismatch() != monitor::fmNone && !(warned[static_cast<size_t>(index)] & (1u << mon.Mismatch()))) {
      warned[static_cast<size_t>(index)] |= static_cast<uint8_t>(1u << mon.Mismatch());
      const TDbMessage& m = db.Messages()[static_cast<size_t>(index)];
      mismatches.push_back("monitor: " + m.name + " (" + IdText(m.id, m.extended) + "): " +
                           monitor::MismatchText(mon.Mismatch(), m, *t.frame) +
                           ": such frames are not decoded (the rules format, fd and length of check judge them)");
      if (!screen_active) report.Message(mismatches.back(), TReport::mkWarning);
    }
    return index;
  };

  int result = ecOk;
  if (json) {
    TNdjsonWriter writer(db);
    result = traffic.Run(
        [&](const TTrafficFrame& t) {
          writer.Frame(take(t), mon, t);
          return true;
        },
        [&] {
          writer.Flush();
          return true;
        },
        duration_ms);
  } else if (!o.Has("plain") && isatty(STDOUT_FILENO) && isatty(STDIN_FILENO)) {
    std::optional<TScreen> screen(std::in_place);
    screen_active = true;
    const std::string source = traffic.Describe();
    const auto tick = [&] {
      if (!screen->Keys(mon)) return false;
      screen->Draw(mon, source, traffic.NowUs(), false);
      return true;
    };
    result = traffic.Run(
        [&](const TTrafficFrame& t) {
          take(t);
          return true;
        },
        tick, duration_ms, 100);
    // A log read to its end stays on the screen until q.
    if (result == ecOk && traffic.FromLog() && !Interrupted()) {
      screen->Draw(mon, source, traffic.NowUs(), true);
      while (!Interrupted() && screen->Keys(mon)) usleep(100000);
    }
    screen.reset();
    screen_active = false;
    for (const auto& w : mismatches) report.Message(w, TReport::mkWarning);
  } else {
    result = traffic.Run(
        [&](const TTrafficFrame& t) {
          PlainLine(take(t), mon, t);
          return true;
        },
        [] {
          std::fflush(stdout);
          return true;
        },
        duration_ms);
    if (!o.Has("quiet")) {
      std::printf("\n");
      for (const auto& line : SummaryLines(mon, traffic.NowUs(), {})) std::printf("%s\n", line.c_str());
    }
  }
  std::fflush(stdout);
  traffic.ReportLogProblems("monitor", report);
  // What was decoded is kept also when the monitor was stopped (q, a signal, the bus lost).
  if (csv && !csv->Finish(&error)) return Fail("write_failed", "monitor: --csv " + *o.Value("csv") + ": " + error);
  if (csv && csv->Table().LeftOut())
    report.Message("monitor: --csv: " + std::to_string(csv->Table().LeftOut()) + " intervals of a silence longer than " +
                       std::to_string(monitor::TCsvTable::kMostFilled) + " intervals have no row",
                   TReport::mkWarning);
  if (csv && csv->Table().BackSteps()) {
    std::string at;
    for (const int64_t t : csv->Table().BackStepTimes()) {
      at += at.empty() ? " (at " : ", ";
      platform::AppendTime(at, t);
      at += " s";
    }
    if (!at.empty()) at += csv->Table().BackSteps() > csv->Table().BackStepTimes().size() ? ", ...)" : ")";
    report.Message("monitor: --csv: the time of the frames steps back " + std::to_string(csv->Table().BackSteps()) +
                       " time(s)" + at + ": each step starts a new run of rows",
                   TReport::mkWarning);
  }
  if (result != ecOk) return Fail(traffic.StopReason(), traffic.StopText());
  if (Interrupted()) return FailInterrupted();
  return ecOk;
}

}  // namespace kelo::cli
