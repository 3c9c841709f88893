// One verdict for one module, whoever judges it: `kalvo transmit --check` on the bus, `kalvo check`
// of a recording of the same frames, and the wizard's Module at Work fed the same recording give the
// same findings. The module holds a configuration in °F whose 16-bit signals carry at most
// 2047.875 °F, measures 1300 °C (2372 °F, sent at that limit) and has a broken sensor.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../cli/CliRun.h"
#include "Config.Classes.h"
#include "Drox.LogFiles.h"
#include "Live.Recorder.h"
#include "Monitor.Report.h"
#include "Page.Live.h"
#include "WizardOnBusFixture.h"

using namespace kelo::cli::testing;

namespace {

class SameVerdict : public kelo::testing::TWizardOnBusTest {};

std::set<std::string> Findings(const rapidjson::Value& check) {
  std::set<std::string> out;
  for (const auto& f : check["findings"].GetArray())
    out.insert(Str(f, "rule") + " " + Str(f, "message") + (f["signal"].IsString() ? "." + Str(f, "signal") : ""));
  return out;
}

TEST_F(SameVerdict, CheckTransmitCheckAndModuleAtWorkGiveTheSameFindings) {
  const std::string kalv = FEnv.Dir() / "hot.kalv";
  ASSERT_EQ(Kalvo({"new", "--unit", "F", "--output", kalv}).code, 0);
  StartSim({"--module", "1", "--temperature", "1:1A=1300", "--profile", "1:3A=broken"}, 1);
  if (HasFatalFailure()) return;
  // The transmission and its check; while it listens, the bus is recorded.
  TBackground transmit({"transmit", "--module", "1", "--file", kalv, "--reset-time", "500", "--check", "5", "--json"});
  for (int i = 0; i < 600 && transmit.Stderr().find("Check the module's messages") == std::string::npos &&
                  transmit.Stdout().find("Check the module's messages") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const std::string recording = FEnv.Dir() / "check.log";
  const TRun dump = RunProgram(std::string(KELO_BIN_DIR) + "/drox", {"dump", "-n", "36", "-L", "--output", recording});
  ASSERT_EQ(dump.code, 0) << dump.err;
  const TRun t = transmit.Wait();
  ASSERT_EQ(t.code, 9) << t.out << t.err;
  const auto transmitted = JsonOf(t);
  ASSERT_TRUE(transmitted["check"].IsObject()) << t.out;
  const std::set<std::string> expected = {"limit tempCh12.temp1A", "not-available tempCh34.temp3A"};
  EXPECT_EQ(Findings(transmitted["check"]), expected) << t.out;

  // kalvo check of the recording.
  const TRun checked = Kalvo({"check", "--file", kalv, "--input", recording, "--json"});
  ASSERT_EQ(checked.code, 9) << checked.out << checked.err;
  EXPECT_EQ(Findings(JsonOf(checked)), expected) << checked.out;

  // Module at Work's own judgement of the same frames.
  kelo::model::TConfiguration config;
  config.InitConfigurations(kelo::model::TBoardTypes::Embedded());
  ASSERT_TRUE(config.LoadFromFile(kalv, true));
  kelo::app::TLiveRecorder recorder(config.Project(), config.IsFD());
  std::string error;
  auto source = kelo::drox::TFileLogSource::Open(recording, &error);
  ASSERT_TRUE(source) << error;
  kelo::drox::TLogReader reader(std::move(source));
  kelo::drox::TLogRecord rec;
  int64_t first = 0, last = 0;
  while (reader.Next(&rec)) {
    if (rec.error_frame) continue;
    if (!first) first = rec.time_us;
    last = rec.time_us;
    recorder.Take(rec.frame, rec.time_us, rec.time_us);
  }
  const kelo::monitor::TJudged wizard = kelo::app::TLivePage::Judge(recorder, first, last);
  std::set<std::string> seen;
  for (const auto& f : wizard.verdict.findings)
    seen.insert(std::string(kelo::monitor::RuleName(f.rule)) + " " + f.message + (f.signal.empty() ? "" : "." + f.signal));
  EXPECT_EQ(seen, expected);
}

}  // namespace
