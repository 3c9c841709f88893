// kalvo monitor and check against measuring simulated modules on a private droxd, log files
// between drox, kalvo and python-can, and transmit to several modules in one run.
#include <map>
#include <sstream>
#include <string>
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

// The decoded frames of kalvo monitor --json: one object per line.
std::vector<rapidjson::Document> Ndjson(const std::string& text) {
  std::vector<rapidjson::Document> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    rapidjson::Document d;
    d.Parse(line.c_str());
    EXPECT_FALSE(d.HasParseError()) << line;
    if (!d.HasParseError()) out.push_back(std::move(d));
  }
  return out;
}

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

  // The same with the rule off.
  EXPECT_EQ(Kalvo({"check", "--hardware", "2", "--duration", "2", "--db", dbc, "--skip", "period"}).code, 0);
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
