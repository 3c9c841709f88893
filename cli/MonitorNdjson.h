// kalvo monitor --json: one JSON object per frame (NDJSON), written fast from texts made once per
// message.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "BusTraffic.h"
#include "JsonText.h"
#include "Monitor.Decoder.h"
#include "Monitor.Statistics.h"
#include "NumberWriters.h"

namespace kelo::cli {

// The frames of `db` as NDJSON on stdout.
// One object per frame: {"t":SECONDS,"id":N,"ext":B,"name":"...","len":N,"fd":B,"brs":B,"data":"HEX",
// "signals":{"NAME":VALUE,...},"units":{"NAME":"UNIT",...}};
// "Not Available" and the texts of enumerated values as strings. Unknown identifiers:
// {"t","id","ext","unknown":true,"len","data":"HEX"}; error frames {"t","error_frame":true}; remote
// frames {"t","id","ext","name" (or "unknown":true),"remote":true,"len"}. The fixed texts of each
// message (up to "len", each signal's key, the values of its table, the units that close the line)
// are made once and copied in blocks of 16 bytes; the seconds of the time are written once per
// second; the output goes in large writes.
class TNdjsonWriter {
  static void AppendJsonString(std::string& out, std::string_view v) { platform::AppendJsonString(out, v); }
  static constexpr auto& PutPair = platform::PutPair;
  static constexpr auto& WriteMicros = platform::WriteMicros;
  static constexpr auto& WriteNumber = platform::WriteNumber;
  static constexpr auto& WriteTenThousandths = platform::WriteTenThousandths;
  static constexpr auto& WriteTime = platform::WriteTime;
  static constexpr auto& WriteUnsigned = platform::WriteUnsigned;
  using TBusDatabase = monitor::TBusDatabase;
  using TBusMonitor = monitor::TBusMonitor;
  using TDbMessage = monitor::TDbMessage;
  using TDbSignal = monitor::TDbSignal;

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
  // A line of the bus's statistics, {"t":...,"statistics":{...}} (Monitor.Statistics.h), after the
  // frames written so far.
  void Statistics(int64_t time_us, const drox::TBusStatistics& st) {
    Flush();
    char t[40];
    const std::string_view time(t, static_cast<size_t>(WriteTime(t, time_us) - t));
    platform::TJsonWriter j;
    j.BeginObject().Key("t").RawNumber(time).Key("statistics");
    monitor::WriteBusStatistics(j, st);
    j.EndObject();
    const std::string line = j.Text() + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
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

}  // namespace kelo::cli
