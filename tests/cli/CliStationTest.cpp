// kalvo station over simulated modules plugged in and pulled out one after the other, as a line
// feeds it: a module that passes (moved to the line's bit rate, verified, checked), modules of
// another family and board type refused, a read-back that differs, a check that fails, a module
// pulled out mid-transfer and one whose firmware refuses the bit rate, each recorded once with its
// verdict and shown in one line; SIGTERM while a module is taken; and kalvo records over what came
// out (JSON, CSV, JUnit, the summary).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <rapidjson/document.h>

#include <gtest/gtest.h>

#include "CliBusFixture.h"
#include "CliRun.h"

namespace kelo::cli::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kHw = 2;

// A station in the background: its standard input a pipe (the barcode scanner), its output in files.
class TStationProcess {
 public:
  explicit TStationProcess(const std::vector<std::string>& args) {
    int in[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    FPid = ::fork();
    if (FPid == 0) {
      const int out = ::open((FDir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((FDir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(kKalvo.c_str()));
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(kKalvo.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    FnInput = in[1];
  }
  ~TStationProcess() {
    if (FnInput >= 0) ::close(FnInput);
    if (FPid > 0) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  void Type(const std::string& line) {
    const std::string text = line + "\n";
    EXPECT_EQ(::write(FnInput, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void Signal(int signal) { ::kill(FPid, signal); }
  std::string Out() const { return ReadFile(FDir / "out"); }
  std::string Err() const { return ReadFile(FDir / "err"); }
  // Waits until stdout holds `count` lines with `text`.
  bool WaitFor(const std::string& text, size_t count, std::chrono::seconds timeout = 90s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      size_t n = 0;
      const std::string out = Out();
      for (size_t at = 0; (at = out.find(text, at)) != std::string::npos; at += text.size()) ++n;
      if (n >= count) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  TRun Wait() {
    int status = 0;
    ::waitpid(FPid, &status, 0);
    FPid = -1;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Out(), Err()};
  }
  // The module lines of --json, in order.
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    const std::string out = Out();
    for (size_t at = 0; at < out.size();) {
      const size_t nl = out.find('\n', at);
      const std::string line = out.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (line.rfind("{\"line\"", 0) == 0) lines.push_back(line);
      if (nl == std::string::npos) break;
      at = nl + 1;
    }
    return lines;
  }

 private:
  kelo::testing::TTempDir FDir;
  pid_t FPid = -1;
  int FnInput = -1;
};

class TStationTest : public TCliBusTest {
 protected:
  void SetUp() override {
    TCliBusTest::SetUp();
    ::setenv("XDG_STATE_HOME", (FDir / "state").c_str(), 1);
    FsRecords = FDir / "records.sqlite";
    FsLine = FDir / "line.kalv";
    ASSERT_EQ(Kalvo({"new", "--output", FsLine}).code, 0);
    // The line moves every module to 250 kbit/s: the station follows each and comes back.
    ASSERT_EQ(Kalvo({"set", FsLine, "bitrate=250k"}).code, 0);
    FSim = &Sim(kHw, {"--empty", "--reset-ms", "300"}, 0);
  }
  void TearDown() override {
    ::unsetenv("XDG_STATE_HOME");
    TCliBusTest::TearDown();
  }
  // One request of the simulator's control command (its socket may not be there at once).
  TRun Control(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"control", "--runtime-dir", FDroxd.Dir(), "--hardware", Hw(kHw)};
    args.insert(args.end(), words.begin(), words.end());
    TRun r;
    for (int i = 0; i < 50; ++i) {
      r = RunProgram(kelo::testing::kSimProgram, args);
      if (r.code != 1) break;
      std::this_thread::sleep_for(100ms);
    }
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    return r;
  }
  std::vector<std::string> StationArgs(const std::vector<std::string>& more) {
    // The usual line, its options replaced by those of `more` that name the same option.
    std::vector<std::pair<std::string, std::string>> usual = {{"--file", FsLine},     {"--hardware", Hw(kHw)},
                                                              {"--records", FsRecords}, {"--station", "L1-S1"},
                                                              {"--operator", "Ana"},  {"--reset-time", "1000"}};
    std::vector<std::string> args = {"station"};
    for (const auto& [option, value] : usual)
      if (std::find(more.begin(), more.end(), option) == more.end()) args.insert(args.end(), {option, value});
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  rapidjson::Document Records(const std::vector<std::string>& more = {}) {
    std::vector<std::string> args = {"records", "--records", FsRecords, "--json"};
    args.insert(args.end(), more.begin(), more.end());
    const TRun r = Kalvo(args);
    EXPECT_EQ(r.code, 0) << r.err;
    return JsonOf(r);
  }

  std::string FsRecords, FsLine;
  kelo::testing::TSimProcess* FSim = nullptr;
};

const rapidjson::Value* Step(const rapidjson::Value& record, const std::string& name) {
  for (const auto& s : record["steps"].GetArray())
    if (name == s["name"].GetString()) return &s;
  return nullptr;
}

// One module after the other, each plugged in when the one before is gone: its verdict, exit code,
// reason and line, and one record each.
TEST_F(TStationTest, EveryModuleIsTakenOnceWithItsVerdict) {
  TStationProcess station(StationArgs({"--json", "--serial-from-input", "--check", "1"}));
  const struct {
    std::string plug;      // after "plug N serial=K-N"
    std::string verdict;
    int exit_code;
    std::string reason;
    std::string words;     // in the record's text
  } cases[] = {
      {"", "pass", 0, "", "configured, verified, checked; now at 250 kbit/s"},
      {"family=12", "refused", 1, "unsupported_module", "another family (module type 12)"},
      {"board=12", "refused", 1, "unsupported_module", "board type 12"},
      {"scenario=old-config", "fail", 6, "other_configuration", ""},
      {"scenario=broken-sensor", "fail", 9, "bus_mismatch", "do not match"},
      {"scenario=pulled-mid-transfer", "fail", -1, "", ""},
      {"scenario=refuse-bitrate", "fail", 4, "module_refused", ""},
  };
  std::set<std::string> uuids;
  int n = 0;
  for (const auto& c : cases) {
    ++n;
    const std::string id = std::to_string(n), serial = "K-" + std::to_string(n);
    SCOPED_TRACE(serial + " " + c.plug);
    std::vector<std::string> plug = {"plug", id, "serial=" + serial};
    if (!c.plug.empty()) plug.push_back(c.plug);
    Control(plug);
    station.Type(serial);
    ASSERT_TRUE(station.WaitFor("{\"line\"", static_cast<size_t>(n))) << station.Out() << station.Err() << FSim->Output();
    const std::string line = station.Lines().back();
    rapidjson::Document d;
    ASSERT_FALSE(d.Parse(line.c_str()).HasParseError()) << line;
    const auto& r = d["record"];
    EXPECT_EQ(Str(r, "serial"), serial);
    EXPECT_EQ(Str(r, "station"), "L1-S1");
    EXPECT_EQ(Str(r, "operator"), "Ana");
    EXPECT_EQ(Str(r, "verdict"), c.verdict) << line;
    if (c.exit_code >= 0) {
      EXPECT_EQ(r["exit_code"].GetInt(), c.exit_code) << line;
    } else {
      EXPECT_NE(r["exit_code"].GetInt(), 0) << line;
    }
    if (!c.reason.empty()) {
      EXPECT_EQ(Str(r, "reason"), c.reason) << line;
    }
    EXPECT_NE(Str(r, "text").find(c.words), std::string::npos) << line;
    EXPECT_EQ(Str(d, "line").rfind(c.verdict == "pass" ? "PASS " + serial : "FAIL " + serial, 0), 0u) << line;
    EXPECT_TRUE(uuids.insert(Str(r, "uuid")).second);
    if (c.verdict == "pass") {
      // The module's own word for its serial number, read before and after.
      EXPECT_NE(Str(r["before"], "firmware_block").find("serial=" + serial), std::string::npos) << line;
      EXPECT_NE(Str(r["after"], "baseboard").find("|"), std::string::npos) << line;
      EXPECT_EQ(Str(r["configuration"], "sha256").size(), 64u);
      for (const char* step : {"detect", "serial", "information", "transmit", "follow", "verify", "check"}) {
        const auto* s = Step(r, step);
        ASSERT_TRUE(s) << step << " " << line;
        EXPECT_TRUE((*s)["ok"].GetBool()) << step << " " << line;
      }
      // The station's own time per module, beside the bus's: both counted from the detection that
      // found the module, so the bus's time never exceeds the module's whole time.
      EXPECT_LE(d["time_ms"]["bus"].GetDouble(), d["time_ms"]["total"].GetDouble()) << line;
      EXPECT_NEAR(d["time_ms"]["station"].GetDouble() + d["time_ms"]["bus"].GetDouble(),
                  d["time_ms"]["total"].GetDouble(), 1.0)
          << line;
    }
    if (c.reason == "bus_mismatch") {
      EXPECT_GT(r["findings"].Size(), 0u) << line;
    }
    if (c.verdict == "refused") {
      EXPECT_FALSE(Step(r, "transmit")) << "nothing is sent to a refused module: " << line;
      EXPECT_EQ(Str(r["configuration"], "sha256"), "");
    }
    if (c.plug != "scenario=pulled-mid-transfer") Control({"pull", id});
  }
  station.Signal(SIGTERM);
  const TRun end = station.Wait();
  EXPECT_EQ(end.code, 143) << end.err;
  rapidjson::Document last;
  const std::string out = end.out.substr(end.out.rfind("{\"command\""));
  ASSERT_FALSE(last.Parse(out.c_str()).HasParseError()) << out;
  EXPECT_EQ(Str(last, "reason"), "terminated");
  EXPECT_EQ(last["modules"].GetInt(), 7);
  EXPECT_EQ(last["passed"].GetInt(), 1);

  // What came out: every record once, in every form.
  const auto all = Records();
  ASSERT_EQ(all["records"].Size(), 7u);
  EXPECT_EQ(all["count"].GetInt(), 7);
  for (const auto& r : all["records"].GetArray()) EXPECT_EQ(uuids.count(Str(r, "uuid")), 1u);
  EXPECT_EQ(Records({"--failed"})["records"].Size(), 6u);
  EXPECT_EQ(Records({"--serial", "K-5"})["records"].Size(), 1u);
  const auto summary = Records({"--summary"});
  EXPECT_EQ(summary["summary"]["first_pass"]["modules"].GetInt(), 7);
  EXPECT_EQ(summary["summary"]["first_pass"]["passed"].GetInt(), 1);
  EXPECT_EQ(summary["summary"]["yields"].Size(), 1u);
  const TRun csv = Kalvo({"records", "--records", FsRecords, "--csv"});
  EXPECT_EQ(csv.code, 0);
  EXPECT_EQ(std::count(csv.out.begin(), csv.out.end(), '\n'), 8);
  const TRun junit = Kalvo({"records", "--records", FsRecords, "--junit", FDir / "records.xml", "--quiet"});
  EXPECT_EQ(junit.code, 0) << junit.err;
  const std::string xml = ReadFile(FDir / "records.xml");
  EXPECT_EQ(std::count(xml.begin(), xml.end(), '\n') > 7, true);
  size_t cases_n = 0, failures = 0;
  for (size_t at = 0; (at = xml.find("<testcase ", at)) != std::string::npos; ++at) ++cases_n;
  for (size_t at = 0; (at = xml.find("<failure ", at)) != std::string::npos; ++at) ++failures;
  EXPECT_EQ(cases_n, 7u);
  EXPECT_EQ(failures, 6u);
}

// SIGTERM once the configuration is on its way: the module is finished and recorded with the
// signal; SIGTERM while the station waits for a serial number: the module is abandoned and
// recorded so. Either way the station ends with 143 and no record is half written.
TEST_F(TStationTest, SigtermMidModuleFinishesOrAbandonsItCleanly) {
  {
    TStationProcess station(StationArgs({"--json"}));
    Control({"plug", "1", "serial=K-1"});
    ASSERT_TRUE(FSim->WaitFor("configuration taken", 1, 60s)) << FSim->Output() << station.Err();
    station.Signal(SIGTERM);
    const TRun end = station.Wait();
    EXPECT_EQ(end.code, 143) << end.err;
    const auto lines = station.Lines();
    ASSERT_EQ(lines.size(), 1u) << end.out;
    rapidjson::Document d;
    d.Parse(lines[0].c_str());
    EXPECT_EQ(Str(d["record"], "verdict"), "pass") << lines[0];
    EXPECT_EQ(Str(d["record"], "signal"), "SIGTERM") << lines[0];
    Control({"pull", "1"});
  }
  {
    TStationProcess station(StationArgs({"--serial-from-input"}));
    Control({"plug", "2", "serial=K-2"});
    ASSERT_TRUE(station.WaitFor("scan its serial number", 1)) << station.Out() << station.Err();
    station.Signal(SIGTERM);
    const TRun end = station.Wait();
    EXPECT_EQ(end.code, 143) << end.err;
    EXPECT_NE(end.out.find("FAIL"), std::string::npos) << end.out;
    EXPECT_NE(end.err.find("stopped by SIGTERM after 1 module(s)"), std::string::npos) << end.err;
  }
  const auto all = Records();
  ASSERT_EQ(all["records"].Size(), 2u);
  const auto& abandoned = all["records"][1];
  EXPECT_EQ(Str(abandoned, "verdict"), "abandoned");
  EXPECT_EQ(abandoned["exit_code"].GetInt(), 143);
  EXPECT_EQ(Str(abandoned, "reason"), "terminated");
  EXPECT_NE(Str(abandoned, "text").find("before its serial number was read"), std::string::npos);
}

// Refusals name the option and the value; a store of a newer kalvo is refused before any module.
TEST_F(TStationTest, RefusalsComeBeforeAnyModule) {
  const struct {
    std::vector<std::string> args;
    int code;
    std::string words;
  } cases[] = {
      {{"station"}, 2, "--file LINE.kalv is required"},
      {StationArgs({"--check", "-1"}), 2, "--check: '-1' is not a number of seconds"},
      {StationArgs({"--station", std::string("a\x01")}), 2, "--station: 'a"},
      {StationArgs({"--skip", "gap"}), 2, "belong to --check"},
      {StationArgs({"--records", FDir.Path()}), 3, "is not a regular file"},
      {StationArgs({"--records", "postgresql:///none?host=" + FDir / "nowhere" + "&connect_timeout=1"}), 0, ""},
  };
  for (const auto& c : cases) {
    if (c.code == 0) continue;  // a plant's database out of reach is no refusal: the station goes on
    const TRun r = Kalvo(c.args);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.words), std::string::npos) << r.err;
  }
  const TRun help = Kalvo({"station", "--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_NE(help.out.find("--serial-from-input"), std::string::npos);
  const TRun none = Kalvo({"records", "--records", FDir / "none.sqlite", "--json"});
  EXPECT_EQ(none.code, 3);
  EXPECT_EQ(Str(JsonOf(none), "reason"), "records_unavailable");
  const TRun since = Kalvo({"records", "--since", "yesterday"});
  EXPECT_EQ(since.code, 2);
  EXPECT_NE(since.err.find("--since: 'yesterday' is not a time"), std::string::npos) << since.err;
}

}  // namespace
}  // namespace kelo::cli::testing
