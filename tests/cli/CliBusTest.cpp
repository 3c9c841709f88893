// kalvo against simulated modules on a private droxd: results that belong to this transfer, the
// module's new bit rate, reasons in words, and a driver that goes away. Each scenario has a hardware
// channel and a simulator of its own, so that the runs of one test go on side by side.
#include <chrono>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CliBusFixture.h"
#include "CliRun.h"
#include "DroxTestDaemon.h"
#include "SimProcess.h"
#include "TempDir.h"

using namespace kelo::cli::testing;
using namespace std::chrono_literals;

namespace {

class CliBus : public TCliBusTest {};

std::future<TRun> Async(std::vector<std::string> args) {
  return std::async(std::launch::async, [args] { return Kalvo(args); });
}

// The configuration a module holds (block 0), read with kalvo read.
std::string Held(int hardware, int module, const std::string& file) {
  const TRun r = Kalvo({"read", "--hardware", std::to_string(hardware), "--module", std::to_string(module), "--block",
                        "0", "--output", file, "--quiet"});
  EXPECT_EQ(r.code, 0) << r.err;
  return ReadFile(file);
}

// Detection, transmission and reading as before; a module that is not there is no success.
TEST_F(CliBus, DetectTransmitAndRead) {
  Sim(1, {"--module", "1", "--module", "2"});
  const TRun detect = Kalvo({"detect", "--json"});
  ASSERT_EQ(detect.code, 0) << detect.err;
  EXPECT_NE(detect.out.find("\"id\":1,"), std::string::npos) << detect.out;
  EXPECT_NE(detect.out.find("\"id\":2,"), std::string::npos) << detect.out;
  EXPECT_NE(detect.out.find("\"supported\":true"), std::string::npos) << detect.out;

  const TRun transmit = Kalvo({"transmit", "--module", "2", "--timing"});
  ASSERT_EQ(transmit.code, 0) << transmit.err << transmit.out;
  for (const char* line : {"Transmitting configuration to module with ID 2 ...", "Transmit configuration",
                           "Wait for automatic module reset", "Receive failure data", "Response from module '0 ",
                           "Transmission finished", "Verified: the module holds this configuration", "module reset wait"})
    EXPECT_NE(transmit.out.find(line), std::string::npos) << line << "\n" << transmit.out;

  const TRun read = Kalvo({"read", "--module", "2", "--block", "255"});
  ASSERT_EQ(read.code, 0) << read.err;
  EXPECT_EQ(read.out.rfind("0 OK", 0), 0u) << read.out;  // stdout holds the data only
  EXPECT_NE(read.err.find("Reading block 255 of module 2 ..."), std::string::npos) << read.err;

  const TRun absent = Kalvo({"read", "--module", "9", "--block", "253", "--quiet"});
  EXPECT_EQ(absent.code, 7);
  EXPECT_NE(absent.err.find("reading failed: no module answered at this bit rate"), std::string::npos) << absent.err;

  // A --bitrate that the bus does not run at is refused, unless --join.
  const TRun other = Kalvo({"detect", "--bitrate", "250k"});
  EXPECT_EQ(other.code, 3);
  EXPECT_NE(other.err.find("--bitrate 250k: the bus runs at 500 kbit/s"), std::string::npos) << other.err;
  EXPECT_NE(other.err.find("add --join"), std::string::npos) << other.err;
  const TRun joined = Kalvo({"detect", "--bitrate", "250k", "--join", "--json"});
  EXPECT_EQ(joined.code, 0) << joined.err;
  EXPECT_NE(joined.err.find("--join: working at 500 kbit/s"), std::string::npos) << joined.err;
}

// Two transmissions of different files to one module: only the one whose configuration the module
// holds ends with 0; the other says that another configuration was taken.
TEST_F(CliBus, ConcurrentTransmitsToOneModule) {
  auto& sim = Sim(1, {"--module", "1"});
  const std::string a = FDir / "a.kalv", b = FDir / "b.kalv";
  ASSERT_EQ(Kalvo({"new", "--unit", "F", "--output", a}).code, 0);
  ASSERT_EQ(Kalvo({"new", "--unit", "K", "--output", b}).code, 0);
  // A waits long for the module's restart; B comes once the module is back with A's configuration.
  auto first = Async({"transmit", "--module", "1", "--file", a, "--reset-time", "14000", "--json"});
  ASSERT_TRUE(sim.WaitFor("on the bus as module ID 1", 2, 30s)) << sim.Output();
  const TRun second = Kalvo({"transmit", "--module", "1", "--file", b, "--json"});
  const TRun one = first.get();
  EXPECT_EQ(second.code, 0) << second.out << second.err;
  EXPECT_EQ(one.code, 6) << one.out << one.err;
  const auto d = JsonOf(one);
  EXPECT_EQ(Str(d, "reason"), "other_configuration");
  EXPECT_NE(Str(d, "error").find("the module took another configuration than this one"), std::string::npos);
  EXPECT_TRUE(d["verified"].IsBool() && !d["verified"].GetBool());
  EXPECT_TRUE(JsonOf(second)["verified"].GetBool());
  const TRun bText = Kalvo({"show", "--config-text", "--file", b, "--module", "1"});
  EXPECT_EQ(Held(1, 1, FDir / "held"), bText.out);
}

// A module that moves to another bit rate: kalvo follows it where it is alone on its net, and says
// plainly why it cannot read the answer where others keep the bus at the old bit rate.
TEST_F(CliBus, ANewModuleBitRate) {
  Sim(2, {"--module", "1", "--module", "2"});
  const TRun stuck = Kalvo({"transmit", "--hardware", "2", "--module", "1", "--module-bitrate", "250k", "--json"});
  EXPECT_EQ(stuck.code, 5) << stuck.out << stuck.err;
  EXPECT_EQ(Str(JsonOf(stuck), "reason"), "answer_unread");
  EXPECT_NE(stuck.err.find("configuration sent; the module now uses 250 kbit/s; its answer could not be read: the bus "
                           "keeps running at 500 kbit/s: 1 other node(s)"),
            std::string::npos)
      << stuck.err;
  // Module 2 is the last one at 500 kbit/s: kalvo follows it to 250 kbit/s and reads its answer there.
  const TRun moved = Kalvo({"transmit", "--hardware", "2", "--module", "2", "--module-bitrate", "250k", "--json"});
  EXPECT_EQ(moved.code, 0) << moved.out << moved.err;
  const auto d = JsonOf(moved);
  EXPECT_EQ(Str(d, "module_bitrate"), "250 kbit/s");
  EXPECT_EQ(Str(d, "bitrate"), "250 kbit/s");
  EXPECT_TRUE(d["verified"].GetBool());
  EXPECT_NE(moved.out.find("configuration sent; the module now uses 250 kbit/s"), std::string::npos) << moved.out;
  // Both modules now answer at 250 kbit/s.
  const TRun detect = Kalvo({"detect", "--hardware", "2", "--bitrate", "250k", "--json"});
  EXPECT_EQ(detect.code, 0) << detect.err;
  EXPECT_EQ(JsonOf(detect)["modules"].Size(), 2u) << detect.out;

  // A net kept at its bit rate (drox net add) is not followed either, and that is why the answer
  // is not read; nor does a classic net run CAN FD: --fd there is refused as a --bitrate is.
  kelo::drox::TNetSpec kept;
  kept.name = "Kept";
  kept.hardware = 7;
  kept.persistent = true;
  kelo::drox::THandle net = 0;
  ASSERT_EQ(FDroxd.S().RegisterNet(kept, &net), kelo::drox::drOk);
  Sim(7, {"--module", "1"});
  const TRun fd = Kalvo({"detect", "--hardware", "7", "--fd"});
  EXPECT_EQ(fd.code, 3) << fd.out << fd.err;
  EXPECT_NE(fd.err.find("--fd: the bus runs CAN 2.0 at 500 kbit/s (net 'Kept' of hardware 7)"), std::string::npos) << fd.err;
  const TRun keeps = Kalvo({"transmit", "--hardware", "7", "--module", "1", "--module-bitrate", "250k"});
  EXPECT_EQ(keeps.code, 5) << keeps.out << keeps.err;
  EXPECT_NE(keeps.err.find("its answer could not be read: the bus keeps running at 500 kbit/s: net 'Kept' is kept at "
                           "its bit rate"),
            std::string::npos)
      << keeps.err;
}

// Reasons in words: a busy module, a refusing one, one that answers nothing after the identify
// broadcast, a damaged answer, a silent bus and a bus that is off; each with its exit code.
TEST_F(CliBus, ReasonsInWords) {
  Sim(3, {"--module", "1", "--fault", "busy"});
  Sim(4, {"--module", "1", "--fault", "refuse_transfers"});
  Sim(5, {"--module", "1", "--fault", "no_answer_after_identify"});
  Sim(6, {"--module", "1", "--fault", "wrong_crc"});
  kelo::drox::TFaults off;
  off.bus_off = true;
  ASSERT_EQ(FDroxd.S().SetFaults(8, off), kelo::drox::drOk);
  struct TCase {
    std::vector<std::string> args;
    int code;
    const char* reason;
    const char* text;
  };
  const std::vector<TCase> cases = {
      {{"transmit", "--hardware", "3", "--module", "1"}, 1, "module_busy", "the module is busy"},
      {{"transmit", "--hardware", "4", "--module", "1"}, 1, "transfer_refused", "the module refused the transfer"},
      {{"transmit", "--hardware", "5", "--module", "1"}, 5, "answer_unread",
       "configuration sent; the module's answer could not be read: the module answered the identify broadcast, then nothing"},
      {{"read", "--hardware", "6", "--module", "1", "--block", "255"}, 1, "answer_damaged",
       "the answer arrived damaged"},
      {{"detect", "--hardware", "7", "--timeout", "300"}, 7, "no_module", "no module answered at 500 kbit/s"},
      {{"detect", "--hardware", "8", "--timeout", "300"}, 8, "bus_off", "No module detected: the bus is off"},
      {{"transmit", "--hardware", "8", "--module", "1"}, 8, "bus_off", "the bus is off"},
  };
  std::vector<std::future<TRun>> runs;
  for (const auto& c : cases) {
    auto args = c.args;
    args.push_back("--json");
    runs.push_back(Async(args));
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].args[0] + " on hardware " + cases[i].args[2]);
    const TRun r = runs[i].get();
    EXPECT_EQ(r.code, cases[i].code) << r.out << r.err;
    const auto d = JsonOf(r);
    EXPECT_EQ(Str(d, "reason"), cases[i].reason) << r.out;
    EXPECT_NE(Str(d, "error").find(cases[i].text), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(cases[i].text), std::string::npos) << r.err;
  }
}

// droxd killed while a job runs: the driver went away, said as such.
TEST_F(CliBus, TheDriverGoesAway) {
  Sim(1, {"--module", "1", "--driver-wait", "0"});
  TBackground detect({"detect", "--timeout", "10000", "--json"});
  std::this_thread::sleep_for(1500ms);  // loaded, connected, listening
  FDroxd.Kill();
  const TRun r = detect.Wait();
  EXPECT_EQ(r.code, 8) << r.out << r.err;
  const auto d = JsonOf(r);
  EXPECT_EQ(Str(d, "reason"), "driver_gone") << r.out;
  EXPECT_NE(Str(d, "error").find("the CAN driver went away"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("removed"), std::string::npos) << r.err;  // not "another program removed the client"
}

// Configuration as code, end to end: the file made and changed on the command line, its text, and
// a module that then holds exactly those bytes.
TEST_F(CliBus, AConfigurationMadeOnTheCommandLineReachesTheModule) {
  Sim(1, {"--module", "1"});
  const std::string file = FDir / "bench.kalv";
  ASSERT_EQ(Kalvo({"new", "--unit", "F", "--module-id", "1", "--output", file}).code, 0);
  const TRun set = Kalvo({"set", file, "temp1A.scale=0.0625", "tempCh12.period=250", "Led_1A.1.mode=fast"});
  ASSERT_EQ(set.code, 0) << set.err;
  const TRun text = Kalvo({"show", "--config-text", "--file", file});
  ASSERT_EQ(text.code, 0);
  const TRun transmit = Kalvo({"transmit", "--module", "1", "--file", file, "--json"});
  ASSERT_EQ(transmit.code, 0) << transmit.out << transmit.err;
  EXPECT_EQ(JsonOf(transmit)["bytes"].GetInt64(), static_cast<int64_t>(text.out.size()));
  EXPECT_EQ(Held(1, 1, FDir / "held"), text.out);
}

}  // namespace

namespace {

// A net joined by name at another bit rate than its hardware runs is refused with both nets named,
// before anything is sent (the library's bind would only say "state -1").
TEST_F(CliBus, ANetThatItsHardwareDoesNotRunIsNamedAsSuch) {
  Sim(1, {"--module", "1"});
  kelo::drox::TNetSpec slow;
  slow.name = "Sim1 250k";
  slow.hardware = 1;
  slow.btr = 0x011C;  // 250 kbit/s
  slow.persistent = true;
  kelo::drox::THandle net = 0;
  ASSERT_EQ(FDroxd.S().RegisterNet(slow, &net), kelo::drox::drOk);
  for (const char* command : {"detect", "transmit"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> args = {command, "--net", "Sim1 250k", "--json"};
    if (std::string(command) == "transmit") args.insert(args.end(), {"--module", "1"});
    const TRun r = Kalvo(args);
    EXPECT_EQ(r.code, 3) << r.out << r.err;
    const auto d = JsonOf(r);
    EXPECT_EQ(Str(d, "reason"), "no_connection");
    EXPECT_NE(Str(d, "error").find("net 'Sim1 250k' (250 kbit/s) is not the net that hardware 1 runs"),
              std::string::npos)
        << r.out;
  }
}

}  // namespace

namespace {

// SIGTERM after the module took the configuration (during the reset wait): the document still says
// that the configuration was transferred.
TEST_F(CliBus, AnInterruptedTransmitSaysWhatBecameOfTheTransfer) {
  Sim(1, {"--module", "1"});
  TBackground transmit({"transmit", "--module", "1", "--reset-time", "30000", "--json"});
  std::this_thread::sleep_for(8s);  // connected, transferred, waiting for the module's restart
  transmit.Signal(SIGTERM);
  const TRun r = transmit.Wait();
  EXPECT_EQ(r.code, 143) << r.out << r.err;
  const auto d = JsonOf(r);
  EXPECT_EQ(Str(d, "reason"), "terminated");
  ASSERT_TRUE(d.HasMember("transferred")) << r.out;
  EXPECT_TRUE(d["transferred"].IsBool() && d["transferred"].GetBool()) << r.out;
}

}  // namespace

namespace {

// --all: the detection's messages are told once each, like every other message.
TEST_F(CliBus, TransmitToEveryModuleTellsTheDetectionOnce) {
  Sim(1, {"--module", "1", "--reset-ms", "300"});
  const TRun r = Kalvo({"transmit", "--all", "--json", "--reset-time", "500"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  const auto d = JsonOf(r);
  ASSERT_TRUE(d.HasMember("messages")) << r.out;
  std::map<std::string, int> told;
  for (const auto& m : d["messages"].GetArray()) ++told[m["text"].GetString()];
  for (const char* text : {"Start of module detection ...", "Module detection finished",
                           "Transmitting configuration to module with ID 1 ..."})
    EXPECT_EQ(told[text], 1) << text << "\n" << r.out;
}

}  // namespace
