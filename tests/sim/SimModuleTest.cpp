// The module's firmware side without a bus: what it takes, what it refuses and why, the blocks it
// hands out, what it keeps in its state folder, and the command line.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Config.Classes.h"
#include "Config.Text.h"
#include "Digest.h"
#include "Files.Classes.h"
#include "Files.h"
#include "NumberText.h"
#include "Project.Classes.h"
#include "SimModule.h"
#include "SimOptions.h"
#include "SimTestHelpers.h"
#include "TempDir.h"

using namespace kelo;
using namespace kelo::sim;
using Bytes = std::vector<uint8_t>;
using kelo::sim::testing::BaseboardValues;
using kelo::sim::testing::ConfigText;
using kelo::sim::testing::Edited;

namespace {

// Fixture for the module tests: each test runs with '.' as the locale's decimal separator, so the
// number text in configurations and register lines reads the same in every test, and TearDown
// hands '\0' back once the test ends.
class SimModuleTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override { platform::SetLocaleDecimalSeparator('\0'); }
};

std::string Text(const std::optional<Bytes>& b) { return b ? std::string(b->begin(), b->end()) : "<none>"; }

// A module given an empty state folder path starts on the factory configuration: block 255 holds
// its register line, block 0 the factory text, and no other configuration is held.
TEST_F(SimModuleTest, FreshModuleRunsTheDefaultConfigurationWithItsId) {
  TSimModule m(5, TFirmware{}, "");
  ASSERT_TRUE(m.Load(nullptr, nullptr));
  EXPECT_EQ(m.Setting().module_id, 5);
  EXPECT_FALSE(m.Setting().bitrate.fd);
  EXPECT_EQ(m.Setting().bitrate.btr, 0x001C);
  EXPECT_EQ(Text(m.Block(255)), "0 OK factory configuration (module ID 5, 500 kbit/s)");
  // Block 0 is a configuration the module itself would take, for module ID 5.
  const auto factory = m.Block(0);
  ASSERT_TRUE(factory);
  TFailureCode code;
  std::string reason;
  // Checking with 9 rather than 5 shows that the module ID in the result comes from the
  // configuration text itself.
  const auto again = TSimModule::Check(*factory, 9, &code, &reason);
  ASSERT_TRUE(again) << reason;
  EXPECT_EQ(again->module_id, 5);
  // Only the factory configuration is held, so block 1 is absent; block 252 is not handed out
  // either.
  EXPECT_FALSE(m.Block(1));
  EXPECT_FALSE(m.Block(252));
}

TEST_F(SimModuleTest, BaseboardInformationDescribesTheRunningConfiguration) {
  TFirmware fw;
  fw.major = 2;
  fw.minor = 3;
  TSimModule m(5, fw, "");
  ASSERT_TRUE(m.Load(nullptr, nullptr));
  // Block 253 is a list of numbers read here by position; the test expects exactly 36 of them, so
  // any change to the block's layout shifts every index below.
  auto v = BaseboardValues(Text(m.Block(253)));
  ASSERT_EQ(v.size(), 36u) << Text(m.Block(253));
  // Board type 16, standard firmware, CAN 2.0, no bit-rate switching, node ID 1, 80 MHz.
  EXPECT_EQ(v[0], 16);
  // The limits are compared with the module's own constants, so changing one of them changes the
  // block without changing this test.
  EXPECT_EQ(v[2], kMaxXmtSymbols);
  EXPECT_EQ(v[4], kMaxRcvSymbols);
  EXPECT_EQ(v[6], kMaxSignals);
  EXPECT_EQ(v[8], kMaxVariables);
  // Positions 11 to 15 in the order of the comment above: standard firmware 0, protocol 1 for CAN
  // 2.0, switching 0, node ID 1, clock 80.
  EXPECT_EQ((std::vector<long>(v.begin() + 11, v.begin() + 16)), (std::vector<long>{0, 1, 0, 1, 80}));
  // 500 kbit/s at 80 MHz: 80 MHz / (10 * (1 + 13 + 2)).
  EXPECT_EQ((std::vector<long>(v.begin() + 16, v.begin() + 20)), (std::vector<long>{10, 13, 2, 1}));
  EXPECT_EQ((std::vector<long>(v.begin() + 20, v.begin() + 24)), (std::vector<long>{1, 1, 1, 1}));
  EXPECT_EQ(v[25], 2);  // the switch position of classic index 1
  // The run starts with the firmware's major 2 and minor 3 set on fw above.
  EXPECT_EQ((std::vector<long>(v.begin() + 27, v.begin() + 35)), (std::vector<long>{2, 3, 0, 0, -1, -1, -1, -1}));
  EXPECT_EQ(v[35], 0);
  // Used counts of the default: three transmit messages, twelve CAN signals, twenty signals.
  EXPECT_EQ(v[1], 3);
  EXPECT_EQ(v[5], 20);
  EXPECT_EQ(v[7], 12);

  // After a CAN FD configuration (set 0: 500 kbit/s with 2 Mbit/s): protocol 2 with switching.
  const auto r = m.Take(ConfigText(platform::TCanProtocol::cpCanFD, 5), zorp::TZorpFileReceiver::froComplete);
  ASSERT_TRUE(r.taken) << r.register_text;
  v = BaseboardValues(Text(m.Block(253)));
  ASSERT_EQ(v.size(), 36u);
  EXPECT_EQ(v[12], 2);
  EXPECT_EQ(v[13], 1);
  // Nominal timing 2, 63, 16 gives 80 MHz / (2 * (1 + 63 + 16)) = 500 kbit/s; data timing 2, 15, 4
  // gives 80 MHz / (2 * (1 + 15 + 4)) = 2 Mbit/s.
  EXPECT_EQ((std::vector<long>(v.begin() + 16, v.begin() + 24)), (std::vector<long>{2, 63, 16, 16, 2, 15, 4, 4}));
  EXPECT_EQ(v[25], 15);
  // Block 254 carries the version as text, built from the firmware's major and minor.
  EXPECT_NE(Text(m.Block(254)).find("version=2.3.0.0"), std::string::npos);
}

// One accepted configuration: the default text for the protocol with the given [global] keys
// changed and the checksum sealed again, and the module ID, bit rate and register line the module
// must show after taking it.
struct TTakeCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> global;  // [global] keys to set (then sealed again)
  platform::TCanProtocol protocol;
  uint8_t module_id;
  bool fd;
  std::string bitrate;
  std::string register_text;
};

// Lets gtest print a case by its name rather than dumping its fields.
void PrintTo(const TTakeCase& c, std::ostream* os) { *os << c.name; }

class SimModuleTakes : public SimModuleTest, public ::testing::WithParamInterface<TTakeCase> {};

// Every case starts from module 5 on its factory configuration, so the expected values show only
// what the taken text changed.
TEST_P(SimModuleTakes, ConfigurationSetsModuleIdAndBitrate) {
  const auto& c = GetParam();
  TSimModule m(5, TFirmware{}, "");
  ASSERT_TRUE(m.Load(nullptr, nullptr));
  const Bytes text = Edited(ConfigText(c.protocol, 5), c.global, true);
  const auto r = m.Take(text, zorp::TZorpFileReceiver::froComplete);
  EXPECT_TRUE(r.taken) << r.register_text;
  EXPECT_EQ(r.register_text, c.register_text);
  EXPECT_EQ(Text(m.Block(255)), c.register_text);
  EXPECT_EQ(m.Setting().module_id, c.module_id);
  EXPECT_EQ(m.Setting().bitrate.fd, c.fd);
  EXPECT_EQ(m.Setting().bitrate.Text(), c.bitrate);
  // Block 0 is the newest configuration held; block 1 being absent shows the factory text is
  // dropped once a real configuration is taken.
  EXPECT_EQ(m.Block(0), text);  // byte for byte
  EXPECT_FALSE(m.Block(1));     // the factory configuration is not kept after the first one taken
}

// "AnyModuleKeepsId" uses confignumber 254, which leaves the module on ID 5; "FdNominalOnly" is a
// CAN FD set whose text names only its nominal rate; the last argument names each instance after
// its case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimModuleTakes,
    ::testing::Values(
        TTakeCase{"Default", {}, platform::TCanProtocol::cpCanClassic, 5, false, "500 kbit/s",
                  "0 OK configuration 1 taken (module ID 5, 500 kbit/s)"},
        TTakeCase{"OtherIdAndRate", {{"confignumber", "7"}, {"bitrate", "2"}}, platform::TCanProtocol::cpCanClassic, 7,
                  false, "250 kbit/s", "0 OK configuration 1 taken (module ID 7, 250 kbit/s)"},
        TTakeCase{"Slowest", {{"bitrate", "7"}}, platform::TCanProtocol::cpCanClassic, 5, false, "10 kbit/s",
                  "0 OK configuration 1 taken (module ID 5, 10 kbit/s)"},
        TTakeCase{"AnyModuleKeepsId", {{"confignumber", "254"}}, platform::TCanProtocol::cpCanClassic, 5, false,
                  "500 kbit/s", "0 OK configuration 1 taken (module ID 5, 500 kbit/s)"},
        TTakeCase{"FdSet", {}, platform::TCanProtocol::cpCanFD, 5, true, "500 kbit/s / 2 Mbit/s",
                  "0 OK configuration 1 taken (module ID 5, 500 kbit/s / 2 Mbit/s)"},
        TTakeCase{"FdPairOfTheTable", {{"bitrateset", "121"}}, platform::TCanProtocol::cpCanFD, 5, true,
                  "500 kbit/s / 2 Mbit/s", "0 OK configuration 1 taken (module ID 5, 500 kbit/s / 2 Mbit/s)"},
        TTakeCase{"FdNominalOnly", {{"bitrateset", "108"}}, platform::TCanProtocol::cpCanFD, 5, true, "1 Mbit/s",
                  "0 OK configuration 1 taken (module ID 5, 1 Mbit/s)"}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused configuration; the leading number of each expected register line matches the failure
// code given beside it.
struct TRefuseCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> global;
  bool seal;  // seal the edited text again (otherwise its checksum no longer fits)
  TFailureCode code;
  std::string register_text;
};

void PrintTo(const TRefuseCase& c, std::ostream* os) { *os << c.name; }

class SimModuleRefuses : public SimModuleTest, public ::testing::WithParamInterface<TRefuseCase> {};

// A refused text must change nothing: ID 5, the factory btr 0x001C and block 0 as before.
TEST_P(SimModuleRefuses, RefusedConfigurationLeavesTheModuleAsItWas) {
  const auto& c = GetParam();
  TSimModule m(5, TFirmware{}, "");
  ASSERT_TRUE(m.Load(nullptr, nullptr));
  const auto before = m.Block(0);
  const Bytes text = Edited(ConfigText(platform::TCanProtocol::cpCanClassic, 5), c.global, c.seal);
  const auto r = m.Take(text, zorp::TZorpFileReceiver::froComplete);
  EXPECT_FALSE(r.taken);
  EXPECT_EQ(r.code, c.code);
  // Code and reason; a reason from the reader is localized, so only its start is fixed.
  EXPECT_EQ(Text(m.Block(255)).rfind(c.register_text, 0), 0u) << Text(m.Block(255));
  EXPECT_EQ(m.Setting().module_id, 5);
  EXPECT_EQ(m.Setting().bitrate.btr, 0x001C);
  EXPECT_EQ(m.Block(0), before);
}

// "BrokenChecksum" edits confignumber without sealing, so only the checksum fails; "UnknownFdSet"
// switches the protocol key and clears the classic bit rate before naming the missing set 99.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimModuleRefuses,
    ::testing::Values(
        TRefuseCase{"BrokenChecksum", {{"confignumber", "7"}}, false, fcChecksum, "3 checksum differs"},
        TRefuseCase{"ChecksumMissing", {{"!end", ""}}, false, fcChecksum, "3 checksum missing"},
        TRefuseCase{"OtherBoardType", {{"boardtype", "12"}}, true, fcBoardType, "5 board type 12 not supported (16 only)"},
        TRefuseCase{"NoBoardType", {{"boardtype", ""}}, true, fcBoardType, "5 board type missing"},
        TRefuseCase{"ModuleIdOutOfRange", {{"confignumber", "40"}}, true, fcModuleId,
                    "6 module ID 40 not supported (0-15 or ANY)"},
        TRefuseCase{"UnknownClassicIndex", {{"bitrate", "15"}}, true, fcBitrate,
                    "7 bit rate not supported: no classic bit rate with index 15"},
        TRefuseCase{"UnknownFdSet", {{"canprotocol", "1"}, {"bitrate", ""}, {"bitrateset", "99"}}, true, fcBitrate,
                    "7 bit rate not supported: no CAN FD bit-rate set with index 99"},
        TRefuseCase{"UnknownFormat", {{"format", "2"}}, true, fcUnreadable,
                    "4 configuration unreadable: "}),
    [](const auto& info) { return std::string(info.param.name); });

// The same module meets every case in turn: outcomes other than complete give codes 1 or 2 without
// a file, while a complete but empty or oversize file gives code 4; kMaxConfigSize + 1 appears as
// 1048577, so the limit is 1048576.
TEST_F(SimModuleTest, TransferFailuresAndOversizeAreReported) {
  TSimModule m(5, TFirmware{}, "");
  ASSERT_TRUE(m.Load(nullptr, nullptr));
  struct {
    std::optional<Bytes> file;
    zorp::TZorpFileReceiver::TOutcome outcome;
    std::string text;
  } cases[] = {
      {std::nullopt, zorp::TZorpFileReceiver::froBadChecksum, "2 CRC-32 of the file differs"},
      {std::nullopt, zorp::TZorpFileReceiver::froIncomplete, "1 transfer incomplete"},
      {std::nullopt, zorp::TZorpFileReceiver::froRefused, "1 transfer broken: a packet did not fit the file"},
      {Bytes{}, zorp::TZorpFileReceiver::froComplete, "4 configuration empty"},
      {Bytes(kMaxConfigSize + 1, 'x'), zorp::TZorpFileReceiver::froComplete,
       "4 configuration too large (1048577 bytes, at most 1048576)"},
  };
  // After all five failures the module still runs on ID 5, so no failed transfer replaced the
  // running configuration.
  for (const auto& c : cases) {
    const auto r = m.Take(c.file, c.outcome);
    EXPECT_FALSE(r.taken);
    EXPECT_EQ(r.register_text, c.text);
  }
  EXPECT_EQ(m.Setting().module_id, 5);
}

// Builds a real configuration with one transmit message more than kMaxXmtSymbols, from the default
// classic project, and expects code 8; the message shows the limit as 20.
TEST_F(SimModuleTest, TooManyMessagesAreRefused) {
  model::TProject p;
  const auto res = model::DefaultConfigResource(platform::TCanProtocol::cpCanClassic);
  ASSERT_TRUE(p.LoadFromConfigStream({reinterpret_cast<const char*>(res.data()), res.size()},
                                     &model::TBoardTypes::Embedded(), false));
  while (p.Symbols().XmtCount() < kMaxXmtSymbols + 1) ASSERT_NE(p.AddTransmitSymbol(), nullptr);
  std::string text;
  ASSERT_TRUE(p.SaveAsConfigStream(text));
  TSimModule m(5, TFirmware{}, "");
  ASSERT_TRUE(m.Load(nullptr, nullptr));
  const auto r = m.Take(Bytes(text.begin(), text.end()), zorp::TZorpFileReceiver::froComplete);
  EXPECT_FALSE(r.taken);
  EXPECT_EQ(r.register_text, "8 21 transmit messages (at most 20)");
}

// Takes configurations for IDs 9, 5 (bit rate index 3, 125 kbit/s), 3 and ANY, then offers an
// unsealed one; each taken file is named by an eight-digit sequence number and the module ID it
// ran with, so the ANY file carries 3.
TEST_F(SimModuleTest, StateFolderKeepsConfigurationsAcrossRuns) {
  kelo::testing::TTempDir dir;
  const Bytes first = Edited(ConfigText(platform::TCanProtocol::cpCanClassic, 5), {{"bitrate", "3"}}, true);
  const Bytes second = Edited(ConfigText(platform::TCanProtocol::cpCanClassic, 5), {{"confignumber", "254"}}, true);
  {
    TSimModule m(5, TFirmware{}, dir.Path());
    ASSERT_TRUE(m.Load(nullptr, nullptr));
    ASSERT_TRUE(m.Take(Edited(ConfigText(platform::TCanProtocol::cpCanClassic, 5), {{"confignumber", "9"}}, true),
                       zorp::TZorpFileReceiver::froComplete).taken);
    ASSERT_TRUE(m.Take(first, zorp::TZorpFileReceiver::froComplete).taken);   // back to 5, 125 kbit/s
    ASSERT_TRUE(m.Take(Edited(first, {{"confignumber", "3"}}, true), zorp::TZorpFileReceiver::froComplete).taken);
    ASSERT_TRUE(m.Take(second, zorp::TZorpFileReceiver::froComplete).taken);  // any module: keeps 3
    // Not sealed, so it is refused on its checksum: it leaves no file, but its register line is
    // kept.
    EXPECT_FALSE(m.Take(Edited(first, {{"confignumber", "8"}}, false), zorp::TZorpFileReceiver::froComplete).taken);
  }
  // Only whole files in the folder: the four configurations and the register.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path() + "/module-5")) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"config-00000001-9.ini", "config-00000002-5.ini", "config-00000003-3.ini",
                                             "config-00000004-3.ini", "failure-register.txt"}));

  // A second module on the same folder resumes from the newest file: ID 3 at 500 kbit/s, with
  // blocks counting back from it (block 0 is file 4, block 2 is file 2) and the last register line
  // restored.
  TSimModule again(5, TFirmware{}, dir.Path());
  std::string warning;
  ASSERT_TRUE(again.Load(nullptr, &warning));
  EXPECT_EQ(warning, "");
  EXPECT_EQ(again.Setting().module_id, 3);
  EXPECT_EQ(again.Setting().bitrate.Text(), "500 kbit/s");
  EXPECT_EQ(again.Block(0), second);
  EXPECT_EQ(again.Block(2), first);
  EXPECT_EQ(again.ConfigurationsHeld(), 4);
  EXPECT_EQ(Text(again.Block(255)), "3 checksum differs");
  // The sequence continues after the reload, so the next file taken is number 5.
  const auto r = again.Take(first, zorp::TZorpFileReceiver::froComplete);
  EXPECT_EQ(r.register_text, "0 OK configuration 5 taken (module ID 5, 125 kbit/s)");

  // A stored file that no longer checks is skipped: the one before it runs.
  ASSERT_TRUE(platform::WriteFileAtomic(dir.Path() + "/module-5/config-00000005-5.ini", "garbage"));
  TSimModule third(5, TFirmware{}, dir.Path());
  ASSERT_TRUE(third.Load(nullptr, &warning));
  EXPECT_NE(warning.find("config-00000005-5.ini skipped: checksum missing"), std::string::npos) << warning;
  EXPECT_EQ(third.Setting().module_id, 3);
}

// The module's folder is replaced by a plain file, so storing fails; the module then refuses with
// fcStorage, keeps ID 5, and leaves the file in the way as it was.
TEST_F(SimModuleTest, ConfigurationThatCannotBeStoredIsNotTaken) {
  kelo::testing::TTempDir dir;
  TSimModule m(5, TFirmware{}, dir.Path());
  ASSERT_TRUE(m.Load(nullptr, nullptr));
  // The module's folder turns into a file: nothing can be written there any more.
  std::filesystem::remove_all(dir.Path() + "/module-5");
  ASSERT_TRUE(platform::WriteFileAtomic(dir.Path() + "/module-5", "in the way"));
  const auto r = m.Take(Edited(ConfigText(platform::TCanProtocol::cpCanClassic, 5), {{"confignumber", "7"}}, true),
                        zorp::TZorpFileReceiver::froComplete);
  EXPECT_FALSE(r.taken);
  EXPECT_EQ(r.code, fcStorage);
  EXPECT_EQ(r.register_text.rfind("9 configuration not stored: ", 0), 0u) << r.register_text;
  EXPECT_EQ(m.Setting().module_id, 5);
  EXPECT_EQ(*platform::ReadWholeFile(dir.Path() + "/module-5"), "in the way");
}

// ---------------------------------------------------------------------------------------------
// Command line

TEST(SimOptions, ReadsTheWholeCommandLine) {
  std::string error;
  // Mixes both "--module 5" and "--module=9" forms; "busy:9" limits that fault to module 9, while
  // "wrong-crc" names no module.
  const auto o = ParseSimOptions({"--runtime-dir", "/r", "--hardware", "3", "--module", "5", "--module=9", "--state-dir",
                                  "/s", "--firmware-date", "2024-02-29", "--firmware-version", "2.3", "--fault",
                                  "busy:9", "--fault", "wrong-crc", "--daemon", "--quiet", "--reset-ms", "200",
                                  "--driver-wait", "1500"},
                                 &error);
  ASSERT_TRUE(o) << error;
  EXPECT_EQ(o->runtime_dir, "/r");
  EXPECT_EQ(o->hardware, 3);
  EXPECT_EQ(o->modules, (std::vector<uint8_t>{5, 9}));
  EXPECT_EQ(o->state_dir, "/s");
  EXPECT_EQ(o->firmware.year, 2024);
  EXPECT_EQ(o->firmware.month, 2);
  EXPECT_EQ(o->firmware.day, 29);
  // Version 2.3 packs as 2 << 5 | 3 = 67 = 0x43, which is why MAJOR is 0-7 and MINOR 0-31 below.
  EXPECT_EQ(o->firmware.VersionByte(), 0x43);
  EXPECT_TRUE(o->daemon);
  EXPECT_TRUE(o->quiet);
  EXPECT_EQ(o->reset_ms, 200u);
  EXPECT_EQ(o->driver_wait_ms, 1500u);
  // Without --driver-wait the wait is 30000 ms.
  EXPECT_EQ(ParseSimOptions({"--module", "1"}, &error)->driver_wait_ms, 30000u);
  TNodeFaults nine, five;
  // ApplyFaults fills only the faults meant for the given module: module 5 gets wrong_crc but not
  // busy.
  ApplyFaults(o->faults, 9, &nine);
  ApplyFaults(o->faults, 5, &five);
  EXPECT_TRUE(nine.busy && nine.wrong_crc && !nine.silent);
  EXPECT_TRUE(!five.busy && five.wrong_crc);
}

// Every message is compared whole; a leap day outside a leap year (2023-02-29) is refused, while
// 2024-02-29 above is accepted.
TEST(SimOptions, BadInputIsNamed) {
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{}, "at least one --module ID is needed"},
      {{"--module"}, "--module needs a module ID from 0 to 15, not ''"},
      {{"--module", "16"}, "--module needs a module ID from 0 to 15, not '16'"},
      {{"--module", "5x"}, "--module needs a module ID from 0 to 15, not '5x'"},
      {{"--module", "5", "--module", "5"}, "module ID 5 given twice"},
      {{"--module", "5", "--hardware", "0"}, "--hardware needs a hardware channel from 1 to 32, not '0'"},
      {{"--module", "5", "--driver-wait", "-1"}, "--driver-wait needs a time from 0 to 3600000 ms, not '-1'"},
      {{"--module", "5", "--firmware-date", "2023-02-29"},
       "--firmware-date needs a date YYYY-MM-DD from 2000-01-01 to 2099-12-31, not '2023-02-29'"},
      {{"--module", "5", "--firmware-date", "1999-12-31"},
       "--firmware-date needs a date YYYY-MM-DD from 2000-01-01 to 2099-12-31, not '1999-12-31'"},
      {{"--module", "5", "--firmware-version", "8.0"},
       "--firmware-version needs MAJOR.MINOR with MAJOR 0-7 and MINOR 0-31, not '8.0'"},
      {{"--module", "5", "--firmware-version", "1"},
       "--firmware-version needs MAJOR.MINOR with MAJOR 0-7 and MINOR 0-31, not '1'"},
      {{"--module", "5", "--fault", "loud"},
       "--fault needs one of silent, no_answer_after_identify, wrong_crc, busy, refuse_transfers, not 'loud'"},
      {{"--module", "5", "--fault", "busy:6"}, "--fault busy:6 names no module of this run"},
      {{"--module", "5", "--reset-ms", "3000"}, "--reset-ms needs a time from 0 to 2900 ms, not '3000'"},
      {{"--module", "5", "--log", "x"}, "--log is for --daemon; without it the events go to standard output"},
      {{"--module", "5", "--daemon=1"}, "--daemon takes no value"},
      {{"--module", "5", "--state-dir"}, "--state-dir needs a folder or file name"},
      {{"--module", "5", "extra"}, "unknown argument 'extra'"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(ParseSimOptions(c.args, &error));
    EXPECT_EQ(error, c.message);
  }
}

}  // namespace
