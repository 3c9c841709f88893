// kalvo monitor and check against measuring simulated modules on a private droxd, log files
// between drox, kalvo and python-can, and transmit to several modules in one run.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "CliBusFixture.h"
#include "CliRun.h"
#include "DroxTestDaemon.h"
#include "SimProcess.h"
#include "TempDir.h"

using namespace kelo::cli::testing;

namespace {

const std::string kDrox = std::string(KELO_BIN_DIR) + "/drox";
const std::string kPythonLogs = std::string(KELO_SOURCE_DIR) + "/tests/cli/python_can_logs.py";

class CliMonitor : public TCliBusTest {};

struct TTruth {
  uint32_t id = 0;
  std::string hex;
  std::map<std::string, std::pair<double, bool>> signals;  // value, not available
  double step = 0;                                         // largest factor of its signals
};

std::vector<TTruth> ReadTruth(const std::string& path) {
  std::vector<TTruth> out;
  std::istringstream in(ReadFile(path));
  for (std::string line; std::getline(in, line);) {
    rapidjson::Document d;
    if (d.Parse(line.c_str()).HasParseError() || !d.IsObject()) continue;
    TTruth t;
    t.id = d["id"].GetUint();
    t.hex = d["data"].GetString();
    for (const auto& s : d["signals"].GetArray())
      t.signals[s["name"].GetString()] = {s["value"].IsNumber() ? s["value"].GetDouble() : 0,
                                          s["not_available"].GetBool()};
    out.push_back(t);
  }
  return out;
}

// The lines of kalvo monitor --json: one object per line, a frame's, or (with `statistics`) the
// bus's statistics of about once a second.
std::vector<rapidjson::Document> NdjsonLines(const std::string& text, bool statistics) {
  std::vector<rapidjson::Document> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    EXPECT_FALSE(d.HasParseError()) << line;
    if (!d.HasParseError() && d.IsObject() && d.HasMember("statistics") == statistics) out.push_back(std::move(d));
  }
  return out;
}

// The decoded frames of kalvo monitor --json.
std::vector<rapidjson::Document> Ndjson(const std::string& text) { return NdjsonLines(text, false); }

// Each decoded signal equals what the module meant to send (within half a raw step), and "Not
// Available" where it sent that. Frames are matched in order from the first one of `truth` with
// the same identifier and bytes... the modules send constant temperatures here, so the last truth
// frame of each identifier stands for all.
void ExpectDecodedAsTruth(const std::vector<rapidjson::Document>& decoded, const std::vector<TTruth>& truth,
                          size_t min_frames) {
  std::map<uint32_t, const TTruth*> last;
  for (const auto& t : truth) last[t.id] = &t;
  size_t checked = 0;
  for (const auto& d : decoded) {
    ASSERT_TRUE(d.HasMember("name")) << "an unknown identifier: " << d["id"].GetUint();
    const auto it = last.find(d["id"].GetUint());
    ASSERT_NE(it, last.end()) << d["id"].GetUint();
    for (const auto& [name, value] : it->second->signals) {
      ASSERT_TRUE(d["signals"].HasMember(name.c_str())) << name;
      const auto& v = d["signals"][name.c_str()];
      if (value.second) {
        EXPECT_TRUE(v.IsString() && std::string(v.GetString()) == "Not Available") << name;
      } else {
        ASSERT_TRUE(v.IsNumber()) << name;
        EXPECT_NEAR(v.GetDouble(), value.first, 1e-6 + 0.5 * 0.0625) << name;
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, min_frames);
}

TEST_F(CliMonitor, DecodesWhatTheModuleSendsAsItsTruthLogSays) {
  const std::string truth = FDir / "truth.jsonl";
  Sim(1, {"--module", "1", "--temperature", "1:1A=21.5", "--temperature", "1:1B=80.3", "--temperature",
          "1:2A=-12.7", "--broken", "1:2B", "--truth", truth});
  const TRun r = Kalvo({"monitor", "--hardware", "1", "--duration", "2", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  ExpectDecodedAsTruth(Ndjson(r.out), ReadTruth(truth), 5);
  // Once a second the bus's statistics as droxd keeps them: the load at the net's bit rate, and
  // the nodes on the bus (the simulated module and the monitor itself).
  const auto stats = NdjsonLines(r.out, true);
  ASSERT_FALSE(stats.empty()) << r.out;
  const auto& st = stats.back()["statistics"];
  EXPECT_EQ(st["nominal_bitrate"].GetInt(), 500000) << r.out;
  EXPECT_GT(st["bus_load_pct"].GetDouble(), 0.0) << r.out;
  EXPECT_LT(st["bus_load_pct"].GetDouble(), 5.0) << r.out;
  EXPECT_GT(st["frames"].GetInt(), 0) << r.out;
  EXPECT_GE(st["nodes"].Size(), 2u) << r.out;

  // Plain lines name the signals with their units and the summary counts the messages.
  const TRun plain = Kalvo({"monitor", "--hardware", "1", "--duration", "1", "--plain"});
  ASSERT_EQ(plain.code, 0) << plain.err;
  EXPECT_NE(plain.out.find("Not Available"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("21.5 °C"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("period ms"), std::string::npos) << plain.out;
}

TEST_F(CliMonitor, CheckPassesForTheModuleAndFailsOnAChangedPeriod) {
  Sim(2, {"--module", "1"});
  const TRun ok = Kalvo({"check", "--hardware", "2", "--duration", "3", "--json"});
  const auto doc = JsonOf(ok);
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  EXPECT_TRUE(doc["passed"].GetBool());

  // The exported database with one message's cycle time doubled.
  const std::string dbc = FDir / "module.dbc";
  ASSERT_EQ(Kalvo({"export", "dbc", "--output", dbc}).code, 0);
  std::string text = ReadFile(dbc);
  const size_t at = text.find("BA_ \"GenMsgCycleTime\" BO_ ");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find(';', at);
  const size_t space = text.rfind(' ', end);
  const int cycle = std::stoi(text.substr(space + 1, end - space - 1));
  const size_t bo = at + std::string("BA_ \"GenMsgCycleTime\" BO_ ").size();
  const std::string id = text.substr(bo, text.find(' ', bo) - bo);
  text.replace(space + 1, end - space - 1, std::to_string(cycle * 2));
  WriteFile(dbc, text);
  std::string name;
  {
    const size_t m = text.find("BO_ " + id + " ");
    ASSERT_NE(m, std::string::npos);
    const size_t n = m + 4 + id.size() + 1;
    name = text.substr(n, text.find(':', n) - n);
  }

  const TRun bad = Kalvo({"check", "--hardware", "2", "--duration", "3", "--db", dbc});
  EXPECT_EQ(bad.code, 9) << bad.out << bad.err;
  EXPECT_NE(bad.out.find("FAILED period"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find(name), std::string::npos) << name << "\n" << bad.out;
  EXPECT_NE(bad.out.find("the database says " + std::to_string(cycle * 2) + ".0 ms"), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("period " + std::to_string(cycle) + "."), std::string::npos) << bad.out;
  EXPECT_NE(bad.out.find("FAILED: the bus does not match the database"), std::string::npos) << bad.out;

  // The same with the rule off (and the count, which twice the frames of the cycle time also fail).
  EXPECT_EQ(Kalvo({"check", "--hardware", "2", "--duration", "2", "--db", dbc, "--skip", "period", "--skip", "count"}).code,
            0);
}

TEST_F(CliMonitor, ABrokenSensorFailsTheCheckUnlessThatRuleIsOff) {
  Sim(3, {"--module", "1", "--broken", "1:1A"});
  const TRun bad = Kalvo({"check", "--hardware", "3", "--duration", "2", "--json"});
  const auto doc = JsonOf(bad);
  EXPECT_EQ(bad.code, 9) << bad.out;
  EXPECT_EQ(Str(doc, "reason"), "bus_mismatch");
  bool found = false;
  for (const auto& f : doc["findings"].GetArray()) {
    EXPECT_EQ(std::string(f["rule"].GetString()), "not-available") << f["text"].GetString();
    found = true;
  }
  EXPECT_TRUE(found) << bad.out;
  const TRun ok = Kalvo({"check", "--hardware", "3", "--duration", "2", "--skip", "not-available"});
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
}

// What drox dump writes, python-can reads as the frames the module sent; what python-can writes,
// kalvo monitor decodes to the values the module meant.
TEST_F(CliMonitor, LogFilesBetweenDroxKalvoAndPythonCan) {
  const std::string truth = FDir / "truth.jsonl";
  Sim(4, {"--module", "1", "--temperature", "1:3A=55.5", "--truth", truth});
  std::vector<TTruth> frames;
  for (const char* format : {"candump", "asc"}) {
    const std::string log = FDir / (std::string("dump.") + (format[0] == 'c' ? "log" : "asc"));
    const TRun dump = RunProgram(kDrox, {"--runtime-dir", FDroxd.Dir(), "dump", "Sim4 500k", "-n", "12", "--format",
                                         format, "--output", log});
    ASSERT_EQ(dump.code, 0) << dump.err;
    const TRun py = RunProgram("/usr/bin/python3", {kPythonLogs, "read", log});
    ASSERT_EQ(py.code, 0) << py.err;
    frames = ReadTruth(truth);
    // The frames python-can read are frames the module sent, in their order.
    std::istringstream in(py.out);
    std::vector<std::pair<uint32_t, std::string>> read;
    for (std::string id, ext, fd, brs, data; in >> id >> ext >> fd >> brs >> data;)
      read.emplace_back(std::stoul(id, nullptr, 16), data);
    ASSERT_EQ(read.size(), 12u) << format << "\n" << py.out << ReadFile(log);
    size_t start = 0;
    while (start < frames.size() && !(frames[start].id == read[0].first && frames[start].hex == read[0].second)) ++start;
    ASSERT_LT(start, frames.size()) << format;
    for (size_t i = 0; i < read.size(); ++i) {
      // The next frame of the truth with these bytes (the truth may hold frames in between that
      // the dump did not see yet, never others).
      while (start < frames.size() && !(frames[start].id == read[i].first && frames[start].hex == read[i].second))
        ++start;
      EXPECT_LT(start, frames.size()) << format << " frame " << i;
    }
  }

  // The truth so far (the module goes on sending), written by python-can.
  const std::string snapshot = FDir / "truth-snapshot.jsonl";
  std::string lines = ReadFile(truth);
  lines.erase(lines.rfind('\n') + 1);  // whole lines only
  WriteFile(snapshot, lines);
  const std::string written = FDir / "python";
  const TRun py = RunProgram("/usr/bin/python3", {kPythonLogs, "write", snapshot, written});
  ASSERT_EQ(py.code, 0) << py.err;
  for (const char* ext : {".log", ".asc"}) {
    const TRun r = Kalvo({"monitor", "--input", written + ext, "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("did not read"), std::string::npos) << r.err;
    const auto decoded = Ndjson(r.out);
    EXPECT_EQ(decoded.size(), ReadTruth(snapshot).size()) << ext;
    ExpectDecodedAsTruth(decoded, ReadTruth(snapshot), 5);
  }
}

TEST_F(CliMonitor, ALogWithBadLinesIsDecodedAndTheBadLinesNamed) {
  const std::string log = FDir / "bad.log";
  WriteFile(log, "(1.000000) can0 100#7401400140014001\nnot a frame\n(1.100000) can0 100#74014001400140\n"
                 "(1.200000) can0 7FF#00\n");
  const TRun r = Kalvo({"monitor", "--input", log, "--json"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(Ndjson(r.out).size(), 3u) << r.out;
  EXPECT_NE(r.err.find("1 line(s) did not read"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2:"), std::string::npos) << r.err;
  const TRun missing = Kalvo({"monitor", "--input", FDir / "none.log"});
  EXPECT_EQ(missing.code, 3) << missing.err;
}

TEST_F(CliMonitor, TransmitToEveryModuleReportsEachOne) {
  Sim(5, {"--module", "1", "--module", "2", "--module", "3", "--fault", "refuse_transfers:2"}, 3);
  const TRun r = Kalvo({"transmit", "--all", "--hardware", "5", "--json", "--reset-time", "500"});
  const auto doc = JsonOf(r);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  ASSERT_TRUE(doc.HasMember("modules")) << r.out;
  const auto& modules = doc["modules"].GetArray();
  ASSERT_EQ(modules.Size(), 3u) << r.out;
  for (const auto& m : modules) {
    const int id = m["module"].GetInt();
    if (id == 2) {
      EXPECT_EQ(m["exit_code"].GetInt(), 1) << r.out;
      EXPECT_EQ(Str(m, "reason"), "transfer_refused") << r.out;
    } else {
      EXPECT_EQ(m["exit_code"].GetInt(), 0) << r.out;
      EXPECT_TRUE(m["verified"].GetBool()) << r.out;
    }
  }
  const TRun table = Kalvo({"transmit", "--module", "3", "--module", "1", "--hardware", "5", "--reset-time", "500"});
  EXPECT_EQ(table.code, 0) << table.out << table.err;
  EXPECT_NE(table.out.find("Module  Result"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("verified"), std::string::npos) << table.out;
}

}  // namespace

namespace {

// A candump log of the CAN 2.0 default's three messages, each every 300 ms for `seconds`: 23 °C on
// every channel.
std::string DefaultLog(int seconds = 3) {
  std::string log;
  char line[96];
  for (int i = 0; i < seconds * 10 / 3 + 1; ++i)
    for (int id = 0x100; id <= 0x102; ++id) {
      std::snprintf(line, sizeof line, "(%d.%06d) can0 %03X#7001700170017001\n", 1700000000 + i * 300 / 1000,
                    i * 300 % 1000 * 1000 + (id - 0x100) * 100, id);
      log += line;
    }
  return log;
}

}  // namespace

// A database that did not read whole is no basis for a verdict: monitor and check refuse it with
// the line that did not read, whatever its form; a signal that a frame cannot carry is refused by
// the CANdb reader, one that lies past its own message's end is a finding. Nothing crashes.
TEST_F(CliMonitor, CraftedAndCutDatabasesAreRefusedNeverJudged) {
  const std::string log = FDir / "default.log";
  WriteFile(log, DefaultLog());
  ASSERT_EQ(Kalvo({"check", "--input", log}).code, 0);

  const std::string dbc = FDir / "default.dbc", sym = FDir / "default.sym", kalv = FDir / "default.kalv";
  ASSERT_EQ(Kalvo({"export", "dbc", "--output", dbc}).code, 0);
  ASSERT_EQ(Kalvo({"export", "sym", "--output", sym}).code, 0);
  ASSERT_EQ(Kalvo({"new", "--output", kalv}).code, 0);
  const std::string dbc_text = ReadFile(dbc), sym_text = ReadFile(sym), kalv_text = ReadFile(kalv);
  const auto cut = [&](const std::string& text, const std::string& after, size_t more) {
    const size_t at = text.find(after);
    EXPECT_NE(at, std::string::npos) << after;
    return text.substr(0, at + more);
  };
  std::string crafted = dbc_text;
  crafted.replace(crafted.find(" 0|16@1-"), 8, " 2147483647|64@1-");
  std::string past_end = dbc_text;
  past_end.replace(past_end.find(" 48|16@1-"), 9, " 60|16@1-");

  struct TCase {
    const char* what;
    std::string file, text;
    std::vector<int> codes;  // refused: 1 (invalid) or 3 (unreadable)
    std::string says;
  };
  const TCase cases[] = {
      {"a start bit no frame has", "crafted.dbc", crafted, {1}, "start bit 2147483647"},
      {"a CANdb file cut inside a signal", "cut.dbc", cut(dbc_text, "SG_ temp2B", 17), {1}, "incomplete"},
      {"a CANdb file cut after a signal's name", "cut2.dbc", cut(dbc_text, "SG_ temp3A", 10), {1}, "line 24"},
      {"a symbol file cut inside a variable", "cut.sym", cut(sym_text, "Var=", 12), {1, 3}, "line"},
      {"a configuration file cut in half", "cut.kalv", kalv_text.substr(0, kalv_text.size() / 2), {1, 3}, "cut.kalv"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = FDir / c.file;
    WriteFile(path, c.text);
    const bool project = c.file.ends_with(".kalv");
    const std::vector<std::string> db = project ? std::vector<std::string>{"--file", path}
                                                : std::vector<std::string>{"--db", path};
    for (const char* command : {"check", "monitor"}) {
      std::vector<std::string> args = {command, "--input", log, "--json"};
      args.insert(args.end(), db.begin(), db.end());
      const TRun r = Kalvo(args);
      EXPECT_TRUE(std::find(c.codes.begin(), c.codes.end(), r.code) != c.codes.end())
          << command << " exit " << r.code << "\n" << r.out << r.err;
      EXPECT_NE(r.err.find(c.says), std::string::npos) << command << ": " << r.err;
      EXPECT_EQ(r.out.find("PASSED"), std::string::npos);
      // One failure document, also from monitor --json before any frame.
      const auto doc = JsonOf(r);
      EXPECT_FALSE(doc.HasMember("ok") && doc["ok"].GetBool()) << r.out;
    }
    // And on a live bus, the same refusal before any listening.
    std::vector<std::string> live = {"check", "--hardware", "1", "--duration", "0.2"};
    live.insert(live.end(), db.begin(), db.end());
    const TRun l = Kalvo(live);
    EXPECT_TRUE(std::find(c.codes.begin(), c.codes.end(), l.code) != c.codes.end()) << l.out << l.err;
  }

  // A signal past its own message's end: decoded never, named by monitor, a finding of check.
  WriteFile(FDir / "past.dbc", past_end);
  const TRun mon = Kalvo({"monitor", "--input", log, "--db", FDir / "past.dbc", "--json"});
  EXPECT_EQ(mon.code, 0) << mon.err;
  EXPECT_NE(mon.err.find("signal 'tempCh12.temp2B' does not fit its frame of 8 bytes"), std::string::npos) << mon.err;
  for (const auto& d : Ndjson(mon.out)) {
    if (d["id"].GetUint() == 0x100) {
      EXPECT_FALSE(d["signals"].HasMember("temp2B"));
    }
  }
  const TRun chk = Kalvo({"check", "--input", log, "--db", FDir / "past.dbc", "--json"});
  EXPECT_EQ(chk.code, 9) << chk.out << chk.err;
  const auto verdict = JsonOf(chk);
  ASSERT_TRUE(verdict.HasMember("findings")) << chk.out;
  ASSERT_EQ(verdict["findings"].Size(), 1u) << chk.out;
  EXPECT_EQ(Str(verdict["findings"][0], "rule"), "layout");
  EXPECT_EQ(Str(verdict["findings"][0], "signal"), "temp2B");
  EXPECT_EQ(Kalvo({"check", "--input", log, "--db", FDir / "past.dbc", "--skip", "layout"}).code, 0);
}

// Remote frames are said as such, with the length they ask for; --duration takes fractions; a
// log whose times go backwards is noted and gives no negative period.
TEST_F(CliMonitor, RemoteFramesFractionsOfASecondAndTimesThatGoBackwards) {
  const std::string log = FDir / "remote.log";
  WriteFile(log, "(1700000000.000000) can0 100#R\n(1700000000.001000) can0 7FF#R3\n"
                 "(1700000000.002000) can0 100#7001700170017001\n");
  const TRun r = Kalvo({"monitor", "--input", log, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Ndjson(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_TRUE(lines[0]["remote"].GetBool());
  EXPECT_EQ(Str(lines[0], "name"), "tempCh12");
  EXPECT_EQ(lines[0]["len"].GetUint(), 0u);
  EXPECT_FALSE(lines[0].HasMember("data"));
  EXPECT_FALSE(lines[0].HasMember("signals"));
  EXPECT_TRUE(lines[1]["remote"].GetBool() && lines[1]["unknown"].GetBool());
  EXPECT_EQ(lines[1]["len"].GetUint(), 3u);
  EXPECT_FALSE(lines[1].HasMember("data"));
  EXPECT_TRUE(lines[2].HasMember("signals"));
  const TRun plain = Kalvo({"monitor", "--input", log, "--plain"});
  EXPECT_NE(plain.out.find("tempCh12 (0x100) remote frame [0]"), std::string::npos) << plain.out;

  // Times that go backwards: a warning, and the period of the rest.
  const std::string back = FDir / "back.log";
  WriteFile(back, DefaultLog(3) + DefaultLog(3));
  // (A log put together from two recordings holds twice the frames its window gives: not judged here.)
  const TRun b = Kalvo({"check", "--input", back, "--json", "--skip", "count"});
  const auto doc = JsonOf(b);
  EXPECT_EQ(b.code, 0) << b.out << b.err;
  EXPECT_NE(b.err.find("1 frame(s) carry a time earlier than the frame before them"), std::string::npos) << b.err;
  for (const auto& m : doc["can_messages"].GetArray()) EXPECT_NEAR(m["period_ms"].GetDouble(), 300.0, 1.0);

  Sim(1, {"--module", "1"});
  // Fractions of a second are durations; one too short to judge every rule of a 300 ms message
  // (three cycle times with their tolerance, and 20 ms) is refused with the least that judges.
  const TRun half = Kalvo({"check", "--hardware", "1", "--duration", "0.5", "--json", "--skip", "period"});
  EXPECT_EQ(half.code, 2) << half.err;
  EXPECT_NE(half.err.find("the least duration that judges is 1.010 s"), std::string::npos) << half.err;
  EXPECT_EQ(JsonOf(half)["exit_code"].GetInt(), half.code);
  const TRun least = Kalvo({"check", "--hardware", "1", "--duration", "1.01", "--json"});
  EXPECT_EQ(least.code, 0) << least.out << least.err;
  EXPECT_TRUE(JsonOf(least)["not_judged"].Empty()) << least.out;
  for (const char* bad : {"0.0001", ".5", "1.", "-1", "1e3", "0"}) {
    const TRun refused = Kalvo({"check", "--hardware", "1", "--duration", bad});
    EXPECT_EQ(refused.code, 2) << bad;
    EXPECT_NE(refused.err.find("--duration: '" + std::string(bad) + "'"), std::string::npos) << refused.err;
  }
}

// Every command's JSON document, in success and in failure, holds each key once (jq and Python keep
// only the last of a repeated key); monitor's stream too.
TEST_F(CliMonitor, EveryCommandsJsonHoldsEachKeyOnce) {
  Sim(1, {"--module", "1"});
  const std::string kalv = FDir / "p.kalv", dbc = FDir / "p.dbc", sym = FDir / "p.sym", log = FDir / "p.log";
  WriteFile(log, DefaultLog());
  const std::vector<std::vector<std::string>> runs = {
      {"version"},
      {"selfcheck"},
      {"new", "--output", kalv},
      {"set", kalv, "unit=F"},
      {"show", "--file", kalv},
      {"show", "--config-text"},
      {"validate", "--file", kalv},
      {"export", "dbc", "--output", dbc},
      {"export", "sym", "--output", sym},
      {"inspect", dbc},
      {"inspect", sym},
      {"detect", "--hardware", "1"},
      {"read", "--module", "1", "--block", "254", "--hardware", "1"},
      {"transmit", "--module", "1", "--hardware", "1"},
      {"check", "--hardware", "1", "--duration", "1"},
      {"check", "--input", log},
      {"check", "--input", log, "--file", kalv},
      // Failures.
      {"show", "--file", FDir / "none.kalv"},
      {"new"},
      {"set", kalv, "nothing=1"},
      {"export", "dbc"},
      {"inspect", FDir / "none.sym"},
      {"detect", "--hardware", "7", "--timeout", "300"},
      {"transmit", "--module", "9", "--hardware", "1"},
      {"read", "--module", "9", "--block", "254", "--hardware", "1"},
      {"check", "--db", FDir / "none.dbc", "--input", log},
      {"monitor", "--db", FDir / "none.dbc", "--input", log},
      {"monitor", "--input", FDir / "none.log"},
      {"monitor", "--duration", "x"},
      {"nothing"},
  };
  for (auto args : runs) {
    args.push_back("--json");
    std::string line;
    for (const auto& a : args) line += a + " ";
    SCOPED_TRACE(line);
    const TRun r = Kalvo(args);
    EXPECT_EQ(DuplicateKey(r.out), "") << r.out;
    if (args[0] != "inspect" || r.code != 0) JsonOf(r);
  }
  const TRun stream = Kalvo({"monitor", "--input", log, "--json"});
  ASSERT_EQ(stream.code, 0) << stream.err;
  std::istringstream in(stream.out);
  size_t lines = 0;
  for (std::string l; std::getline(in, l); ++lines) EXPECT_EQ(DuplicateKey(l), "") << l;
  EXPECT_GT(lines, 10u);
}

// The full-screen view as a user sees it in a terminal of 80 columns with no locale set: units
// such as "°C" come out as UTF-8 and the age column stays on the line.
TEST_F(CliMonitor, TheFullScreenViewShowsUnitsAndTheAgeColumnInEightyColumns) {
  const std::string log = FDir / "default.log";
  WriteFile(log, DefaultLog());
  winsize size{};
  size.ws_row = 30;
  size.ws_col = 80;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    for (const char* v : {"LANG", "LC_ALL", "LC_CTYPE", "LANGUAGE"}) ::unsetenv(v);
    ::setenv("TERM", "xterm", 1);
    ::execl(kKalvo.c_str(), kKalvo.c_str(), "monitor", "--input", log.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  std::string screen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  char buf[4096];
  while (screen.find("(end of log)") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 200) > 0) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
  }
  // Until the screen settles (nothing more for half a second), then q.
  for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 500) > 0;) {
    const ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    screen.append(buf, static_cast<size_t>(n));
  }
  [[maybe_unused]] const auto w = ::write(master, "q", 1);
  int status = 0;
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    pollfd p{master, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) {
      const ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) break;
      screen.append(buf, static_cast<size_t>(n));
    }
  }
  for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  if (::kill(pid, 0) == 0 && ::waitpid(pid, &status, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "monitor did not end on q";
  }
  ::close(master);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_NE(screen.find("(end of log)"), std::string::npos) << screen;
  EXPECT_NE(screen.find("\xC2\xB0" "C"), std::string::npos) << "no degree sign in:\n" << screen;
  EXPECT_NE(screen.find("age s"), std::string::npos) << screen;
}

// A dropout that the mean period hides fails the gate with the time it ended; the JUnit report
// holds one case per message and rule, as CI systems count them.
// The load of a log at the bit rate --bitrate gives it, in check's document and JUnit report, in
// monitor's statistics lines, and the rule load that --max-load asks for.
TEST_F(CliMonitor, TheBusLoadOfALogIsMeasuredAndJudgedWhenAsked) {
  const std::string log = FDir / "ten.log";
  WriteFile(log, DefaultLog(10));  // ten frames of 8 bytes a second: about 0.23 % of 500 kbit/s
  const std::string report = FDir / "load.xml";
  const TRun over = Kalvo({"check", "--input", log, "--bitrate", "500k", "--max-load", "0.1", "--json", "--junit", report});
  EXPECT_EQ(over.code, 9) << over.out << over.err;
  const auto doc = JsonOf(over);
  ASSERT_EQ(doc["findings"].Size(), 1u) << over.out;
  EXPECT_EQ(Str(doc["findings"][0], "rule"), "load");
  EXPECT_NE(Str(doc["findings"][0], "text").find("above the highest allowed, 0.1 %"), std::string::npos) << over.out;
  const auto& st = doc["statistics"];
  ASSERT_TRUE(st.IsObject()) << over.out;
  EXPECT_GT(st["mean_bus_load_pct"].GetDouble(), 0.15) << over.out;
  EXPECT_LT(st["mean_bus_load_pct"].GetDouble(), 0.35) << over.out;
  EXPECT_EQ(st["frames"].GetInt(), 102) << over.out;
  EXPECT_EQ(doc["max_load_pct"].GetDouble(), 0.1);
  const TRun py = RunProgram("/usr/bin/python3", {std::string(KELO_SOURCE_DIR) + "/tests/cli/junit_counts.py", report});
  ASSERT_EQ(py.code, 0) << py.err;
  EXPECT_NE(py.out.find("failure bus bus.load: bus load"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("property bus frames 102"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("property bus nominal_bitrate 500000"), std::string::npos) << py.out;
  EXPECT_NE(py.out.find("property bus bus_load_pct 0.2"), std::string::npos) << py.out;

  // Below the limit it passes; without a bit rate the load is not judged (and never fails).
  EXPECT_EQ(Kalvo({"check", "--input", log, "--bitrate", "500k", "--max-load", "1"}).code, 0);
  const TRun unknown = Kalvo({"check", "--input", log, "--max-load", "1", "--json"});
  EXPECT_EQ(unknown.code, 0) << unknown.out;
  const auto u = JsonOf(unknown);
  ASSERT_EQ(u["not_judged"].Size(), 1u) << unknown.out;
  EXPECT_EQ(Str(u["not_judged"][0], "rule"), "load");
  EXPECT_NE(Str(u["not_judged"][0], "text").find("needs the bus's bit rate"), std::string::npos) << unknown.out;
  EXPECT_EQ(Kalvo({"check", "--input", log, "--max-load", "0"}).code, 2);
  EXPECT_EQ(Kalvo({"check", "--input", log, "--max-load", "101"}).code, 2);

  // monitor: a statistics line for each second of the log, and the bus's line after the table.
  const TRun mon = Kalvo({"monitor", "--input", log, "--bitrate", "500k", "--json"});
  ASSERT_EQ(mon.code, 0) << mon.err;
  const auto lines = NdjsonLines(mon.out, true);
  EXPECT_GE(lines.size(), 9u) << mon.out;
  EXPECT_LE(lines.size(), 11u) << mon.out;
  for (const auto& l : lines) EXPECT_TRUE(l["statistics"]["bus_load_pct"].IsNumber()) << mon.out;
  const TRun plain = Kalvo({"monitor", "--input", log, "--bitrate", "500k", "--plain"});
  EXPECT_NE(plain.out.find("bus: load 0.2"), std::string::npos) << plain.out;
}

TEST_F(CliMonitor, TheGateSeesADropoutAndWritesAJunitReportThatCiReads) {
  const std::string log = FDir / "dropout.log";
  std::string text;
  {
    std::istringstream in(DefaultLog(10));
    for (std::string line; std::getline(in, line);) {
      const double t = std::stod(line.substr(1)) - 1700000000.0;
      // tempCh34 (0x101) silent from 4.0 to 5.0 s: a gap of 1.2 s, 4 cycle times.
      if (line.find(" 101#") != std::string::npos && t > 4.0 && t < 5.0) continue;
      text += line + "\n";
    }
  }
  WriteFile(log, text);
  const std::string report = FDir / "report.xml";
  const TRun r = Kalvo({"check", "--input", log, "--json", "--junit", report, "--skip", "range"});
  EXPECT_EQ(r.code, 9) << r.out << r.err;
  const auto doc = JsonOf(r);
  EXPECT_EQ(doc["schema_version"].GetInt(), 4);
  ASSERT_EQ(doc["findings"].Size(), 1u) << r.out;
  const auto& f = doc["findings"][0];
  EXPECT_EQ(Str(f, "rule"), "gap");
  EXPECT_EQ(Str(f, "message"), "tempCh34");
  EXPECT_EQ(Str(f, "source"), "CAN 2.0 default");
  EXPECT_NEAR(f["at_s"].GetDouble(), 5.1, 0.01) << r.out;
  EXPECT_NE(Str(f, "text").find("a gap of 1200.0 ms (4 cycle times)"), std::string::npos) << r.out;

  const TRun py = RunProgram("/usr/bin/python3", {std::string(KELO_SOURCE_DIR) + "/tests/cli/junit_counts.py", report});
  ASSERT_EQ(py.code, 0) << py.err;
  std::istringstream counts(py.out);
  int suites = 0, tests = 0, failures = 0, skipped = 0, errors = 0;
  counts >> suites >> tests >> failures >> skipped >> errors;
  EXPECT_EQ(suites, 2) << py.out;  // the database file, and the bus as a whole
  EXPECT_EQ(tests, 3 * 13 + 3) << py.out;  // 13 rules of each message, 3 of the bus
  EXPECT_EQ(failures, 1) << py.out;
  EXPECT_EQ(skipped, 3) << py.out;  // range, switched off, for each message
  EXPECT_EQ(errors, 0) << py.out;
  EXPECT_NE(py.out.find("failure CAN 2.0 default tempCh34.gap: a gap of 1200.0 ms (4 cycle times) ended at 5.100 s; at "
                        "most 2.5 cycle times (750.0 ms) may pass without a frame (3 frame(s) missing at 4.200 s, "
                        "4.500 s, 4.800 s)"),
            std::string::npos)
      << py.out;
  EXPECT_NE(py.out.find("skipped CAN 2.0 default tempCh12.range: the rule is switched off"), std::string::npos) << py.out;

  // A healthy log passes every case; a report that cannot be written ends with 1 and leaves nothing.
  WriteFile(log, DefaultLog(10));
  EXPECT_EQ(Kalvo({"check", "--input", log, "--junit", report}).code, 0);
  const TRun ok = RunProgram("/usr/bin/python3", {std::string(KELO_SOURCE_DIR) + "/tests/cli/junit_counts.py", report});
  EXPECT_EQ(ok.out.substr(0, ok.out.find('\n')), "2 42 0 0 0") << ok.out;
  const TRun nowhere = Kalvo({"check", "--input", log, "--junit", FDir / "no-such-folder/report.xml"});
  EXPECT_EQ(nowhere.code, 1) << nowhere.err;
  EXPECT_NE(nowhere.err.find("--junit"), std::string::npos) << nowhere.err;

  // Several configurations on one bus: each message judged against its own file, which a finding
  // names. b.kalv's messages lie on 0x200..0x202 and are missing from the log.
  const std::string a = FDir / "a.kalv", b = FDir / "b.kalv";
  ASSERT_EQ(Kalvo({"new", "--output", a}).code, 0);
  ASSERT_EQ(Kalvo({"new", "--output", b}).code, 0);
  ASSERT_EQ(Kalvo({"set", b, "tempCh12.id=0x200", "tempCh34.id=0x201", "tempChRef.id=0x202"}).code, 0);
  const TRun two = Kalvo({"check", "--input", log, "--file", a, "--file", b, "--json"});
  EXPECT_EQ(two.code, 9) << two.out << two.err;
  const auto both = JsonOf(two);
  int from_b = 0;
  for (const auto& finding : both["findings"].GetArray()) {
    EXPECT_EQ(Str(finding, "source"), b) << two.out;
    from_b += Str(finding, "rule") == "presence";
  }
  EXPECT_EQ(from_b, 3) << two.out;
  const TRun table = Kalvo({"check", "--input", log, "--file", a, "--file", b});
  EXPECT_NE(table.out.find("FAILED presence      tempCh12 (" + b + "): not seen on the bus (0x200)"), std::string::npos)
      << table.out;
}

// Two modules of one configuration on one bus are two senders of each message: named as such,
// not as a wrong period. A module whose period is simply wrong stays a period finding.
TEST_F(CliMonitor, TwoSendersOfOneMessageAreNamedAndAWrongPeriodStaysOne) {
  Sim(6, {"--module", "1", "--module", "2"}, 2);
  const TRun two = Kalvo({"check", "--hardware", "6", "--duration", "3", "--json"});
  EXPECT_EQ(two.code, 9) << two.out << two.err;
  const auto doc = JsonOf(two);
  std::set<std::string> rules, senders;
  for (const auto& f : doc["findings"].GetArray()) {
    rules.insert(Str(f, "rule"));
    if (Str(f, "rule") == "senders") senders.insert(Str(f, "message"));
  }
  EXPECT_EQ(senders, (std::set<std::string>{"tempCh12", "tempCh34", "tempChRef"})) << two.out;
  EXPECT_EQ(rules.count("period"), 0u) << two.out;
  EXPECT_NE(two.out.find("tempCh12 comes from more than one sender"), std::string::npos) << two.out;

  // One module, its database saying 450 ms where it sends every 300 ms.
  Sim(7, {"--module", "1"});
  const std::string dbc = FDir / "slow.dbc";
  ASSERT_EQ(Kalvo({"export", "dbc", "--output", dbc}).code, 0);
  std::string text = ReadFile(dbc);
  for (const char* id : {"256", "257", "258"}) {
    const std::string from = "BA_ \"GenMsgCycleTime\" BO_ " + std::string(id) + " 300;";
    const size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, from.size(), "BA_ \"GenMsgCycleTime\" BO_ " + std::string(id) + " 450;");
  }
  WriteFile(dbc, text);
  const TRun wrong = Kalvo({"check", "--hardware", "7", "--duration", "3", "--db", dbc, "--json"});
  EXPECT_EQ(wrong.code, 9) << wrong.out << wrong.err;
  std::set<std::string> wrong_rules;
  const auto wrong_doc = JsonOf(wrong);
  for (const auto& f : wrong_doc["findings"].GetArray()) wrong_rules.insert(Str(f, "rule"));
  EXPECT_EQ(wrong_rules.count("period"), 1u) << wrong.out;
  EXPECT_EQ(wrong_rules.count("senders"), 0u) << wrong.out;
}

// A rack: module 1 sends the default identifiers, module 2 is configured with its own (one message
// every 1000 ms). The module's own messages are judged; its neighbour's frames are information, never
// its failure; a check too short for the slow message is stretched (transmit) or refused (check);
// --id scopes every rule.
TEST_F(CliMonitor, AModuleIsJudgedByItsOwnMessagesOnASharedBus) {
  Sim(3, {"--module", "1", "--module", "2", "--reset-ms", "300"}, 2);
  const std::string m2 = FDir / "m2.kalv";
  ASSERT_EQ(Kalvo({"new", "--module-id", "2", "--output", m2}).code, 0);
  ASSERT_EQ(Kalvo({"set", m2, "tempCh12.id=0x200", "tempCh34.id=0x201", "tempChRef.id=0x202", "tempChRef.period=1000"}).code,
            0);
  const std::string report = FDir / "m2.xml";
  const TRun t = Kalvo({"transmit", "--hardware", "3", "--module", "2", "--file", m2, "--reset-time", "500", "--check", "3",
                        "--json", "--junit", report});
  EXPECT_EQ(t.code, 0) << t.out << t.err;
  EXPECT_NE(t.err.find("--check: listening 3.320 s instead of 3.000 s, the least that judges every rule of tempChRef "
                       "(every 1000 ms)"),
            std::string::npos)
      << t.err;
  const auto doc = JsonOf(t);
  ASSERT_TRUE(doc["check"].IsObject()) << t.out;
  EXPECT_TRUE(doc["check"]["passed"].GetBool()) << t.out;
  EXPECT_TRUE(doc["check"]["others_are_information"].GetBool()) << t.out;
  EXPECT_TRUE(doc["check"]["findings"].Empty()) << t.out;
  EXPECT_TRUE(doc["check"]["not_judged"].Empty()) << t.out;
  ASSERT_EQ(doc["check"]["notes"].Size(), 1u) << t.out;
  EXPECT_NE(Str(doc["check"]["notes"][0], "text").find("other identifiers (0x100 x"), std::string::npos) << t.out;
  const TRun py = RunProgram("/usr/bin/python3", {std::string(KELO_SOURCE_DIR) + "/tests/cli/junit_counts.py", report});
  EXPECT_EQ(py.out.substr(0, py.out.find('\n')), "2 42 0 1 0") << py.out;

  // kalvo check of module 2's file on the whole bus: module 1's frames are unknown to it.
  const TRun whole = Kalvo({"check", "--hardware", "3", "--file", m2, "--duration", "3.4", "--json"});
  EXPECT_EQ(whole.code, 9) << whole.out << whole.err;
  const auto whole_doc = JsonOf(whole);
  ASSERT_EQ(whole_doc["findings"].Size(), 1u) << whole.out;
  EXPECT_EQ(Str(whole_doc["findings"][0], "rule"), "unknown");
  // A listening too short to judge the 1000 ms message by every rule is refused with the least.
  const TRun short_check = Kalvo({"check", "--hardware", "3", "--file", m2, "--duration", "1.5"});
  EXPECT_EQ(short_check.code, 2) << short_check.err;
  EXPECT_NE(short_check.err.find("the least duration that judges is 3.320 s"), std::string::npos) << short_check.err;
  // --id scopes every rule, presence included: 0x102 alone of the default, its other messages not judged.
  const TRun scoped = Kalvo({"check", "--hardware", "3", "--id", "0x102", "--duration", "1.01", "--json"});
  EXPECT_EQ(scoped.code, 0) << scoped.out << scoped.err;
  const auto scoped_doc = JsonOf(scoped);
  for (const auto& m : scoped_doc["can_messages"].GetArray())
    EXPECT_EQ(Str(m, "verdict"), Str(m, "name") == "tempChRef" ? "ok" : "not judged") << scoped.out;
}

// Configure, verify and check in one run: the module's messages are judged against the
// configuration just sent, at the bus's new bit rate when the configuration moved the module
// (CAN FD too); one verdict per module, the highest exit code, one report.
TEST_F(CliMonitor, TransmitVerifiesThenChecksTheModuleWhereItNowSends) {
  Sim(2, {"--module", "1", "--reset-ms", "300"});
  const std::string report = FDir / "transmit.xml";
  const TRun r = Kalvo({"transmit", "--module", "1", "--hardware", "2", "--bitrate", "500k", "--reset-time", "500",
                        "--module-bitrate", "250k", "--check", "2", "--json", "--junit", report});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  const auto doc = JsonOf(r);
  EXPECT_EQ(Str(doc, "module_bitrate"), "250 kbit/s") << r.out;
  ASSERT_TRUE(doc.HasMember("check") && doc["check"].IsObject()) << r.out;
  EXPECT_TRUE(doc["check"]["passed"].GetBool()) << r.out;
  EXPECT_NE(Str(doc["check"], "source").find("250 kbit/s"), std::string::npos) << r.out;
  EXPECT_GE(doc["check"]["frames"].GetInt(), 15) << r.out;
  const TRun py = RunProgram("/usr/bin/python3", {std::string(KELO_SOURCE_DIR) + "/tests/cli/junit_counts.py", report});
  // The module's own messages judged: other identifiers are information (bus.unknown skipped).
  EXPECT_EQ(py.out.substr(0, py.out.find('\n')), "2 42 0 1 0") << py.out;
  EXPECT_NE(py.out.find("suite module 1: CAN 2.0 default 39 0 0"), std::string::npos) << py.out;

  // To CAN FD: checked on the CAN FD bus the module now uses.
  const TRun fd = Kalvo({"transmit", "--module", "1", "--hardware", "2", "--join", "--fd", "--reset-time", "500",
                         "--check", "2", "--json"});
  EXPECT_EQ(fd.code, 0) << fd.out << fd.err;
  const auto fd_doc = JsonOf(fd);
  ASSERT_TRUE(fd_doc.HasMember("check") && fd_doc["check"].IsObject()) << fd.out;
  EXPECT_TRUE(fd_doc["check"]["passed"].GetBool()) << fd.out;

  // A broken sensor: the transmission holds, its check does not: 9, and the table says why.
  Sim(3, {"--module", "4", "--broken", "4:1A"});
  const TRun broken = Kalvo({"transmit", "--module", "4", "--hardware", "3", "--check", "1.5"});
  EXPECT_EQ(broken.code, 9) << broken.out << broken.err;
  EXPECT_NE(broken.out.find("Verified: the module holds this configuration"), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("FAILED not-available tempCh12.temp1A"), std::string::npos) << broken.out;
  EXPECT_EQ(Kalvo({"transmit", "--module", "4", "--hardware", "3", "--check", "1.5", "--skip", "not-available"}).code, 0);
  EXPECT_EQ(Kalvo({"transmit", "--module", "4", "--hardware", "3", "--skip", "range"}).code, 2);
}

// Decoded values out: the NDJSON lines carry each frame's length, flags, bytes and the signals'
// units; --csv writes a column per signal, one row per frame or per resampling interval.
TEST_F(CliMonitor, DecodedValuesAsNdjsonAndCsv) {
  const std::string log = FDir / "default.log";
  WriteFile(log, DefaultLog(3) + "(1700000003.500000) can0 100#FF7F700170017001\n");
  const TRun r = Kalvo({"monitor", "--input", log, "--json", "--csv", FDir / "frames.csv"});
  ASSERT_EQ(r.code, 0) << r.err;
  const auto lines = Ndjson(r.out);
  ASSERT_FALSE(lines.empty());
  const auto& first = lines.front();
  EXPECT_EQ(first["len"].GetUint(), 8u);
  EXPECT_FALSE(first["fd"].GetBool());
  EXPECT_FALSE(first["brs"].GetBool());
  EXPECT_EQ(Str(first, "data"), "7001700170017001");
  EXPECT_EQ(Str(first["units"], "temp1A"), "\xC2\xB0" "C");
  EXPECT_DOUBLE_EQ(first["signals"]["temp1A"].GetDouble(), 23.0);

  // One row per frame: time, identifier, message, then every signal's column.
  const std::string frames = ReadFile(FDir / "frames.csv");
  std::istringstream in(frames);
  std::string header, row;
  std::getline(in, header);
  EXPECT_EQ(header.substr(0, header.find(",tempCh34")),
            "time_s,id,message,tempCh12.temp1A [\xC2\xB0" "C],tempCh12.temp1B [\xC2\xB0" "C],tempCh12.temp2A [\xC2\xB0"
            "C],tempCh12.temp2B [\xC2\xB0" "C]")
      << header;
  std::getline(in, row);
  EXPECT_EQ(row, "1700000000.000000,0x100,tempCh12,23,23,23,23,,,,,,,,\r") << frames;
  EXPECT_NE(frames.find("1700000003.500000,0x100,tempCh12,,23,23,23,,,,,,,,\r\n"), std::string::npos)
      << "\"Not Available\" is an empty cell:\n" << frames;

  // One row per second: each signal's latest value at the interval's end.
  ASSERT_EQ(Kalvo({"monitor", "--input", log, "--quiet", "--plain", "--csv", FDir / "seconds.csv", "--resample", "1000"})
                .code,
            0);
  std::istringstream sec(ReadFile(FDir / "seconds.csv"));
  std::vector<std::string> rows;
  for (std::string l; std::getline(sec, l);) rows.push_back(l);
  ASSERT_EQ(rows.size(), 5u) << ReadFile(FDir / "seconds.csv");
  EXPECT_EQ(rows[0].substr(0, 7), "time_s,");
  EXPECT_EQ(rows[1], "1700000001.000000,23,23,23,23,23,23,23,23,23,23,23,23\r");
  EXPECT_EQ(rows[4].substr(0, 20), "1700000004.000000,,2");

  // Python's csv module reads both as they are (the units in the header, numbers as numbers).
  const TRun py = RunProgram("/usr/bin/python3",
                             {"-c",
                              "import csv,sys\n"
                              "rows=list(csv.DictReader(open(sys.argv[1],encoding='utf-8')))\n"
                              "print(len(rows), float(rows[0]['tempCh12.temp1A [\\u00b0C]']))",
                              FDir / "seconds.csv"});
  EXPECT_EQ(py.out, "4 23.0\n") << py.err;
  EXPECT_EQ(Kalvo({"monitor", "--input", log, "--resample", "100"}).code, 2);
  // A time that jumps far ahead gives no rows without end: the long silence is left out and said.
  WriteFile(FDir / "jump.log", DefaultLog(1) + "(9000000000000.000000) can0 100#7001700170017001\n");
  const TRun jump = Kalvo({"monitor", "--input", FDir / "jump.log", "--quiet", "--plain", "--csv", FDir / "jump.csv",
                           "--resample", "1"});
  EXPECT_EQ(jump.code, 0) << jump.err;
  EXPECT_NE(jump.err.find("intervals of a silence longer than 100000 intervals have no row"), std::string::npos)
      << jump.err;
  EXPECT_LT(ReadFile(FDir / "jump.csv").size(), 20000000u);
  EXPECT_EQ(Kalvo({"monitor", "--input", log, "--csv", FDir / "no-such-folder/x.csv"}).code, 1);

  // --signal: only the signals named (MESSAGE.SIGNAL or SIGNAL, with wildcards), in every output.
  {
    const TRun sel = Kalvo({"monitor", "--input", log, "--json", "--signal", "tempCh12.temp1*", "--signal", "temp3A",
                            "--csv", FDir / "sel.csv"});
    ASSERT_EQ(sel.code, 0) << sel.err;
    std::set<std::string> names;
    for (const auto& d : Ndjson(sel.out)) {
      ASSERT_TRUE(d.HasMember("name")) << "a frame of no message left is not shown";
      for (auto it = d["signals"].MemberBegin(); it != d["signals"].MemberEnd(); ++it) names.insert(it->name.GetString());
    }
    EXPECT_EQ(names, (std::set<std::string>{"temp1A", "temp1B", "temp3A"}));
    std::istringstream sel_csv(ReadFile(FDir / "sel.csv"));
    std::string sel_header;
    std::getline(sel_csv, sel_header);
    EXPECT_EQ(sel_header, "time_s,id,message,tempCh12.temp1A [\xC2\xB0" "C],tempCh12.temp1B [\xC2\xB0" "C],tempCh34.temp3A [\xC2\xB0" "C]\r");
    const TRun plain = Kalvo({"monitor", "--input", log, "--plain", "--quiet", "--signal", "temp4?"});
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_EQ(plain.out.find("tempCh12"), std::string::npos) << plain.out;
    EXPECT_NE(plain.out.find("tempCh34 (0x101)  temp4A 23 \xC2\xB0" "C  temp4B 23"), std::string::npos) << plain.out;
    const TRun none = Kalvo({"monitor", "--input", log, "--plain", "--signal", "nothing*"});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("--signal: 'nothing*' names no signal of the database"), std::string::npos) << none.err;
  }

  // Two logs one after the other, the second recorded earlier: its time steps back, which starts a
  // new run of rows (the second log's rows are written, not dropped) and is said.
  std::string earlier = DefaultLog(2);
  for (size_t at = earlier.find("(17"); at != std::string::npos; at = earlier.find("(17", at)) earlier.replace(at, 3, "(16");
  WriteFile(FDir / "two.log", DefaultLog(3) + earlier);
  const TRun two = Kalvo({"monitor", "--input", FDir / "two.log", "--quiet", "--plain", "--csv", FDir / "two.csv",
                          "--resample", "1000"});
  EXPECT_EQ(two.code, 0) << two.err;
  EXPECT_NE(two.err.find("the time of the frames steps back 1 time(s) (at 1600000000.000000 s): each step starts a new "
                         "run of rows"),
            std::string::npos)
      << two.err;
  const std::string two_csv = ReadFile(FDir / "two.csv");
  EXPECT_NE(two_csv.find("\n1700000004.000000,"), std::string::npos) << two_csv;
  EXPECT_NE(two_csv.find("\n1600000001.000000,23,"), std::string::npos) << two_csv;
  EXPECT_NE(two_csv.find("\n1600000002.000000,23,"), std::string::npos) << two_csv;

  // Two files whose messages and signals share names (two modules on one bus): each header names its
  // file, so that no two columns have one header.
  const std::string a = FDir / "a.kalv", b = FDir / "b.kalv";
  ASSERT_EQ(Kalvo({"new", "--output", a}).code, 0);
  ASSERT_EQ(Kalvo({"new", "--output", b}).code, 0);
  ASSERT_EQ(Kalvo({"set", b, "tempCh12.id=0x200", "tempCh34.id=0x201", "tempChRef.id=0x202"}).code, 0);
  ASSERT_EQ(Kalvo({"monitor", "--file", a, "--file", b, "--input", log, "--quiet", "--plain", "--csv", FDir / "ab.csv"}).code,
            0);
  std::istringstream ab(ReadFile(FDir / "ab.csv"));
  std::string ab_header;
  std::getline(ab, ab_header);
  EXPECT_NE(ab_header.find(",tempCh12.temp1A [\xC2\xB0" "C] (a.kalv),"), std::string::npos) << ab_header;
  EXPECT_NE(ab_header.find(",tempCh12.temp1A [\xC2\xB0" "C] (b.kalv),"), std::string::npos) << ab_header;
  std::set<std::string> columns;
  std::istringstream cells(ab_header.substr(0, ab_header.size() - 1));
  for (std::string c; std::getline(cells, c, ',');) EXPECT_TRUE(columns.insert(c).second) << "twice: " << c;
}

namespace {

// A database of every layout the decoder handles: Intel and Motorola signals, signed and unsigned,
// scaled by sixteenths and by tenths with an offset, a value table with its "Not Available" value,
// a float, a multiplexed message, an extended identifier and a CAN FD message of 64 bytes.
const char* const kEveryLayoutDbc =
    "VERSION \"\"\n\nNS_ :\n  BA_DEF_\n  BA_\n  VAL_\n  BA_DEF_DEF_\n  SIG_VALTYPE_\n\nBS_:\n\nBU_: Vector__XXX\n\n"
    "BO_ 256 tempCh12: 8 Vector__XXX\n"
    " SG_ temp1A : 0|16@1- (0.0625,0) [0|0] \"\xB0" "C\" Vector__XXX\n"
    " SG_ temp1B : 16|16@1- (0.0625,0) [-50|150] \"\xB0" "C\" Vector__XXX\n"
    " SG_ temp2A : 32|16@1- (0.0625,0) [0|0] \"\xB0" "C\" Vector__XXX\n"
    " SG_ temp2B : 48|16@1- (0.0625,0) [0|0] \"\xB0" "C\" Vector__XXX\n\n"
    "BO_ 2566844672 engine: 8 Vector__XXX\n"
    " SG_ speed : 7|16@0+ (0.125,0) [0|8031.875] \"rpm\" Vector__XXX\n"
    " SG_ load : 23|8@0+ (1,-125) [-125|125] \"%\" Vector__XXX\n"
    " SG_ mode : 24|3@1+ (1,0) [0|7] \"\" Vector__XXX\n"
    " SG_ volt : 27|12@1+ (0.1,0.5) [0|0] \"V\" Vector__XXX\n"
    " SG_ fine : 39|25@1- (0.001,0) [0|0] \"\" Vector__XXX\n\n"
    "BO_ 512 floaty: 8 Vector__XXX\n"
    " SG_ f : 0|32@1- (1,0) [0|0] \"\" Vector__XXX\n"
    " SG_ big : 32|32@1+ (1,0) [0|0] \"\" Vector__XXX\n\n"
    "BO_ 768 muxed: 8 Vector__XXX\n"
    " SG_ sel M : 0|8@1+ (1,0) [0|0] \"\" Vector__XXX\n"
    " SG_ a m1 : 8|16@1+ (0.5,0) [0|0] \"A\\\\x\" Vector__XXX\n"
    " SG_ b m2 : 8|16@1- (0.25,0) [0|0] \"B\" Vector__XXX\n"
    " SG_ m : 63|8@0+ (1,0) [0|0] \"\" Vector__XXX\n\n"
    "BO_ 1024 fdmsg: 64 Vector__XXX\n"
    " SG_ head : 0|16@1+ (1,0) [0|0] \"\" Vector__XXX\n"
    " SG_ tail : 480|32@1+ (0.0001,0) [0|0] \"x\" Vector__XXX\n"
    " SG_ mot : 447|24@0- (2,1) [0|0] \"\" Vector__XXX\n\n"
    "BA_DEF_ BO_  \"CANFD_BRS\" ENUM  \"0\",\"1\";\n"
    "BA_DEF_ BO_  \"VFrameFormat\" ENUM  \"StandardCAN\",\"ExtendedCAN\",\"reserved\",\"reserved\",\"reserved\","
    "\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"reserved\",\"reserved\","
    "\"reserved\",\"StandardCAN_FD\",\"ExtendedCAN_FD\";\n"
    "BA_DEF_ BO_  \"GenMsgCycleTime\" INT 0 65535;\n"
    "BA_DEF_DEF_  \"CANFD_BRS\" \"1\";\n"
    "BA_DEF_DEF_  \"GenMsgCycleTime\" 0;\n"
    "BA_ \"GenMsgCycleTime\" BO_ 256 100;\n"
    "BA_ \"VFrameFormat\" BO_ 1024 14;\n"
    "VAL_ 256 temp1A 32767 \"Not Available\" ;\n"
    "VAL_ 2566844672 mode 0 \"Off\" 1 \"On\" 2 \"Error\" 7 \"Not Available\" ;\n"
    "SIG_VALTYPE_ 512 f : 1;\n";

// Frames of every kind: classic, extended, CAN FD with and without the bit-rate switch, remote
// requests of known and unknown identifiers, an error frame, unknown identifiers, "Not
// Available", texts of the value table, a number the table does not list, multiplexed signals,
// frames too short for some signals, the other identifier format, the optional forms of the
// candump line (dots in the data, a direction, fewer decimals), lines that do not read, and a
// time that goes back.
const char* const kEveryKindLog =
    "(1700000000.000000) can0 100#7001700170017001\n"
    "(1700000000.100000) can0 100#FF7F0080FF7F1000\n"
    "(1700000000.200000) can0 18FEF100#1234C8F5AB123456\n"
    "(1700000000.300000) can0 18FEF100#FFFFFFFFFFFFFFFF\n"
    "(1700000000.350000) can0 18fef100#0000000200000000\n"
    "(1700000000.400000) can0 200#0000C03F00000080\n"
    "(1700000000.500000) can0 200#0000807FFFFFFFFF\n"
    "(1700000000.600000) can0 300#0134120000000000\n"
    "(1700000000.700000) can0 300#02FEFF00000000AB\n"
    "(1700000000.800000) can0 300#0300000000000000\n"
    "(1700000000.900000) can0 400##10102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F2021222324252627"
    "28292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F40\n"
    "(1700000001.000000) can0 400##0000102030405060708090A0B0C\n"
    "(1700000001.100000) can0 400##+000000000000000000000000000000000000000000000000000000000000000000000000000000"
    "0000000000000000000000000000000000000000007FFFFFFF\n"
    "(1700000001.150000) can0 400##0112233445566778899AABBCCDDEEFF00\n"
    "(1700000001.200000) can0 100#R\n"
    "(1700000001.300000) can0 123#R8\n"
    "(1700000001.400000) can0 20000080#0000000000000000\n"
    "(1700000001.500000) can0 123#DEADBEEF\n"
    "(1700000001.600000) can0 1ABCDEF0#\n"
    "(1700000001.700000) can0 00000100#7001700170017001\n"
    "(1700000001.800000) can0 100#70.01\n"
    "(1700000001.85) can1 100#7001700170017001 T\n"
    "(1700000001.9) can0 100#7001700170017001 R\r\n"
    "(1700000001.950000) can0 100#\n"
    "(1700000001.000000) can0 100#0100020003000400\n"
    "(1700000002.000000)\tcan0  100#70017001700170\n"
    "not a line\n"
    "\n"
    "(1700000002.100000) can0 100##3001122334455667788990011\n"
    "(1700000002.200000) vcan10 7FF#0102030405060708\n"
    "(1700000002.300000) can0 400#00\n"
    "(1700000002.400000) can0 18FEF100#R3\n"
    "(1700000002.500000) can0 100#7001700170017001 X\n"
    "(1700000002.600000) can0 800#00\n"
    "(1700000002.700000) can0 100#123\n"
    "(1700000002.800000) can0 100#112233445566778899\n"
    "(1700000002.900000) can0\n"
    "(1700000002.9x0000) can0 100#00\n"
    "(12.000001) can0 100#0000000000008000\n"
    "(1700000003.000000) can0 100#0001000200030004";

}  // namespace

// The NDJSON of monitor --json, byte for byte, for every kind of frame: what scripts read from it
// does not change when its writer, the log reader or the decoder change; nor do the warnings about
// the lines that did not read.
TEST_F(CliMonitor, NdjsonOfEveryFrameKindIsExact) {
  const std::string log = FDir / "every.log", dbc = FDir / "every.dbc";
  WriteFile(log, kEveryKindLog);
  WriteFile(dbc, kEveryLayoutDbc);
  const TRun r = Kalvo({"monitor", "--input", log, "--db", dbc, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string expected = R"NDJSON({"t":1700000000.000000,"id":256,"ext":false,"name":"tempCh12","len":8,"fd":false,"brs":false,"data":"7001700170017001","signals":{"temp1A":23,"temp1B":23,"temp2A":23,"temp2B":23},"units":{"temp1A":"°C","temp1B":"°C","temp2A":"°C","temp2B":"°C"}}
{"t":1700000000.100000,"id":256,"ext":false,"name":"tempCh12","len":8,"fd":false,"brs":false,"data":"FF7F0080FF7F1000","signals":{"temp1A":"Not Available","temp1B":-2048,"temp2A":2047.9375,"temp2B":1},"units":{"temp1A":"°C","temp1B":"°C","temp2A":"°C","temp2B":"°C"}}
{"t":1700000000.200000,"id":419361024,"ext":true,"name":"engine","len":8,"fd":false,"brs":false,"data":"1234C8F5AB123456","signals":{"speed":582.5,"load":75,"mode":5,"volt":141.1,"fine":11298.853000000001},"units":{"speed":"rpm","load":"%","volt":"V"}}
{"t":1700000000.300000,"id":419361024,"ext":true,"name":"engine","len":8,"fd":false,"brs":false,"data":"FFFFFFFFFFFFFFFF","signals":{"speed":8191.875,"load":130,"mode":"Not Available","volt":410,"fine":-0.001},"units":{"speed":"rpm","load":"%","volt":"V"}}
{"t":1700000000.350000,"id":419361024,"ext":true,"name":"engine","len":8,"fd":false,"brs":false,"data":"0000000200000000","signals":{"speed":0,"load":-125,"mode":"Error","volt":0.5,"fine":0},"units":{"speed":"rpm","load":"%","volt":"V"}}
{"t":1700000000.400000,"id":512,"ext":false,"name":"floaty","len":8,"fd":false,"brs":false,"data":"0000C03F00000080","signals":{"f":1.5,"big":2147483648}}
{"t":1700000000.500000,"id":512,"ext":false,"name":"floaty","len":8,"fd":false,"brs":false,"data":"0000807FFFFFFFFF","signals":{"f":null,"big":4294967295}}
{"t":1700000000.600000,"id":768,"ext":false,"name":"muxed","len":8,"fd":false,"brs":false,"data":"0134120000000000","signals":{"sel":1,"m":0,"a":2330},"units":{"a":"A\\\\x","b":"B"}}
{"t":1700000000.700000,"id":768,"ext":false,"name":"muxed","len":8,"fd":false,"brs":false,"data":"02FEFF00000000AB","signals":{"sel":2,"m":171,"b":-0.5},"units":{"a":"A\\\\x","b":"B"}}
{"t":1700000000.800000,"id":768,"ext":false,"name":"muxed","len":8,"fd":false,"brs":false,"data":"0300000000000000","signals":{"sel":3,"m":0},"units":{"a":"A\\\\x","b":"B"}}
{"t":1700000000.900000,"id":1024,"ext":false,"name":"fdmsg","len":64,"fd":true,"brs":true,"data":"0102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F202122232425262728292A2B2C2D2E2F303132333435363738393A3B3C3D3E3F40","signals":{"head":513,"tail":107788.65250000001,"mot":7369333},"units":{"tail":"x"}}
{"t":1700000001.100000,"id":1024,"ext":false,"name":"fdmsg","len":64,"fd":true,"brs":true,"data":"0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000007FFFFFFF","signals":{"head":0,"tail":429496.71670000005,"mot":1},"units":{"tail":"x"}}
{"t":1700000001.150000,"id":1024,"ext":false,"name":"fdmsg","len":16,"fd":true,"brs":false,"data":"112233445566778899AABBCCDDEEFF00","not_decoded":"a frame of 16 bytes where the database says 64 (CAN FD)"}
{"t":1700000001.200000,"id":256,"ext":false,"name":"tempCh12","remote":true,"len":0}
{"t":1700000001.300000,"id":291,"ext":false,"unknown":true,"remote":true,"len":8}
{"t":1700000001.400000,"error_frame":true}
{"t":1700000001.500000,"id":291,"ext":false,"unknown":true,"len":4,"data":"DEADBEEF"}
{"t":1700000001.600000,"id":448585456,"ext":true,"unknown":true,"len":0,"data":""}
{"t":1700000001.700000,"id":256,"ext":true,"name":"tempCh12","len":8,"fd":false,"brs":false,"data":"7001700170017001","not_decoded":"an extended identifier where the database says standard"}
{"t":1700000001.800000,"id":256,"ext":false,"name":"tempCh12","len":2,"fd":false,"brs":false,"data":"7001","not_decoded":"a frame of 2 bytes where the database says 8 (CAN 2.0)"}
{"t":1700000001.850000,"id":256,"ext":false,"name":"tempCh12","len":8,"fd":false,"brs":false,"data":"7001700170017001","signals":{"temp1A":23,"temp1B":23,"temp2A":23,"temp2B":23},"units":{"temp1A":"°C","temp1B":"°C","temp2A":"°C","temp2B":"°C"}}
{"t":1700000001.900000,"id":256,"ext":false,"name":"tempCh12","len":8,"fd":false,"brs":false,"data":"7001700170017001","signals":{"temp1A":23,"temp1B":23,"temp2A":23,"temp2B":23},"units":{"temp1A":"°C","temp1B":"°C","temp2A":"°C","temp2B":"°C"}}
{"t":1700000001.950000,"id":256,"ext":false,"name":"tempCh12","len":0,"fd":false,"brs":false,"data":"","not_decoded":"a frame of 0 bytes where the database says 8 (CAN 2.0)"}
{"t":1700000001.000000,"id":256,"ext":false,"name":"tempCh12","len":8,"fd":false,"brs":false,"data":"0100020003000400","signals":{"temp1A":0.0625,"temp1B":0.125,"temp2A":0.1875,"temp2B":0.25},"units":{"temp1A":"°C","temp1B":"°C","temp2A":"°C","temp2B":"°C"}}
{"t":1700000002.000000,"id":256,"ext":false,"name":"tempCh12","len":7,"fd":false,"brs":false,"data":"70017001700170","not_decoded":"a frame of 7 bytes where the database says 8 (CAN 2.0)"}
{"t":1700000002.100000,"id":256,"ext":false,"name":"tempCh12","len":12,"fd":true,"brs":true,"data":"001122334455667788990011","not_decoded":"a frame of 12 bytes where the database says 8 (CAN 2.0)"}
{"t":1700000002.200000,"id":2047,"ext":false,"unknown":true,"len":8,"data":"0102030405060708"}
{"t":1700000002.300000,"id":1024,"ext":false,"name":"fdmsg","len":1,"fd":false,"brs":false,"data":"00","not_decoded":"a CAN 2.0 frame where the database says CAN FD"}
{"t":1700000002.400000,"id":419361024,"ext":true,"name":"engine","remote":true,"len":3}
{"t":12.000001,"id":256,"ext":false,"name":"tempCh12","len":8,"fd":false,"brs":false,"data":"0000000000008000","signals":{"temp1A":0,"temp1B":0,"temp2A":0,"temp2B":8},"units":{"temp1A":"°C","temp1B":"°C","temp2A":"°C","temp2B":"°C"}}
{"t":1700000003.000000,"id":256,"ext":false,"name":"tempCh12","len":8,"fd":false,"brs":false,"data":"0001000200030004","signals":{"temp1A":16,"temp1B":32,"temp2A":48,"temp2B":64},"units":{"temp1A":"°C","temp1B":"°C","temp2A":"°C","temp2B":"°C"}}
)NDJSON";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(Ndjson(r.out).size(), static_cast<size_t>(std::count(expected.begin(), expected.end(), '\n')));
  // Frames of another identifier format, kind or length than their message's are not decoded, and
  // each message and kind is warned about once.
  EXPECT_EQ(r.err, std::string("kalvo: warning: monitor: fdmsg (0x400): a frame of 16 bytes where the database says 64 (CAN FD)"
                               ": such frames are not decoded (the rules format, fd and length of check judge them)\n"
                               "kalvo: warning: monitor: tempCh12 (0x100): an extended identifier where the database says "
                               "standard: such frames are not decoded (the rules format, fd and length of check judge them)\n"
                               "kalvo: warning: monitor: tempCh12 (0x100): a frame of 2 bytes where the database says 8 (CAN "
                               "2.0): such frames are not decoded (the rules format, fd and length of check judge them)\n"
                               "kalvo: warning: monitor: fdmsg (0x400): a CAN 2.0 frame where the database says CAN FD: such "
                               "frames are not decoded (the rules format, fd and length of check judge them)\n") +
                       "kalvo: warning: monitor: " + log +
                       ": 8 line(s) did not read and were skipped; line 12: frame "
                       "\"400##0000102030405060708090A0B0C\" is not valid (identifier or length); line 27: no time "
                       "stamp \"(SECONDS.MICROSECONDS)\" at the start; line 33: unexpected text after the frame; "
                       "line 34: frame \"800#00\" is not valid (identifier or length); line 35: bad data \"123\"; "
                       "...\n"
                       "kalvo: warning: monitor: " + log +
                       ": 2 frame(s) carry a time earlier than the frame before them; no period is measured across "
                       "such a step\n");

  // The lines that did not read beyond the first five, named alike.
  WriteFile(log,
            "(1700000002.800000) can0 100#112233445566778899\n"
            "(1700000002.900000) can0\n"
            "(1700000002.9x0000) can0 100#00\n"
            "(1700000003.) can0 100#00\n"
            "(1700000003.000000) can0 100##\x01\n");
  const TRun bad = Kalvo({"monitor", "--input", log, "--db", dbc, "--json"});
  ASSERT_EQ(bad.code, 0) << bad.err;
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "kalvo: warning: monitor: " + log +
                         ": 5 line(s) did not read and were skipped; line 1: frame \"100#112233445566778899\" is "
                         "not valid (identifier or length); line 2: no frame after the interface name; line 3: no "
                         "time stamp \"(SECONDS.MICROSECONDS)\" at the start; line 4: no time stamp "
                         "\"(SECONDS.MICROSECONDS)\" at the start; line 5: bad flags digit in \"100##\\x01\"\n"
                         "kalvo: warning: monitor: " + log + ": the file holds text but no frame (candump form)\n");
}
