// Log files between our reader and writer and python-can's, a reader and writer that nobody here
// wrote: what we write in each form python-can reads frame for frame, and what python-can writes we
// read frame for frame (classic, extended, remote, error and CAN FD frames where the form has them).
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "CliRun.h"
#include "Drox.FrameText.h"
#include "Drox.LogFiles.h"
#include "TempDir.h"

using kelo::cli::testing::Kalvo;
using kelo::cli::testing::ReadFile;
using kelo::cli::testing::RunProgram;
using kelo::cli::testing::TRun;
using kelo::cli::testing::WriteFile;

namespace kelo::drox {
namespace {

const std::string kPythonLogs = std::string(KELO_SOURCE_DIR) + "/tests/cli/python_can_logs.py";

struct TEntry {
  int64_t time_us = 0;
  TFrame frame;
  bool error_frame = false;
};

// Every kind of frame, 1.5 ms apart (a time of the wall clock).
std::vector<TEntry> Frames() {
  std::vector<TEntry> out;
  int64_t t = 1765620000123456;
  for (const char* text : {"123#DEADBEEF", "1ABCDEF0#0102030405060708", "7FF#", "123#R", "12345678#R4", "error",
                           "456##0AABBCC", "1F000001##100112233445566778899AABB", "7E0##3CC",
                           "001##1" "000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F"
                           "202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F",
                           "000#00"}) {
    TEntry e;
    e.time_us = t += 1500;
    if (std::string(text) == "error") {
      e.error_frame = true;
    } else {
      std::string error;
      EXPECT_TRUE(ParseFrameText(text, &e.frame, &error)) << text << ": " << error;
    }
    out.push_back(e);
  }
  return out;
}

bool IsClassicData(const TEntry& e) { return !e.error_frame && !(e.frame.type & (mtFd | mtRtr)); }

// One line as the helper's "frames" prints it, the time relative to `first`.
std::string Line(const TEntry& e, int64_t first) {
  char head[64];
  std::snprintf(head, sizeof head, "%lld ", static_cast<long long>(e.time_us - first));
  if (e.error_frame) return head + std::string("error");
  const TFrame& f = e.frame;
  char buf[96];
  std::snprintf(buf, sizeof buf, "%X %d %d %d %d %d %d ", f.id, (f.type & mtExtended) ? 1 : 0, (f.type & mtRtr) ? 1 : 0,
                (f.type & mtFd) ? 1 : 0, (f.type & mtBrs) ? 1 : 0, (f.type & mtEsi) ? 1 : 0, f.len);
  std::string data;
  for (int i = 0; i < f.len && !(f.type & mtRtr); ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", f.data[i]);
    data += b;
  }
  return head + std::string(buf) + (data.empty() ? "-" : data);
}

// The lines of `frames` that `keep` keeps, times relative to the first kept one.
std::vector<std::string> Lines(const std::vector<TEntry>& frames, bool (*keep)(const TEntry&)) {
  std::vector<std::string> out;
  int64_t first = -1;
  for (const TEntry& e : frames) {
    if (keep && !keep(e)) continue;
    if (first < 0) first = e.time_us;
    out.push_back(Line(e, first));
  }
  return out;
}

// The helper's "frames" output without the channel column.
std::vector<std::string> PythonLines(const std::string& out) {
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const size_t a = line.find(' '), b = line.find(' ', a + 1);
    lines.push_back(line.substr(0, a) + line.substr(b));
  }
  return lines;
}

// Times may differ by a µs (python-can keeps seconds of the epoch as a double): each line's
// time is compared within 2 µs, the rest exactly.
void ExpectSameFrames(const std::vector<std::string>& got, const std::vector<std::string>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    const size_t g = got[i].find(' '), w = want[i].find(' ');
    EXPECT_EQ(got[i].substr(g), want[i].substr(w)) << what << " frame " << i;
    EXPECT_NEAR(std::stoll(got[i].substr(0, g)), std::stoll(want[i].substr(0, w)), 2) << what << " frame " << i;
  }
}

std::vector<TEntry> ReadOurs(const std::string& path, TLogFormat* format = nullptr) {
  std::string error;
  auto source = TFileLogSource::Open(path, &error);
  EXPECT_TRUE(source) << error;
  TLogReader reader(std::move(source), {}, path);
  EXPECT_EQ(reader.Refusal(), "") << path;
  if (format) *format = reader.Format();
  std::vector<TEntry> out;
  TLogRecord r;
  while (reader.Next(&r)) out.push_back({r.time_us, r.frame, r.error_frame});
  EXPECT_EQ(reader.BadLines(), 0u) << path << ": " << (reader.FirstProblems().empty() ? "" : reader.FirstProblems()[0].what);
  EXPECT_EQ(reader.ReadError(), "") << path;
  return out;
}

struct TForm {
  TLogFormat format;
  const char* ext;
  // The frames python-can reads from our file and writes to its own: python-can's TRC reader and
  // writer take classic data frames only.
  bool (*python_keeps)(const TEntry&);
};
const TForm kForms[] = {{TLogFormat::lfBlf, ".blf", nullptr}, {TLogFormat::lfTrc, ".trc", IsClassicData}};

TEST(LogPeers, WhatWeWritePythonCanReadsFrameForFrame) {
  kelo::testing::TTempDir dir;
  const auto frames = Frames();
  for (const TForm& form : kForms) {
    const std::string path = dir / (std::string("ours") + form.ext);
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(out);
    {
      TLogWriter w(form.format, out, "1");
      for (const TEntry& e : frames) w.Write(e.time_us, e.frame, e.error_frame);
    }
    std::fclose(out);
    const TRun py = RunProgram("/usr/bin/python3", {kPythonLogs, "frames", path});
    ASSERT_EQ(py.code, 0) << py.err;
    ExpectSameFrames(PythonLines(py.out), Lines(frames, form.python_keeps), form.ext);
    // And we read back every frame, of every kind.
    ExpectSameFrames(Lines(ReadOurs(path), nullptr), Lines(frames, nullptr), std::string("ours ") + form.ext);
  }
}

TEST(LogPeers, WhatPythonCanWritesWeReadFrameForFrame) {
  kelo::testing::TTempDir dir;
  const auto frames = Frames();
  // As the helper reads them: "T_US CHANNEL ..." with T_US since the epoch.
  std::string input;
  for (const TEntry& e : frames) {
    std::string l = Line(e, 0);
    const size_t sp = l.find(' ');
    input += l.substr(0, sp) + " 0" + l.substr(sp) + "\n";
  }
  WriteFile(dir / "frames.txt", input);
  for (const TForm& form : kForms) {
    const std::string path = dir / (std::string("python") + form.ext);
    const TRun py = RunProgram("/usr/bin/python3", {kPythonLogs, "write-frames", dir / "frames.txt", path});
    ASSERT_EQ(py.code, 0) << py.err;
    TLogFormat format = TLogFormat::lfCandump;
    ExpectSameFrames(Lines(ReadOurs(path, &format), nullptr), Lines(frames, form.python_keeps), form.ext);
    EXPECT_EQ(format, form.format);
    // kalvo reads it as a log of that form: one frame a line of --json.
    const TRun k = Kalvo({"monitor", "--input", path, "--json"});
    EXPECT_EQ(k.code, 0) << k.err;
    EXPECT_EQ(k.err.find("did not read"), std::string::npos) << k.err;
  }
}

}  // namespace
}  // namespace kelo::drox
