// Log files: what the reader takes from each form, what it refuses (with line numbers), and that
// what the writer writes reads back to the same frames.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

#include "Drox.FrameText.h"
#include "Drox.LogFiles.h"
#include "TempDir.h"

namespace kelo::drox {
namespace {

struct TRead {
  std::vector<TLogRecord> records;
  uint64_t bad = 0;
  std::vector<TLogProblem> problems;
  TLogFormat format = TLogFormat::lfCandump;
};

TRead ReadAll(TLogReader& reader) {
  TRead out;
  TLogRecord r;
  while (reader.Next(&r)) {
    r.channel = {};  // a view into the reader's buffer, valid until its next call
    out.records.push_back(r);
  }
  out.bad = reader.BadLines();
  out.problems = reader.FirstProblems();
  out.format = reader.Format();
  return out;
}

TRead ReadAll(const std::string& text) {
  TLogReader reader(text);
  return ReadAll(reader);
}

std::string FrameOf(const TLogRecord& r) { return r.error_frame ? "error" : FormatFrameText(r.frame); }

TEST(LogFiles, ReadsEachFormOfBothForms) {
  struct TCase {
    const char* line;
    const char* frame;  // FormatFrameText of what it reads, "error" for an error frame
    int64_t time_us;
  };
  const TCase candump[] = {
      {"(1436509052.249713) can0 123#DEADBEEF", "123#DEADBEEF", 1436509052249713},
      {"(1436509052.249713) can0 12345678#R2", "12345678#R2", 1436509052249713},
      {"(0.5) vcan1 7FF##1001122", "7FF##1001122", 500000},
      {"(0.000001) can0 00000123##0 R", "00000123##0", 1},
      {"(1.0) can0 001#R T", "001#R", 1000000},
      {"(2.25) can0 20000080#0000000000000000", "error", 2250000},
      {"(2.1234567) can0 123#", "123#", 2123456},
  };
  for (const auto& c : candump) {
    const TRead r = ReadAll(std::string(c.line) + "\n");
    ASSERT_EQ(r.records.size(), 1u) << c.line;
    EXPECT_EQ(FrameOf(r.records[0]), c.frame) << c.line;
    EXPECT_EQ(r.records[0].time_us, c.time_us) << c.line;
    EXPECT_EQ(r.format, TLogFormat::lfCandump);
  }
  const std::string ascHead =
      "date Sun Dec 13 11:00:00.000 am 2026\nbase hex  timestamps absolute\ninternal events logged\n"
      "// version 9.0.0\nBegin Triggerblock Sun Dec 13 11:00:00.000 am 2026\n   0.000000 Start of measurement\n";
  const TCase asc[] = {
      {"   0.015991 1  1A4             Rx   d 8 00 11 22 33 44 55 66 77  Length = 228000 BitCount = 117 ID = 420",
       "1A4#0011223344556677", 15991},
      {"   1.5 2  18FEF100x       Tx   d 3 AA BB CC", "18FEF100#AABBCC", 1500000},
      {"   2.000000 1  7E0 Rx r 4", "7E0#R4", 2000000},
      {"   2.000000 1  7E0 Rx r", "7E0#R", 2000000},
      {"   3.000000 1  ErrorFrame", "error", 3000000},
      {"   3.000000 CANFD   1 Rx ErrorFrame 0 0 0 0", "error", 3000000},
      {"   4.000000 CANFD   1 Rx      123                                   1 0 9 12 00 01 02 03 04 05 06 07 08 09 "
       "0A 0B        0    0     3000        0        0        0        0        0",
       "123##1000102030405060708090A0B", 4000000},
      {"   4.000000 CANFD   1 Tx  1234567x  Temperatures  0 1 8 8 11 22 33 44 55 66 77 88 0 0 1000 0 0 0 0 0",
       "01234567##21122334455667788", 4000000},
  };
  for (const auto& c : asc) {
    const TRead r = ReadAll(ascHead + c.line + "\nEnd TriggerBlock\n");
    ASSERT_EQ(r.records.size(), 1u) << c.line << (r.problems.empty() ? "" : " : " + r.problems[0].what);
    EXPECT_EQ(FrameOf(r.records[0]), c.frame) << c.line;
    EXPECT_EQ(r.records[0].time_us, c.time_us) << c.line;
    EXPECT_EQ(r.bad, 0u) << c.line;
    EXPECT_EQ(r.format, TLogFormat::lfAsc);
  }
  // Decimal identifiers and data where the header says so.
  const TRead dec = ReadAll("base dec  timestamps absolute\n 0.1 1  291 Rx d 2 255 16\n");
  ASSERT_EQ(dec.records.size(), 1u);
  EXPECT_EQ(FrameOf(dec.records[0]), "123#FF10");
}

TEST(LogFiles, LinesThatDoNotReadAreCountedWithTheirNumbersAndSkipped) {
  const TRead c = ReadAll(
      "(1.0) can0 123#11\n"
      "garbage\n"
      "(1.1) can0 123#1\n"          // odd number of data digits
      "(x) can0 123#11\n"           // no time
      "(1.2) can0 800#11\n"         // standard identifier out of range
      "(1.3) can0 123#112233445566778899\n"  // 9 bytes classic
      "\n"
      "(1.4) can0 123#22 Q\n"
      "(1.5) can0 456#33\n");
  ASSERT_EQ(c.records.size(), 2u);
  EXPECT_EQ(c.records[1].line, 9u);
  EXPECT_EQ(c.bad, 6u);
  ASSERT_EQ(c.problems.size(), TLogReader::kProblemsKept);
  EXPECT_EQ(c.problems[0].line, 2u);
  EXPECT_EQ(c.problems[1].line, 3u);
  EXPECT_EQ(c.problems[4].line, 6u);

  const TRead a = ReadAll(
      "base hex  timestamps absolute\n"
      " 0.1 1  123 Rx d 4 11 22\n"        // fewer bytes than the length
      " 0.2 1  800 Rx d 1 11\n"           // identifier out of range
      " 0.3 1  123 Rx d 1 1G\n"           // bad byte
      " 0.4 CANFD 1 Rx 123 1 0 9 13 00\n"  // 13 is not a CAN FD length
      " 0.5 1  Statistic: D 0 R 0 XD 0 XR 0 E 0 O 0 B 0.00%\n"  // another event: skipped
      " 0.6 1  124 Rx d 1 01\n");
  ASSERT_EQ(a.records.size(), 1u);
  EXPECT_EQ(FrameOf(a.records[0]), "124#01");
  EXPECT_EQ(a.bad, 4u);
  EXPECT_EQ(a.problems[0].line, 2u);
  EXPECT_EQ(a.problems[3].line, 5u);
}

TEST(LogFiles, WhatTheWriterWritesReadsBackToTheSameFrames) {
  std::vector<TFrame> frames;
  for (const char* text : {"123#DEADBEEF", "12345678#R2", "7FF##1001122334455667788990011", "001#", "1ABCDEF0##0AA",
                           "3FF#0102030405060708"}) {
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText(text, &f, &error)) << text;
    frames.push_back(f);
  }
  for (const TLogFormat format : {TLogFormat::lfCandump, TLogFormat::lfAsc, TLogFormat::lfBlf, TLogFormat::lfTrc}) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
      TLogWriter w(format, out, format == TLogFormat::lfCandump ? "can0" : "1");
      int64_t t = 1765620000123456;
      for (const TFrame& f : frames) w.Write(t += 1500, f);
      w.Write(t + 10, TFrame{}, true);
    }
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    const TRead r = ReadAll(text);
    EXPECT_EQ(r.format, format);
    EXPECT_EQ(r.bad, 0u) << LogFormatName(format) << "\n" << text;
    ASSERT_EQ(r.records.size(), frames.size() + 1) << text;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(FormatFrameText(r.records[i].frame), FormatFrameText(frames[i])) << LogFormatName(format);
      EXPECT_EQ(r.records[i].time_us - r.records[0].time_us, static_cast<int64_t>(i) * 1500);
    }
    EXPECT_TRUE(r.records.back().error_frame);
  }
}

// An output that cannot go back (a pipe), keeps what it is given and fails once it holds `room`
// bytes, as a full disk does.
struct TPipeOutput : TByteOutput {
  std::string bytes;
  size_t room = SIZE_MAX;
  int puts = 0;
  bool Put(std::string_view data) override {
    ++puts;
    if (bytes.size() + data.size() > room) return false;
    bytes.append(data);
    return true;
  }
  bool PutAtStart(std::string_view) override { return false; }
};

// A log goes out as it is written, for a reader at the other end of a pipe: the lines of the text
// forms at each Flush, BLF's header (with its start time) with the first frame and its frames as a
// container at each Flush. What is out reads back while the writing goes on. A failed write ends
// the writing: every later call says so, and nothing more is written.
TEST(LogFiles, TheWriterStreamsWhatItHoldsAndStopsAtAFailedWrite) {
  TFrame f;
  std::string error;
  ASSERT_TRUE(ParseFrameText("123#1122", &f, &error));
  const int64_t t0 = 1765620000123456;
  for (const TLogFormat format : {TLogFormat::lfCandump, TLogFormat::lfAsc, TLogFormat::lfBlf, TLogFormat::lfTrc}) {
    const char* name = LogFormatName(format);
    TPipeOutput out;
    TLogWriter w(format, out, format == TLogFormat::lfCandump ? "can0" : "1");
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.Write(t0 + i * 1000, f)) << name;
    if (format == TLogFormat::lfBlf) {
      ASSERT_EQ(out.bytes.size(), 144u) << "the header goes with the first frame";
      TLogReader header(out.bytes);
      TLogRecord rec;
      EXPECT_FALSE(header.Next(&rec));
      EXPECT_EQ(header.ReadError(), "");
    } else {
      EXPECT_EQ(out.bytes, "") << name << ": held until Flush";
    }
    ASSERT_TRUE(w.Flush()) << name;
    const TRead first = ReadAll(out.bytes);
    ASSERT_EQ(first.records.size(), 3u) << name;
    // The times read back are those written: BLF's first header already holds the start time.
    EXPECT_EQ(first.records[2].time_us - first.records[0].time_us, 2000) << name;
    if (format == TLogFormat::lfBlf || format == TLogFormat::lfCandump) {
      EXPECT_EQ(first.records[0].time_us / 1000000, t0 / 1000000) << name;
    }
    ASSERT_TRUE(w.Write(t0 + 5000, f)) << name;
    ASSERT_TRUE(w.Flush()) << name;
    EXPECT_EQ(ReadAll(out.bytes).records.size(), 4u) << name;
    ASSERT_TRUE(w.Finish()) << name;
    EXPECT_EQ(ReadAll(out.bytes).records.size(), 4u) << name;
    EXPECT_EQ(w.FinalHeader().empty(), format != TLogFormat::lfBlf) << name;

    // The same with room for the start only: the write that does not fit fails, and so does every
    // call after it, without another write of the output.
    TPipeOutput full;
    full.room = format == TLogFormat::lfBlf ? 144 : 10;
    TLogWriter failing(format, full, "1");
    bool ok = true;
    for (int i = 0; i < 3 && ok; ++i) ok = failing.Write(t0 + i * 1000, f) && failing.Flush();
    EXPECT_FALSE(ok) << name;
    EXPECT_TRUE(failing.Failed()) << name;
    const int puts = full.puts;
    EXPECT_FALSE(failing.Write(t0 + 9000, f)) << name;
    EXPECT_FALSE(failing.Flush()) << name;
    EXPECT_FALSE(failing.Finish()) << name;
    EXPECT_EQ(full.puts, puts) << name;
  }
  // A stdio stream that is full fails as well (the form the tests and tools write files in).
  char small[16];
  std::FILE* tight = fmemopen(small, sizeof small, "w");
  ASSERT_TRUE(tight);
  {
    TLogWriter w(TLogFormat::lfCandump, tight, "can0");
    w.Write(t0, f);
    EXPECT_FALSE(w.Finish());
  }
  std::fclose(tight);
}

std::string Records(const TRead& r) {
  std::string out;
  for (const auto& rec : r.records)
    out += std::to_string(rec.line) + " " + std::to_string(rec.time_us) + " " + FrameOf(rec) + "\n";
  for (const auto& p : r.problems) out += "bad " + std::to_string(p.line) + ": " + p.what + "\n";
  return out + "bad lines " + std::to_string(r.bad) + "\n";
}

// Piece borders anywhere (inside a line, between "\r" and "\n", inside a byte order mark) read as the
// whole text at once does.
TEST(LogFiles, ReadInPiecesAsAWholeText) {
  const std::string candump =
      "\xEF\xBB\xBF\n  \n(1.000000) can0 123#11\r\n(1.5) can0 7FF##1001122\ngarbage\n\n"
      "(2.25) can0 20000080#0000000000000000\n"
      "(3) can0 1ABCDEF0#R2 T\n(4.000001) can0 001#";  // the last line without its line break
  const std::string asc =
      "date Sun Dec 13 11:00:00.000 am 2026\nbase hex  timestamps absolute\n"
      "   0.015991 1  1A4             Rx   d 8 00 11 22 33 44 55 66 77\n 0.2 1  800 Rx d 1 11\n"
      "   4.000000 CANFD   1 Rx      123  1 0 9 12 00 01 02 03 04 05 06 07 08 09 0A 0B 0 0 3000 0 0 0 0 0\n";
  for (const std::string& text : {candump, asc}) {
    const std::string whole = Records(ReadAll(text));
    for (const size_t piece : {1, 2, 3, 7, 64}) {
      TLogReader reader(std::make_unique<TTextLogSource>(text, piece));
      EXPECT_EQ(Records(ReadAll(reader)), whole) << "pieces of " << piece;
    }
  }
  EXPECT_EQ(Records(ReadAll(candump)),
            "3 1000000 123#11\n4 1500000 7FF##1001122\n7 2250000 error\n8 3000000 1ABCDEF0#R2\n9 4000001 001#\n"
            "bad 5: no time stamp \"(SECONDS.MICROSECONDS)\" at the start\nbad lines 1\n");
}

// A line longer than the bound is one bad line, skipped without being kept: the reader's buffer
// stays bounded, and the next line reads.
TEST(LogFiles, ALineLongerThanTheBoundIsOneBadLine) {
  const size_t huge = 4 * 1024 * 1024;
  for (const bool with_prefix : {true, false}) {
    std::string text = "(1.0) can0 123#11\n";
    text += with_prefix ? "(1.1) can0 123#" : "";
    text.append(huge, 'A');
    text += "\n(1.2) can0 456#22\n";
    text.append(TLogReader::kMaxLineBytes, 'B');  // as long as allowed: read (and bad for its text)
    text += "\n(1.3) can0 789#33";
    for (const size_t piece : {size_t(4096), SIZE_MAX}) {
      TLogReader reader(std::make_unique<TTextLogSource>(text, piece));
      const TRead r = ReadAll(reader);
      ASSERT_EQ(r.records.size(), 3u) << Records(r);
      EXPECT_EQ(r.records[1].line, 3u);
      EXPECT_EQ(r.records[2].line, 5u);
      EXPECT_EQ(r.bad, 2u);
      ASSERT_FALSE(r.problems.empty());
      EXPECT_EQ(r.problems[0].line, 2u);
      EXPECT_NE(r.problems[0].what.find("a line of more than 65536 bytes"), std::string::npos) << r.problems[0].what;
      EXPECT_LT(r.problems[0].what.size(), 200u);
    }
  }
}

// Whatever a bad line holds, its problem quotes at most a short excerpt, with control bytes and
// bytes outside ASCII escaped: a terminal never sees an escape sequence of the log.
TEST(LogFiles, ProblemsQuoteAShortEscapedExcerpt) {
  const std::string escape = "\x1B]0;owned\x07\x1B[2J\xC3\xA4\"\\";
  const std::string ascHead = "base hex  timestamps absolute\n";
  const std::string cases[] = {
      "(1.0) can0 123#" + escape + std::string(60000, '1'),  // bad data
      "(1.0) can0 " + escape + "#11",                          // bad identifier
      "(1.0) can0 123##" + escape,                             // bad flags digit
      ascHead + " 1" + escape + " 1 123 Rx d 1 11",              // bad time
      ascHead + " 1.0 1 " + escape + std::string(1000, 'x') + " Rx d 1 11",  // bad identifier
      ascHead + " 1.0 1 123 Rx d 2 11 " + escape,                            // bad data byte
      ascHead + " 1.0 CANFD 1 Rx " + escape + " 1 0 8 8 00",                 // bad CAN FD fields
  };
  for (const std::string& text : cases) {
    const TRead r = ReadAll(text + "\n");
    ASSERT_EQ(r.bad, 1u) << text.substr(0, 80);
    const std::string& what = r.problems.at(0).what;
    EXPECT_LT(what.size(), 160u) << what;
    for (const char c : what) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << what;
    EXPECT_NE(what.find("\\x1B"), std::string::npos) << what;
  }
  EXPECT_EQ(QuotedExcerpt("ab\x1B[31m\xC3\xA4\"\\"), "\"ab\\x1B[31m\\xC3\\xA4\\x22\\x5C\"");
  EXPECT_EQ(QuotedExcerpt(std::string(61, 'a')), "\"" + std::string(60, 'a') + "\"...");
  EXPECT_EQ(QuotedExcerpt(std::string(60, 'a')), "\"" + std::string(60, 'a') + "\"");
}

// The start of the text tells its form; text of neither form is refused before any frame.
TEST(LogFiles, TextOfNeitherFormIsRefused) {
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (char& c : noise) c = static_cast<char>(random() & 0xFF);
  noise[0] = 'Z';  // not by chance a '(' or a digit
  const std::string mf4 = "MDF     4.10    " + std::string(200, '\0');
  const std::string sqlite = std::string("SQLite format 3\0", 16) + std::string(200, '\x01');
  struct TCase {
    std::string text;
    const char* refusal;  // a part of the refusal; "" for a text that is read
    TLogFormat format;
  };
  const TCase cases[] = {
      {"", "", TLogFormat::lfCandump},
      {"\n \n\t\n", "", TLogFormat::lfCandump},
      {"\xEF\xBB\xBF(1.0) can0 123#11\n", "", TLogFormat::lfCandump},
      {"\n\n   (1.0) can0 123#11\n", "", TLogFormat::lfCandump},
      {"date Sun Dec 13 11:00:00.000 am 2026\n", "", TLogFormat::lfAsc},
      {"BASE hex timestamps absolute\n", "", TLogFormat::lfAsc},
      {"// version 9.0.0\n", "", TLogFormat::lfAsc},
      {"Begin Triggerblock\n", "", TLogFormat::lfAsc},
      {"no internal events logged\n", "", TLogFormat::lfAsc},
      {"   0.015991 1  1A4 Rx d 1 00\n", "", TLogFormat::lfAsc},
      {"LOGG" + std::string("\x90\0\0\0", 4) + std::string(200, '\0'), "", TLogFormat::lfBlf},
      {";$FILEVERSION=2.0\n;$STARTTIME=45000.5\n  1 1.0 DT 0123 Rx 1 11\n", "", TLogFormat::lfTrc},
      {mf4, "an MF4 file", TLogFormat::lfCandump},
      {sqlite, "an SQLite database", TLogFormat::lfCandump},
      {"\x1F\x8B\x08\0\0\0\0\0" + std::string(100, 'x'), "gzip-compressed data", TLogFormat::lfCandump},
      {";   a trace without its version line\n", "text of neither form", TLogFormat::lfCandump},
      {noise, "binary data", TLogFormat::lfCandump},
      {std::string(100000, '\0'), "binary data", TLogFormat::lfCandump},
      {"hello, world\x1B[2J\n(1.0) can0 123#11\n", "text of neither form, starting \"hello, world\\x1B[2J\"",
       TLogFormat::lfCandump},
  };
  for (const TCase& c : cases) {
    for (const size_t piece : {size_t(1), SIZE_MAX}) {
      TLogReader reader(std::make_unique<TTextLogSource>(c.text, piece));
      const TRead r = ReadAll(reader);
      if (*c.refusal) {
        EXPECT_NE(reader.Refusal().find(c.refusal), std::string::npos) << reader.Refusal();
        EXPECT_TRUE(r.records.empty());
        EXPECT_EQ(r.bad, 0u);
      } else {
        EXPECT_EQ(reader.Refusal(), "") << c.text;
        EXPECT_EQ(r.format, c.format) << c.text;
      }
    }
  }
  // Blank lines before the first one are counted in the line numbers.
  const TRead r = ReadAll("\n\n   (1.0) can0 123#11\n");
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(r.records[0].line, 3u);
}

// Frames whose time is earlier than the time of the frame before them are counted; their time is
// handed on as written.
// The common candump line is read by a path of its own; every line of that form with any one byte
// changed reads exactly as the same line with a direction after it, which the general reader takes:
// the same frame, time and interface, or a line that does not read.
TEST(LogFiles, CommonCandumpLinesReadAsTheGeneralReaderReadsThem) {
  const std::vector<std::string> lines = {
      "(1700000000.123456) can0 123#0011223344AABBCC", "(1700000000.000001) vcan12 1ABCDEF0#ddeeff0102030405",
      "(12.500000) can0 7FF#", "(123456789012.999999) c 1#0A", "(0.000000) can0 00000123#1122334455",
      "(1700000000.123456) can0 20000080#0000000000000000", "(99999999.000000) can0 80#000102030405060708"};
  std::string common, general;
  size_t count = 0;
  for (const std::string& line : lines)
    for (size_t pos = 0; pos <= line.size(); ++pos)
      for (int b = 0; b < 256; ++b) {
        if (b == '\n') continue;
        std::string changed = line;
        if (pos < line.size()) changed[pos] = static_cast<char>(b);
        else if (b % 16 == 0) changed += static_cast<char>(b);  // a byte more at the end
        else continue;
        common += changed + "\n";
        general += changed + " R\n";
        ++count;
      }
  const auto read = [](const std::string& text) {
    const std::string whole = "(1.000000) can0 100#00\n" + text;  // outlives the reader
    TLogReader reader(whole);
    std::vector<std::pair<TLogRecord, std::string>> out;
    TLogRecord r;
    while (reader.Next(&r)) {
      const std::string channel(r.channel);
      r.channel = {};
      out.emplace_back(r, channel);
    }
    return out;
  };
  const auto a = read(common), b = read(general);
  ASSERT_GT(count, 10000u);
  ASSERT_EQ(a.size(), b.size());
  size_t frames = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const TLogRecord &x = a[i].first, &y = b[i].first;
    SCOPED_TRACE("line " + std::to_string(x.line));
    ASSERT_EQ(x.line, y.line);
    EXPECT_EQ(x.time_us, y.time_us);
    EXPECT_EQ(a[i].second, b[i].second);
    EXPECT_TRUE(x.frame == y.frame);
    EXPECT_EQ(x.error_frame, y.error_frame);
    EXPECT_EQ(x.tx, y.tx);
    frames += !x.error_frame;
  }
  EXPECT_GT(frames, 1000u);
}

TEST(LogFiles, TimeStepsBackAreCounted) {
  const TRead none = ReadAll("(1.0) can0 123#11\n(1.0) can0 123#11\n(2.0) can0 123#11\n");
  TLogReader same("(1.0) can0 123#11\n(1.0) can0 123#11\n(2.0) can0 123#11\n");
  ReadAll(same);
  EXPECT_EQ(same.TimeStepsBack(), 0u);
  TLogReader back("(5.0) can0 123#11\n(4.0) can0 123#11\n(4.5) can0 20000080#0000000000000000\n(1.0) can0 1#\n"
                  "(9.0) can0 1#\n");
  const TRead r = ReadAll(back);
  EXPECT_EQ(back.TimeStepsBack(), 2u);
  ASSERT_EQ(r.records.size(), 5u);
  EXPECT_EQ(r.records[3].time_us, 1000000);
}

// A file is read with read(2): one cut short while it is read just ends there (a mapped file
// would kill the reader with SIGBUS), and one that grows is read on.
TEST(LogFiles, AFileCutShortWhileItIsReadEndsThere) {
  kelo::testing::TTempDir dir;
  const std::string path = dir / "cut.log";
  {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 200000; ++i) out << "(" << i << ".000000) can0 123#1122334455667788\n";
  }
  std::string error;
  auto source = TFileLogSource::Open(path, &error);
  ASSERT_TRUE(source) << error;
  TLogReader reader(std::move(source));
  TLogRecord r;
  ASSERT_TRUE(reader.Next(&r));
  ASSERT_EQ(::truncate(path.c_str(), 100), 0);
  uint64_t n = 1;
  while (reader.Next(&r)) ++n;
  EXPECT_LT(n, 200000u);
  EXPECT_EQ(reader.ReadError(), "");
  EXPECT_LE(reader.BytesRead(), 2 * TLogReader::kPieceBytes);
  EXPECT_FALSE(TFileLogSource::Open(dir / "none.log", &error));
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;
  EXPECT_FALSE(TFileLogSource::Open(dir.Path(), &error));
}

// Trace files of each version read by their columns: data, remote and CAN FD frames, error frames;
// other lines are skipped; $COLUMNS orders the columns of version 2.
TEST(LogFiles, TracesOfEachVersionRead) {
  struct TCase {
    std::string text;
    std::vector<std::string> frames;  // FrameOf, with " @µs" and the channel
  };
  const TCase cases[] = {
      {";$FILEVERSION=1.1\n;$STARTTIME=45000.5\n;   comment\n"
       "     1)      1059.9 Rx     0300  8  00 11 22 33 44 55 66 77\n"
       "     2)      1060.1 Tx 18FEF100  3  AA BB CC\n"
       "     3)      1061.0 Rx     0123  4  RTR\n"
       "     4)      1062.0 Warng FFFFFFFF  4  00 00 00 08 BUSHEAVY\n",
       {"300#0011223344556677 @1059900 1", "18FEF100#AABBCC @1060100 1", "123#R4 @1061000 1"}},
      {";$FILEVERSION=2.1\r\n;$STARTTIME=45000.5\r\n;$COLUMNS=N,O,T,B,I,d,R,L,D\r\n"
       "      1        12.345 DT  2     0123 Rx -  2    11 22\r\n"
       "      2        13.000 FB  1 01234567 Tx -  9    00 01 02 03 04 05 06 07 08 09 0A 0B\r\n"
       "      3        14.000 FD  1     07FF Rx -  1    AA\r\n"
       "      4        15.000 BI  1     0001 Rx -  0\r\n"
       "      5        16.000 RR  1     0123 Rx -  3\r\n"
       "      6        17.000 ER  1 -        Rx -  5    04 00 08 00 00\r\n"
       "      7        18.000 ST  1 -        Rx -  4    00 00 00 08\r\n",
       {"123#1122 @12345 2", "01234567##1000102030405060708090A0B @13000 1", "7FF##0AA @14000 1", "001##3 @15000 1",
        "123#R3 @16000 1", "error @17000 1"}},
      {";$FILEVERSION=2.1\n;$COLUMNS=N,O,T,I,d,l,D\n  1 5.5 FD 0123 Rx 12 00 01 02 03 04 05 06 07 08 09 0A 0B\n",
       {"123##0000102030405060708090A0B @5500 1"}},
      {";$FILEVERSION=2.0\n  1 5.5 DT 0123 Rx 1 11\n", {"123#11 @5500 1"}},
      {";$FILEVERSION=1.3\n  1) 5.5 3 Rx 0123 - 1 11\n", {"123#11 @5500 3"}},
  };
  for (const TCase& c : cases) {
    for (const size_t piece : {size_t(3), SIZE_MAX}) {
      TLogReader reader(std::make_unique<TTextLogSource>(c.text, piece));
      EXPECT_EQ(reader.Format(), TLogFormat::lfTrc);
      std::vector<std::string> got;
      TLogRecord r;
      while (reader.Next(&r)) got.push_back(FrameOf(r) + " @" + std::to_string(r.time_us) + " " + std::string(r.channel));
      EXPECT_EQ(got, c.frames) << c.text;
      EXPECT_EQ(reader.BadLines(), 0u) << reader.FirstProblems().at(0).what;
    }
  }
  // A trace without its version line is one where the file's name says so.
  kelo::testing::TTempDir dir;
  const std::string path = dir / "old.TRC";
  std::ofstream(path) << ";   a trace of version 1.0\n     1)      1059 0300 2 11 22\n";
  std::string error;
  TLogReader old(TFileLogSource::Open(path, &error), {}, path);
  EXPECT_EQ(old.Refusal(), "");
  const TRead r = ReadAll(old);
  ASSERT_EQ(r.records.size(), 1u);
  EXPECT_EQ(FrameOf(r.records[0]), "300#1122");
  // Lines that do not read are counted with their numbers.
  const TRead bad = ReadAll(";$FILEVERSION=2.1\n  1 1.0 DT 1 0800 Rx - 1 11\n  2 x DT 1 0100 Rx - 1 11\n"
                            "  3 1.0 DT 1 0100 Rx - 2 11\n  4 1.0 FD 1 0100 Rx - 16 11\n  5 1.0 DT 1 0100\n"
                            "  6 2.0 DT 1 0100 Rx - 1 11\n");
  EXPECT_EQ(bad.bad, 5u);
  ASSERT_EQ(bad.records.size(), 1u);
  EXPECT_EQ(bad.records[0].line, 7u);
}

// BLF files built by hand: little-endian fields, objects and containers.
struct TBlf {
  static void Put(std::string& s, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s += static_cast<char>(v >> (8 * i));
  }
  static std::string Header(uint32_t size = 144) {
    std::string h = "LOGG";
    Put(h, size, 4);
    h.resize(144, '\0');
    return h;
  }
  // An object with a header of version 1 (times in ns; with `flags` 1 in steps of 10 us).
  static std::string Object(uint32_t type, const std::string& payload, uint64_t ns = 0, int64_t size = -1,
                            uint32_t flags = 2) {
    std::string o = "LOBJ";
    Put(o, 32, 2);
    Put(o, 1, 2);
    Put(o, size >= 0 ? static_cast<uint64_t>(size) : 32 + payload.size(), 4);
    Put(o, type, 4);
    Put(o, flags, 4);
    Put(o, 0, 4);
    Put(o, ns, 8);
    return o + payload + std::string(payload.size() % 4, '\0');
  }
  static std::string CanMessage(uint32_t id, const std::string& data, uint8_t flags = 0) {
    std::string p;
    Put(p, 1, 2);
    p += static_cast<char>(flags);
    p += static_cast<char>(data.size());
    Put(p, id, 4);
    return p + data + std::string(8 - data.size(), '\0');
  }
  static std::string Container(const std::string& objects, uint16_t method = 2, int64_t declared = -1,
                               int64_t size = -1) {
    std::string data = objects;
    if (method == 2) {
      uLongf n = compressBound(static_cast<uLong>(objects.size()));
      data.resize(n);
      compress2(reinterpret_cast<Bytef*>(data.data()), &n, reinterpret_cast<const Bytef*>(objects.data()),
                static_cast<uLong>(objects.size()), 6);
      data.resize(n);
    }
    std::string o = "LOBJ";
    Put(o, 16, 2);
    Put(o, 1, 2);
    const uint64_t total = 32 + data.size();
    Put(o, size >= 0 ? static_cast<uint64_t>(size) : total, 4);
    Put(o, 10, 4);
    Put(o, method, 2);
    Put(o, 0, 6);
    Put(o, declared >= 0 ? static_cast<uint64_t>(declared) : objects.size(), 4);
    Put(o, 0, 4);
    return o + data + std::string(total % 4, '\0');
  }
};

// Malformed BLF files end reading with a fault that says what is wrong: no crash, no hang, nothing
// allocated that a header merely claims. Objects whose fields are not a frame are bad objects.
TEST(LogFiles, MalformedBlfFilesEndWithAClearFault) {
  const std::string one = TBlf::Object(1, TBlf::CanMessage(0x123, "\x11\x22"), 1000);
  const std::string good = TBlf::Header() + TBlf::Container(one + one);
  std::string corrupt = TBlf::Container(one + one);
  for (size_t i = 40; i < corrupt.size() - 4; ++i) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
  struct TCase {
    const char* name;
    std::string bytes;
    size_t frames;
    const char* fault;  // a part of ReadError(); "" for none
    uint64_t bad = 0;
    const char* problem = "";  // a part of the first problem's text
  };
  const std::string message = TBlf::CanMessage(0x123, "\x11\x22");
  const TCase cases[] = {
      {"good", good, 2, ""},
      {"stored", TBlf::Header() + TBlf::Container(one, 0), 1, ""},
      {"object across containers", TBlf::Header() + TBlf::Container(one + one.substr(0, 20)) +
                                       TBlf::Container(one.substr(20)), 2, ""},
      {"truncated header", good.substr(0, 50), 0, "ends inside its header"},
      {"header size lies", TBlf::Header(0xFFFFFFF0) + TBlf::Container(one), 0, "a file header of 4294967280 bytes"},
      {"header size too small", TBlf::Header(8) + TBlf::Container(one), 0, "a file header of 8 bytes"},
      {"container cut off", good.substr(0, good.size() - 10), 0, "the file ends inside a container"},
      {"container size lies (more)", TBlf::Header() + TBlf::Container(one, 2, -1, 10000), 0,
       "the file ends inside a container"},
      {"container size beyond the bound", TBlf::Header() + TBlf::Container(one, 2, -1, 0xFFFFFFF0), 0,
       "(at most 16777216 are read)"},
      {"inflated size beyond the bound", TBlf::Header() + TBlf::Container(one, 2, 0xFFFFFFF0), 0,
       "(at most 16777216 are read)"},
      {"inflated size lies (less)", TBlf::Header() + TBlf::Container(one + one, 2, 10), 0, "does not inflate"},
      {"bad zlib data", TBlf::Header() + corrupt, 0, "does not inflate"},
      {"container of size 0", TBlf::Header() + TBlf::Container(one, 2, -1, 0), 0, "an object of 0 bytes"},
      {"object of size 0", TBlf::Header() + TBlf::Container(one + TBlf::Object(1, "", 0, 0)), 1,
       "an object of 0 bytes"},
      {"no object", TBlf::Header() + "LOBX" + std::string(100, '\0'), 0, "no object (\"LOBJ\") at byte 144"},
      {"garbage in a container", TBlf::Header() + TBlf::Container(one + std::string(40, 'x')), 1, "no object"},
      {"unknown compression", TBlf::Header() + TBlf::Container(one, 7), 0, "compression method 7"},
      {"object cut off at the end", TBlf::Header() + TBlf::Container(one + one.substr(0, 20)), 1,
       "ends inside an object"},
      {"too short for its fields", TBlf::Header() + TBlf::Container(TBlf::Object(1, "\x01\x00", 0) + one), 1, "", 1},
      {"classic length 8 with dlc 9, identifier out of range",
       TBlf::Header() + TBlf::Container(TBlf::Object(1, TBlf::CanMessage(0x900, "")) + one), 1, "", 1},
      // Times in steps of 10 us whose count would wrap (as uint64_t, or past the largest time) to
      // before the start: bad objects, not frames at a wrong time.
      {"10 us steps that wrap around 2^64",
       TBlf::Header() + TBlf::Container(TBlf::Object(1, message, 0xFFFFFFFFFFFFFFF0u, -1, 1) + one), 1, "", 1,
       "an object of type 1: its time stamp (18446744073709551600 steps of 10 us after the start) lies beyond"},
      {"10 us steps beyond the largest time",
       TBlf::Header() + TBlf::Container(TBlf::Object(1, message, 1000000000000000000u, -1, 1) + one), 1, "", 1,
       "lies beyond the range of times"},
      {"10 us steps that fit", TBlf::Header() + TBlf::Container(TBlf::Object(1, message, 1000, -1, 1) + one), 2, ""},
  };
  for (const TCase& c : cases) {
    for (const size_t piece : {size_t(5), SIZE_MAX}) {
      TLogReader reader(std::make_unique<TTextLogSource>(c.bytes, piece));
      EXPECT_EQ(reader.Format(), TLogFormat::lfBlf) << c.name;
      const TRead r = ReadAll(reader);
      EXPECT_EQ(r.records.size(), c.frames) << c.name;
      EXPECT_EQ(r.bad, c.bad) << c.name;
      if (*c.fault) EXPECT_NE(reader.ReadError().find(c.fault), std::string::npos) << c.name << ": " << reader.ReadError();
      else EXPECT_EQ(reader.ReadError(), "") << c.name;
      if (*c.problem) {
        ASSERT_FALSE(r.problems.empty()) << c.name;
        EXPECT_EQ(r.problems[0].line, 1u) << c.name;  // the object's number
        EXPECT_NE(r.problems[0].what.find(c.problem), std::string::npos) << c.name << ": " << r.problems[0].what;
      }
      for (const TLogRecord& rec : r.records) EXPECT_GE(rec.time_us, 0) << c.name;
      EXPECT_LT(reader.ReadError().size(), 200u);
    }
  }
  // Random bytes behind a header: each ends, with or without a fault.
  std::mt19937 random(11);
  for (int i = 0; i < 200; ++i) {
    std::string bytes = good;
    for (int k = 0; k < 1 + i % 8; ++k) bytes[144 + random() % (bytes.size() - 144)] = static_cast<char>(random());
    TLogReader reader(bytes);
    ReadAll(reader);
  }
}

// Frames as candump prints them by default (its long form).
TEST(LogFiles, FramesAsCandumpPrintsThem) {
  const std::pair<const char*, const char*> cases[] = {
      {"123#DEADBEEF00112233", "123   [8]  DE AD BE EF 00 11 22 33"},
      {"12345678#1122", "12345678   [2]  11 22"},
      {"123#R4", "123   [4]  remote request"},
      {"123#R", "123   [0]  remote request"},
      {"7FF#", "7FF   [0] "},
      {"7E0##1000102030405060708090A0B", "7E0  [12]  00 01 02 03 04 05 06 07 08 09 0A 0B"},
      {"1F000001##3AA", "1F000001  [01]  AA"},
  };
  for (const auto& [text, columns] : cases) {
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText(text, &f, &error)) << text;
    EXPECT_EQ(CandumpColumns(f), columns) << text;
  }
  TFrame f;
  std::string error;
  ASSERT_TRUE(ParseFrameText("001##0" + std::string(128, 'A'), &f, &error));
  EXPECT_EQ(CandumpColumns(f).substr(0, 15), "001  [64]  AA A");
}

}  // namespace
}  // namespace kelo::drox
