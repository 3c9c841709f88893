// Log files: what the reader takes from each form, what it refuses (with line numbers), and that
// what the writer writes reads back to the same frames.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Drox.FrameText.h"
#include "Drox.LogFiles.h"

namespace kelo::drox {
namespace {

struct TRead {
  std::vector<TLogRecord> records;
  uint64_t bad = 0;
  std::vector<TLogProblem> problems;
  TLogFormat format = TLogFormat::lfCandump;
};

TRead ReadAll(const std::string& text) {
  TRead out;
  TLogReader reader(text);
  TLogRecord r;
  while (reader.Next(&r)) out.records.push_back(r);
  out.bad = reader.BadLines();
  out.problems = reader.FirstProblems();
  out.format = reader.Format();
  return out;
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
  for (const TLogFormat format : {TLogFormat::lfCandump, TLogFormat::lfAsc}) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&buffer, &size);
    {
      TLogWriter w(format, out, format == TLogFormat::lfAsc ? "1" : "can0");
      int64_t t = 1765620000123456;
      for (const TFrame& f : frames) w.Write(t += 1500, f);
      w.Write(t + 10, TFrame{}, true);
    }
    std::fclose(out);
    const std::string text(buffer, size);
    std::free(buffer);
    const TRead r = ReadAll(text);
    EXPECT_EQ(r.format, format);
    EXPECT_EQ(r.bad, 0u) << text;
    ASSERT_EQ(r.records.size(), frames.size() + 1) << text;
    for (size_t i = 0; i < frames.size(); ++i) {
      EXPECT_EQ(FormatFrameText(r.records[i].frame), FormatFrameText(frames[i])) << LogFormatName(format);
      EXPECT_EQ(r.records[i].time_us - r.records[0].time_us, static_cast<int64_t>(i) * 1500);
    }
    EXPECT_TRUE(r.records.back().error_frame);
  }
}

}  // namespace
}  // namespace kelo::drox
