// drox dump as users of candump run it: several nets in one dump (each line naming its net, each
// net a channel of its own in a log), "any", error frames as frames of their own (-e in words,
// candump's error mask), and logs with error frames that python-can reads back, and python-can's
// that we read back; drox status with the bus statistics, as text and as JSON.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CliRun.h"
#include "Drox.FrameText.h"
#include "Drox.LogFiles.h"
#include "DroxChild.h"
#include "DroxTestDaemon.h"
#include "DroxToolRun.h"
#include "TempDir.h"

using namespace kelo::drox;
using namespace kelo::drox::testing;
using kelo::cli::testing::Kalvo;
using kelo::cli::testing::ReadFile;
using kelo::cli::testing::RunProgram;
using kelo::cli::testing::TRun;
using kelo::cli::testing::WriteFile;
using namespace std::chrono_literals;

namespace {

const std::string kPythonLogs = std::string(KELO_SOURCE_DIR) + "/tests/cli/python_can_logs.py";

// A private droxd with the nets "Bench" (hardware 1) and "Other" (hardware 2), 500 kbit/s, and a
// sender on each.
class DroxDump : public TDroxToolTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FDroxd.Ok());
    for (const auto& [name, hw] : {std::pair<std::string, THandle>{"Bench", 1}, {"Other", 2}}) {
      AddNet(name, hw);
      if (HasFatalFailure()) return;
      THandle n = 0;
      THandle c = 0;
      ASSERT_EQ(FDroxd.S().RegisterClient("sender " + name, &c), drOk);
      ASSERT_EQ(FDroxd.S().Connect(c, name, &n), drOk);
      FSenders.push_back({c, n});
    }
  }
  // Sends on net i (0 Bench, 1 Other).
  void Send(size_t i, const char* text) {
    TFrame f;
    std::string error;
    ASSERT_TRUE(ParseFrameText(text, &f, &error)) << error;
    FDroxd.S().Write(FSenders[i].first, FSenders[i].second, f, 100);
  }
  // Runs drox with `args` while Bench gets 111#01 and Other 222#02 every 20 ms, until it ends; its
  // exit code and outputs.
  TRun DumpWhileSending(const std::vector<std::string>& args, bool other = true) {
    TChild child(kDroxTool, Args(args));
    TRun r;
    r.code = -2;
    for (const auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
      if (child.Ended(&r.code)) break;
      Send(0, "111#01");
      if (other) Send(1, "222#02");
      std::this_thread::sleep_for(20ms);
    }
    if (r.code == -2) r.code = child.Wait(0);
    r.out = child.Out();
    r.err = child.Err();
    return r;
  }
  void Corrupt(THandle hw, uint32_t percent) {
    TFaults f;
    f.corrupt_percent = percent;
    f.seed = 11;
    ASSERT_EQ(FDroxd.S().SetFaults(hw, f), drOk);
  }

  std::vector<std::pair<THandle, THandle>> FSenders;  // client, net
};

// candump can0 can1 / candump any: every line names its net, the names aligned to the right.
TEST_F(DroxDump, SeveralNetsAndAnyNameEachFramesNet) {
  for (const std::vector<std::string>& nets : {std::vector<std::string>{"Bench", "Other"}, {"any"}}) {
    std::vector<std::string> args = {"dump"};
    args.insert(args.end(), nets.begin(), nets.end());
    args.insert(args.end(), {"-n", "10"});
    const TRun r = DumpWhileSending(args);
    ASSERT_EQ(r.code, 0) << r.err;
    const auto lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 10u) << r.out;
    size_t bench = 0, other = 0;
    for (const std::string& l : lines) {
      if (l == "  Bench  111   [1]  01") ++bench;
      else if (l == "  Other  222   [1]  02") ++other;
      else ADD_FAILURE() << "line " << l;
    }
    EXPECT_GE(bench, 4u) << r.out;
    EXPECT_GE(other, 4u) << r.out;
  }
  // One net twice, and a net that is not there: refused, nothing dumped.
  const TRun twice = Drox({"dump", "Bench", "any", "-n", "1"});
  EXPECT_EQ(twice.code, 2);
  EXPECT_NE(twice.err.find("named twice"), std::string::npos) << twice.err;
  const TRun none = Drox({"dump", "Bench", "Nowhere", "-n", "1"});
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.err.find("no net \"Nowhere\""), std::string::npos) << none.err;
}

// Error frames: without -e and without a mask none come (droxd sends a client none unless it asks);
// with -e each comes as candump -e shows it, the line and then its classes in words; with a mask
// only the classes of the mask, without the words.
TEST_F(DroxDump, ErrorFramesAsCandumpShowsThem) {
  Corrupt(1, 30);
  const TRun plain = DumpWhileSending({"dump", "Bench", "-n", "15"}, false);
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_EQ(Count(plain.out, "ERRORFRAME"), 0u) << plain.out;
  EXPECT_EQ(Lines(plain.out).size(), 15u) << plain.out;

  const TRun words = DumpWhileSending({"dump", "Bench", "-e", "-n", "40"}, false);
  ASSERT_EQ(words.code, 0) << words.err;
  const size_t errors = Count(words.out, "ERRORFRAME");
  EXPECT_GT(errors, 0u) << words.out;
  EXPECT_EQ(errors + Count(words.out, "Bench  111"), 40u) << words.out;
  // Each error frame a disturbance the receiver saw, with its counters.
  EXPECT_EQ(Count(words.out, "\tbus-error"), errors) << words.out;
  EXPECT_EQ(Count(words.out, "\tprotocol-violation{{") + Count(words.out, "\tno-acknowledgement-on-tx"), errors)
      << words.out;
  EXPECT_EQ(Count(words.out, "\terror-counter-tx-rx{{"), errors) << words.out;
  for (const std::string& l : Lines(words.out))
    if (l.find("ERRORFRAME") != std::string::npos) {
      EXPECT_EQ(l.rfind("  Bench  2", 0), 0u) << l;
    }

  // candump's error mask: bus errors only (0x80), no words without -e.
  const TRun masked = DumpWhileSending({"dump", "Bench,#00000080", "-n", "40"}, false);
  ASSERT_EQ(masked.code, 0) << masked.err;
  EXPECT_GT(Count(masked.out, "ERRORFRAME"), 0u) << masked.out;
  EXPECT_EQ(Count(masked.out, "\t"), 0u) << masked.out;
  // A mask that no error frame matches: the identifier filters still take the frames, no error frame.
  const TRun other_class = DumpWhileSending({"dump", "Bench,111:7FF,#00000001", "-n", "15"}, false);
  ASSERT_EQ(other_class.code, 0) << other_class.err;
  EXPECT_EQ(Count(other_class.out, "ERRORFRAME"), 0u) << other_class.out;
}

// A frame as compared between our reader and python-can's: its time since the first frame compared,
// "error" or its identifier.
struct TSeen {
  int64_t t_us = 0;
  std::string what;
  std::string channel;
};

std::vector<TSeen> OurFrames(const std::string& path) {
  std::string error;
  auto source = TFileLogSource::Open(path, &error);
  EXPECT_TRUE(source) << error;
  if (!source) return {};
  TLogReader reader(std::move(source), {}, path);
  EXPECT_EQ(reader.Refusal(), "") << path;
  std::vector<TSeen> out;
  TLogRecord r;
  int64_t first = -1;
  while (reader.Next(&r)) {
    if (first < 0) first = r.time_us;
    char id[16];
    std::snprintf(id, sizeof id, "%X", r.frame.id);
    out.push_back({r.time_us - first, r.error_frame ? "error" : id, std::string(r.channel)});
  }
  EXPECT_EQ(reader.BadLines(), 0u) << path;
  return out;
}

std::vector<TSeen> PythonFrames(const std::string& path) {
  const TRun py = RunProgram("/usr/bin/python3", {kPythonLogs, "frames", path});
  EXPECT_EQ(py.code, 0) << py.err;
  std::vector<TSeen> out;
  for (const std::string& l : Lines(py.out)) {
    std::istringstream in(l);
    TSeen s;
    in >> s.t_us >> s.channel >> s.what;
    out.push_back(s);
  }
  return out;
}

// Times within 2 µs (python-can keeps seconds since the epoch as a double), the rest exactly.
void ExpectSame(const std::vector<TSeen>& got, const std::vector<TSeen>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].what, want[i].what) << what << " frame " << i;
    EXPECT_NEAR(got[i].t_us, want[i].t_us, 2) << what << " frame " << i;
  }
}

struct TForm {
  const char* ext;
  bool python_reads_errors;   // python-can's TRC reader takes data frames only
  bool python_error_channel;  // its candump reader gives an error frame no channel
};
const TForm kForms[] = {{".log", true, false}, {".asc", true, true}, {".blf", true, true}, {".trc", false, false}};

// drox dump -e of two nets into each log form: python-can reads every frame back, error frames as
// error frames at their times, and each net as a channel of its own.
TEST_F(DroxDump, ErrorFramesOfSeveralNetsInEveryLogFormPythonCanReadsBack) {
  Corrupt(1, 30);
  for (const TForm& form : kForms) {
    const std::string path = FDir / (std::string("dump") + form.ext);
    const TRun r = DumpWhileSending({"dump", "Bench", "Other", "-e", "-n", "40", "--output", path});
    ASSERT_EQ(r.code, 0) << form.ext << ": " << r.err;
    const auto ours = OurFrames(path);
    ASSERT_EQ(ours.size(), 40u) << form.ext;
    size_t errors = 0;
    std::map<std::string, std::set<std::string>> channels_of;  // "111", "222", "error" -> channels
    for (const TSeen& s : ours) {
      errors += s.what == "error";
      channels_of[s.what].insert(s.channel);
    }
    EXPECT_GT(errors, 0u) << form.ext;
    // Our reader names the channels as they stand in the log; each net has its own.
    ASSERT_EQ(channels_of["111"].size(), 1u) << form.ext;
    ASSERT_EQ(channels_of["222"].size(), 1u) << form.ext;
    EXPECT_NE(*channels_of["111"].begin(), *channels_of["222"].begin()) << form.ext;
    EXPECT_EQ(channels_of["error"], channels_of["111"]) << form.ext << ": the errors are Bench's";
    if (std::string(form.ext) == ".log") {
      EXPECT_EQ(*channels_of["111"].begin(), "Bench");
    }

    auto python = PythonFrames(path);
    std::vector<TSeen> want = ours;
    if (!form.python_reads_errors) {
      std::vector<TSeen> kept;
      for (const TSeen& s : ours)
        if (s.what != "error") kept.push_back(s);
      for (TSeen& s : kept) s.t_us -= kept.front().t_us;
      want = kept;
    }
    ExpectSame(python, want, form.ext);
    std::map<std::string, std::set<std::string>> python_channels;
    for (const TSeen& s : python) python_channels[s.what].insert(s.channel);
    EXPECT_EQ(python_channels["111"].size(), 1u) << form.ext;
    EXPECT_EQ(python_channels["222"].size(), 1u) << form.ext;
    EXPECT_NE(python_channels["111"], python_channels["222"]) << form.ext;
    if (form.python_error_channel) {
      EXPECT_EQ(python_channels["error"], python_channels["111"]) << form.ext;
    }
  }
}

// python-can's error frames in each form that it writes them in: our reader reads them as error
// frames at their times, and kalvo check counts them.
TEST_F(DroxDump, PythonCansErrorFramesWeReadAndCount) {
  // "T_US CHANNEL ..." as the helper's write-frames takes them; two error frames among three frames.
  const int64_t t0 = 1765620000000000;
  const std::string input = std::to_string(t0) + " 0 123 0 0 0 0 0 2 0102\n" + std::to_string(t0 + 1500) +
                            " 0 error\n" + std::to_string(t0 + 2750) + " 1 456 0 0 0 0 0 1 AA\n" +
                            std::to_string(t0 + 4000) + " 0 error\n" + std::to_string(t0 + 9000) +
                            " 0 123 0 0 0 0 0 2 0304\n";
  WriteFile(FDir / "frames.txt", input);
  const std::vector<TSeen> want = {{0, "123", ""}, {1500, "error", ""}, {2750, "456", ""}, {4000, "error", ""}, {9000, "123", ""}};
  for (const TForm& form : kForms) {
    if (!form.python_reads_errors) continue;  // python-can writes no error frame into TRC
    const std::string path = FDir / (std::string("python") + form.ext);
    const TRun py = RunProgram("/usr/bin/python3", {kPythonLogs, "write-frames", FDir / "frames.txt", path});
    ASSERT_EQ(py.code, 0) << py.err;
    ExpectSame(OurFrames(path), want, form.ext);
    const TRun k = Kalvo({"check", "--input", path});
    EXPECT_NE(k.out.find("error frames 2,"), std::string::npos) << form.ext << ": " << k.out << k.err;
  }
}

// drox status shows each bus's statistics; --json is one document that parses, with the figures of
// the traffic so far.
TEST_F(DroxDump, StatusShowsTheBusStatistics) {
  THandle watch = Join(FDroxd.S(), "watch", "Bench");
  Corrupt(1, 30);
  for (int i = 0; i < 20; ++i) {
    Send(0, "111#01");
    std::this_thread::sleep_for(5ms);
  }
  std::this_thread::sleep_for(200ms);
  TBusStatistics live;
  ASSERT_EQ(FDroxd.S().BusStatistics(poNet, FSenders[0].second, &live), drOk);
  EXPECT_EQ(live.nominal_bitrate, 500000u);
  EXPECT_GT(live.frames, 0u);
  EXPECT_GT(live.ErrorFrames(), 0u);
  EXPECT_EQ(FDroxd.S().BusStatistics(poNet, 99, &live), uint32_t{drIllNet});

  const TRun text = Drox({"status"});
  ASSERT_EQ(text.code, 0) << text.err;
  EXPECT_NE(text.out.find("bus: load "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("error frames "), std::string::npos) << text.out;

  const TRun r = Drox({"status", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(kelo::cli::testing::DuplicateKey(r.out), "");
  rapidjson::Document d;
  d.Parse(r.out.c_str(), r.out.size());
  ASSERT_FALSE(d.HasParseError()) << r.out;
  ASSERT_TRUE(d["hardware"].IsArray()) << r.out;
  const rapidjson::Value& st = d["hardware"][0]["statistics"];
  ASSERT_TRUE(st.IsObject()) << r.out;
  EXPECT_EQ(st["nominal_bitrate"].GetUint(), 500000u);
  EXPECT_GE(st["frames"].GetUint64(), live.frames);
  EXPECT_TRUE(st["load_percent"].IsNumber());
  EXPECT_TRUE(st["frames_per_second"].IsNumber());
  EXPECT_GT(st["error_frames"]["total"].GetUint64(), 0u);
  uint64_t kinds = 0;
  for (const char* k : {"bit", "stuff", "form", "crc", "ack", "other"}) {
    ASSERT_TRUE(st["error_frames"][k].IsUint64()) << k;
    kinds += st["error_frames"][k].GetUint64();
  }
  EXPECT_EQ(kinds, st["error_frames"]["total"].GetUint64());
  ASSERT_TRUE(st["nodes"].IsArray());
  bool seen = false;
  for (const auto& n : st["nodes"].GetArray()) {
    if (std::string(n["name"].GetString()) != "watch") continue;
    seen = true;
    EXPECT_EQ(n["client"].GetUint(), watch);
    EXPECT_EQ(std::string(n["state"].GetString()), "error active");
    EXPECT_TRUE(n["receive_errors"].IsUint());
    EXPECT_TRUE(n["transmit_errors"].IsUint());
  }
  EXPECT_TRUE(seen) << r.out;
  EXPECT_TRUE(d["hardware"][1]["statistics"].IsObject()) << r.out;
}

}  // namespace
