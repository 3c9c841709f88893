// The module configuration text: the two built-in defaults, verification and the reader's rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "Config.Classes.h"
#include "Config.Text.h"
#include "Digest.h"
#include "Files.h"
#include "NumberText.h"
#include "Project.Classes.h"
#include "TempDir.h"

using namespace kelo::model;
using kelo::platform::TCanProtocol;

namespace {

// Copies the built-in default resource byte for byte into a string; the resource starts directly
// with "[global]", without a byte-order mark.
std::string DefaultText(TCanProtocol p) {
  const auto s = DefaultConfigResource(p);
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// Replaces only the first occurrence of `from`. The ASSERT_NE ends only this helper, not the
// calling test. A missing `from` therefore records a failure and leaves `text` unchanged, and the
// test goes on.
void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto pos = text.find(from);
  ASSERT_NE(pos, std::string::npos) << from;
  text.replace(pos, from.size(), to);
}

// The text with a checksum that matches its content, as the writer computes it.
std::string Seal(const std::string& text) {
  // Order matters: the checksum key is first set to "0", and the digest is taken over that text,
  // as the default-text test checks. The digest is then written in place of the "0". Text(true)
  // puts the three-byte byte-order mark in front, which is why callers strip it with substr(3).
  TConfigIni ini = TConfigIni::Parse(text);
  ini.WriteString("end", "checksum_sha256", "0");
  ini.WriteString("end", "checksum_sha256", kelo::platform::Sha256Hex(ini.Text(true)));
  return ini.Text(true);
}

// Collects the texts of every entry in the project's last error list, in list order. Warnings from
// a successful load show up here too.
std::vector<std::string> Messages(const TProject& p) {
  std::vector<std::string> r;
  for (const auto& e : p.LastErrors().Items()) r.push_back(e.Text());
  return r;
}

class ConfigTextTest : public ::testing::Test {
 protected:
  // Fixes the decimal separator to '.', so that values like 0.0625 or minfreq=2.5 are written and
  // read the same on every machine.
  void SetUp() override { kelo::platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }

  // Reads `text`; the result and the messages.
  bool Load(const std::string& text) { return project.LoadFromConfigStream(text, &TBoardTypes::Embedded(), false); }
  // Expects the save to succeed but does not stop the test if it fails. With save_all true,
  // disabled sections are written too, as the curve-definition test shows.
  std::string Save(bool save_all = false) {
    std::string out;
    EXPECT_TRUE(project.SaveAsConfigStream(out, save_all));
    return out;
  }
  // The CAN 2.0 default with `from` replaced by `to`, sealed again.
  std::string Edited(const std::string& from, const std::string& to, TCanProtocol p = TCanProtocol::cpCanClassic) {
    std::string t = DefaultText(p);
    Replace(t, from, to);
    return Seal(t);
  }

  // One project per test, reused by every case of a loop. Each Load replaces what an earlier case
  // left in it.
  TProject project;
};

// ---------------------------------------------------------------------------------------------
// The defaults

TEST_F(ConfigTextTest, DefaultTextsCarryTheirChecksumsAndReadBackIntoThemselves) {
  // Each default resource paired with the checksum it carries in its [end] section.
  const struct {
    TCanProtocol Protocol;
    const char* Checksum;
  } cases[] = {{TCanProtocol::cpCanClassic, "7c27f1ea293937889c4710754e5be10b414466b9a3f0379ff8da3a883254ec22"},
               {TCanProtocol::cpCanFD, "f129ba02f30a8de16c62c758c5b975b9c694bdd027c0370cadea7bdc63140d97"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Checksum);
    const std::string text = DefaultText(c.Protocol);
    // The rule: SHA-256 of the text with byte-order mark and "0" in place of the checksum.
    std::string zeroed = std::string(kUtf8Bom) + text;
    // The stated checksum occurs once in the text, so this zeroes exactly the value the digest was
    // taken with.
    Replace(zeroed, c.Checksum, "0");
    EXPECT_EQ(kelo::platform::Sha256Hex(zeroed), c.Checksum);
    EXPECT_EQ(text.substr(0, 8), "[global]");  // no byte-order mark in the resource

    // The stream passed here has no byte-order mark, while saved text has one; both are accepted.
    ASSERT_TRUE(project.LoadFromConfigStream(text, &TBoardTypes::Embedded(), true));
    // front() is only evaluated when the expectation fails, that is when the list is not empty.
    EXPECT_TRUE(Messages(project).empty()) << Messages(project).front();
    const std::string out = Save();
    std::string expected = std::string(kUtf8Bom) + text;
    // The writer stamps the running application's version over the resource's 0.0.0.000. That is
    // the only content change, so the expected text only needs this edit and a fresh seal.
    Replace(expected, "app_version=0.0.0.000", "app_version=" + ConfigAppVersionText());
    Replace(expected, c.Checksum, "0");
    expected = Seal(expected);
    EXPECT_EQ(out, expected);
    // Only app_version changed the checksum: with the old version the digest is the stated one.
    std::string back = out;
    Replace(back, "app_version=" + ConfigAppVersionText(), "app_version=0.0.0.000");
    // Putting the old version back and resealing must give the resource exactly, once the writer's
    // byte-order mark is cut off.
    EXPECT_EQ(Seal(back).substr(3), text);
  }
}

TEST_F(ConfigTextTest, DefaultsDescribeTheTemperatureModule) {
  ASSERT_TRUE(Load(DefaultText(TCanProtocol::cpCanFD)));
  EXPECT_EQ(project.BoardTypeNo(), 16);
  EXPECT_EQ(project.BusData().CanProtocol(), TCanProtocol::cpCanFD);
  EXPECT_EQ(project.BusData().BitrateKind(), TBitrateFdKind::bfkSet);
  ASSERT_EQ(project.Symbols().Count(), 1);
  const TSymbol* s = project.Symbols().Items(0);
  EXPECT_EQ(s->Name(), "tempCh1234Ref");
  EXPECT_EQ(s->SymFormat(), TSymbolFormat::sfStandardFD);
  EXPECT_TRUE(s->BRS());
  EXPECT_EQ(s->DataLength(), 24);
  // CycleTime(true) gives the stored value divided by 1000: the text's cycletime=300000 reads as
  // 300.
  EXPECT_EQ(s->CycleTime(true), 300);
  ASSERT_EQ(s->Variables().Count(), 12);
  // A start at bit 176 lies 16 bits before the end of the 24-byte frame (24 * 8 = 192).
  EXPECT_EQ(s->Variables().Items(11)->BitStart(), 176);
  EXPECT_EQ(s->Variables().Items(11)->Source()->Name(), "temp4Ref");
  EXPECT_EQ(s->Variables().Items(11)->Name(), "Variable3");
  EXPECT_EQ(s->Variables().Items(11)->DataType(), TSignalDataType::sdtSigned);
  EXPECT_EQ(project.Definitions().Count(), 8);
  EXPECT_EQ(project.Curves().Items(7)->FOutputSignal->Name(), "led4B");
  EXPECT_EQ(project.KoTcSensors().Items(3)->RefTemp().Source()->Name(), "temp4Ref");
  // Items the text has no section for are disabled, whatever their read default.
  for (const auto& st : project.Statistics()) EXPECT_FALSE(st->Enabled());
  for (const auto& f : project.Functions()) EXPECT_FALSE(f->Enabled());
}

// ---------------------------------------------------------------------------------------------
// Verification

TEST_F(ConfigTextTest, VerificationIgnoresLayout) {
  ASSERT_TRUE(Load(DefaultText(TCanProtocol::cpCanClassic)));
  // The saved text carries a byte-order mark, CRLF line ends and a valid seal. None of the
  // variants below is resealed, so each passes only because the reader's check does not depend on
  // these layout differences.
  const std::string written = Save();
  const struct {
    const char* Name;
    std::string Text;
  } cases[] = {
      {"without byte-order mark", written.substr(3)},
      {"comments and blank lines", [&] {
         std::string t = written;
         // Adds a comment line, an empty line, a blanks-only line and an indented comment inside a
         // section.
         Replace(t, "[signal_3]\r\n", "; a comment\r\n\r\n  \r\n[signal_3]\r\n   ;another\r\n");
         Replace(t, "[global]", "; first line\r\n[global]");
         return t;
       }()},
      {"spaces around =", [&] {
         std::string t = written;
         Replace(t, "vendorid=373", "vendorid  =  373");
         Replace(t, "name=tempCh12", "\tname = tempCh12  ");
         return t;
       }()},
      {"LF line ends", [&] {
         std::string t;
         // Drops every CR, turning CRLF into LF.
         for (char c : written)
           if (c != '\r') t += c;
         return t;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_TRUE(Load(c.Text));
    EXPECT_TRUE(Messages(project).empty()) << Messages(project).front();
  }
}

TEST_F(ConfigTextTest, AnyChangedValueFailsVerification) {
  const std::string inconsistent = "Configuration data is inconsistent (checksum differs)";
  const std::string missing = "Configuration data could not be verified (checksum is missing)";
  // Cut just before "[end]", the text has no checksum key at all.
  std::string noEnd = DefaultText(TCanProtocol::cpCanClassic);
  noEnd = noEnd.substr(0, noEnd.find("[end]"));
  const struct {
    std::string From, To;
    std::vector<std::string> Expected;
  } cases[] = {
      {"vendorid=373", "vendorid=374", {inconsistent}},
      {"name=tempCh34", "name=tempCh43", {inconsistent}},
      {"sig_0=0.0625;0;5", "sig_0=0.0625;0;6", {inconsistent}},
      {"checksum_sha256=7c27", "checksum_sha256=7C27", {missing, inconsistent}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.To);
    // These edits are not resealed, so the stored checksum no longer matches the content.
    std::string t = DefaultText(TCanProtocol::cpCanClassic);
    Replace(t, c.From, c.To);
    EXPECT_FALSE(Load(t));
    EXPECT_EQ(Messages(project), c.Expected);
    // A failed verification leaves the project without symbols, whatever the text held.
    EXPECT_EQ(project.Symbols().Count(), 0);  // the model is not touched
  }
  EXPECT_FALSE(Load(noEnd));
  EXPECT_EQ(Messages(project), (std::vector<std::string>{missing, inconsistent}));
  // An empty text fails as well.
  EXPECT_FALSE(Load(""));
}

// ---------------------------------------------------------------------------------------------
// Reading

TEST_F(ConfigTextTest, GlobalSectionFailures) {
  const struct {
    std::string From, To, Message;
  } cases[] = {
      {"format=1", "format=2", "Unknown or not supported file format '2' defined in the global section."},
      {"boardtype=16\r\n", "", "The board type setting is missing in the global section."},
      {"boardtype=16", "boardtype=77", "The board type with the number '77' is not supported."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    // Edited reseals, so verification passes and only the global-section rule is reported.
    EXPECT_FALSE(Load(Edited(c.From, c.To)));
    ASSERT_EQ(project.LastErrors().CountOfError(), 1);
    EXPECT_EQ(Messages(project).back(), c.Message);
  }
  // Without a board-type catalogue the read fails even on the valid default text.
  EXPECT_FALSE(project.LoadFromConfigStream(DefaultText(TCanProtocol::cpCanClassic), nullptr, false));
  EXPECT_EQ(Messages(project).back(), "Board Types not initialized");
}

TEST_F(ConfigTextTest, VariableSectionsThatMatchNoMessageAreDropped) {
  // cansignal_3 belongs to message 0; direction 5 and a message index past the messages drop it.
  for (const std::string& edit : {std::string("direction=5"), std::string("msgid_idx=7")}) {
    std::string t = DefaultText(TCanProtocol::cpCanClassic);
    const auto at = t.find("[cansignal_3]");
    // Finds "key=" at or after the [cansignal_3] header and overwrites the key, the '=' and one
    // value character. For "direction=5": the key length is 9, so 9 + 2 = 11 characters are
    // replaced by "direction=5". This relies on the original values being single digits.
    t.replace(t.find(edit.substr(0, edit.find('=')) + "=", at), edit.find('=') + 2, edit);
    // Resealed, so the dropped variable is the only effect of the edit.
    ASSERT_TRUE(Load(Seal(t))) << edit;
    // Message 0 had 4 variables and the project had 12. With one section dropped they become 3 and
    // 11.
    EXPECT_EQ(project.Symbols().Items(0)->Variables().Count(), 3) << edit;
    EXPECT_EQ(project.Symbols().VarCount(), 11) << edit;
  }
}

TEST_F(ConfigTextTest, LengthMustSuitTheFrameFormat) {
  const struct {
    const char* Proto;
    const char* Len;
    int Expected;
  } cases[] = {{"proto=0", "len=24", 8}, {"proto=1", "len=20", 20}, {"proto=1", "len=9", 8}, {"proto=0", "len=5", 5}};
  for (const auto& c : cases) {
    std::string t = DefaultText(TCanProtocol::cpCanClassic);
    // The name, id and format lines pin the edit to the tempChRef message, whose length below is
    // set in the same place.
    Replace(t, "name=tempChRef\r\nid=0x102\r\nformat=0\r\nproto=0", std::string("name=tempChRef\r\nid=0x102\r\nformat=0\r\n") + c.Proto);
    Replace(t, "len=8\r\ntx_rtr=0\r\nnum_cansig=4\r\n\r\n[cansignal_0]", std::string(c.Len) + "\r\ntx_rtr=0\r\nnum_cansig=4\r\n\r\n[cansignal_0]");
    ASSERT_TRUE(Load(Seal(t)));
    // The pairs show the results: a classic frame with 24 gives 8, an FD frame with 20 keeps 20,
    // an FD frame with 9 gives 8, and a classic frame with 5 keeps 5.
    EXPECT_EQ(project.Symbols().Items(2)->DataLength(), c.Expected) << c.Proto << " " << c.Len;
  }
}

TEST_F(ConfigTextTest, PeriodStandsInForAMissingCycleTime) {
  // Only message 0's cycletime is replaced by period=100000, which reads as 100; message 1 still
  // reads 300.
  ASSERT_TRUE(Load(Edited("cycletime=300000", "period=100000")));
  EXPECT_EQ(project.Symbols().Items(0)->CycleTime(true), 100);
  EXPECT_EQ(project.Symbols().Items(1)->CycleTime(true), 300);
  // Out of range: the value stays.
  ASSERT_TRUE(Load(Edited("cycletime=300000", "cycletime=300000001")));
  // The load still succeeds, but 300000001 is not taken into the message.
  EXPECT_EQ(project.Symbols().Items(0)->CycleTime(), 0);
}

TEST_F(ConfigTextTest, TwoSignalsInOneVariableSectionGiveTwoVariables) {
  // Adds a second signal to the first variable section: factor 2, offset -5, signal index 19.
  ASSERT_TRUE(Load(Edited("num_signals=1\r\nsig_0=0.0625;0;1\r\n", "num_signals=2\r\nsig_0=0.0625;0;1\r\nsig_1=2;-5;19\r\n")));
  const TSymbol* s = project.Symbols().Items(0);
  ASSERT_EQ(s->Variables().Count(), 5);
  const TVariable* first = s->Variables().Items(1);
  const TVariable* extra = s->Variables().Items(2);
  EXPECT_EQ(extra->Source()->Name(), "led4B");
  EXPECT_EQ(extra->Factor(), 2);
  EXPECT_EQ(extra->Offset(), -5);
  // The extra variable takes the same bits, data type and byte order as the variable it shares its
  // section with.
  EXPECT_TRUE(extra->IsSame(first->BitStart(), first->BitLen(), first->DataType(), first->MotFrmt()));
  EXPECT_EQ(first->Source()->Name(), "temp1B");
  EXPECT_EQ(s->Variables().Items(3)->Source()->Name(), "temp2A");  // the next section follows
}

TEST_F(ConfigTextTest, DisabledCurveDefinitionKeepsTheNumbering) {
  ASSERT_TRUE(Load(Edited("[curvedef_2]\r\nenable=1", "[curvedef_2]\r\nenable=0")));
  EXPECT_FALSE(project.Definitions().Items(2)->Enabled());
  EXPECT_EQ(project.Definitions().Items(2)->Name(), "LED Controlling 3");
  const std::string out = Save();
  // By default the writer leaves out the disabled section but keeps the count at 8, so later
  // definitions keep their indexes.
  EXPECT_EQ(out.find("[curvedef_2]"), std::string::npos);
  EXPECT_NE(out.find("curvedefs=8\r\n"), std::string::npos);
  EXPECT_NE(out.find("[curvedef_3]\r\nenable=1\r\nname=LED Controlling 4"), std::string::npos);
  EXPECT_NE(Save(true).find("[curvedef_2]\r\nenable=0\r\nname=LED Controlling 3"), std::string::npos);
  // Read back, the missing section gives a disabled definition of the generated name.
  ASSERT_TRUE(Load(out));
  EXPECT_EQ(project.Definitions().Count(), 8);
  EXPECT_EQ(project.Definitions().Items(2)->Name(), "Definition 0");
  EXPECT_EQ(project.Definitions().Items(3)->Name(), "LED Controlling 4");
}

TEST_F(ConfigTextTest, ReferencesOutsideTheListsEndTheReading) {
  // Each edit pushes an index one past its list, or far past it: signal 19 is valid and 20 is not,
  // curve 7 is valid and 8 is not.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"sig_4=1;0;19", "sig_4=1;0;20"},
                                 {"curve_idx=7", "curve_idx=8"}, {"output=19", "output=99"}}) {
    EXPECT_FALSE(Load(Edited(from, to))) << to;
    // Exactly one error is reported before the reading stops.
    EXPECT_EQ(project.LastErrors().CountOfError(), 1) << to;
  }
  // A variable's reference outside the list just leaves it without a signal.
  ASSERT_TRUE(Load(Edited("sig_0=0.0625;0;0", "sig_0=0.0625;0;55")));
  EXPECT_EQ(project.Symbols().Items(0)->Variables().Items(0)->Source(), nullptr);
}

TEST_F(ConfigTextTest, HugeCountsReadOnlyTheSectionsThatExist) {
  std::string t = DefaultText(TCanProtocol::cpCanClassic);
  Replace(t, "messages_t=3", "messages_t=2000000000");
  Replace(t, "cansignals=12", "cansignals=9000000000000000000");
  Replace(t, "num_cansig=4", "num_cansig=2147483647");
  // Adds one section at the last index the huge count allows. The 5-second bound below shows that
  // the reader does not step through all two billion indexes.
  Replace(t, "[end]", "[message_t_1999999999]\r\nname=far\r\n\r\n[end]");
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(Load(Seal(t)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The three default transmit messages plus the far one make 4.
  ASSERT_EQ(project.Symbols().XmtCount(), 4);
  EXPECT_EQ(project.Symbols().Items(3)->Name(), "far");
  // Still 12: num_cansig=2147483647 adds no variables, because no further sections exist.
  EXPECT_EQ(project.Symbols().VarCount(), 12);
}

TEST_F(ConfigTextTest, CustomBitRatesAndProtocolRules) {
  const std::string custom = "bitrate_clock=80\r\nbitrate_nom=10;12;3;1\r\nbitrate_data=4;7;2;1";
  // FD with custom timings; a nominal text the module does not take gives the warning.
  ASSERT_TRUE(Load(Edited("canprotocol=0\r\nbitrate=1", "canprotocol=1\r\n" + custom)));
  EXPECT_EQ(project.BusData().BitrateKind(), TBitrateFdKind::bfkCustom);
  EXPECT_TRUE(Messages(project).empty());
  // The writer emits the three custom keys in this order, directly before hl_protocol.
  EXPECT_NE(Save().find(custom + "\r\nhl_protocol=0"), std::string::npos);
  ASSERT_TRUE(Load(Edited("canprotocol=0\r\nbitrate=1", "bitrate_nom=0;0;0;0")));
  EXPECT_EQ(project.BusData().CanProtocol(), TCanProtocol::cpCanFD);  // no protocol key: FD for custom
  ASSERT_EQ(Messages(project).size(), 1u);
  // rfind(..., 0) == 0 is a prefix test. f_clock=80000000 is bitrate_clock=80 times 1,000,000, and
  // brp=0 comes from the zeroed nominal text.
  EXPECT_EQ(Messages(project)[0].rfind("General: The nominal bit rate is not supported (f_clock=80000000,brp=0", 0), 0u);
  // CAN 2.0 with a preset conflicts; with a custom 500 kbit/s it takes the classic index.
  ASSERT_TRUE(Load(Edited("bitrate=1", "bitrateset=3")));
  // The conflict is a warning only: the load above succeeded.
  EXPECT_EQ(Messages(project), std::vector<std::string>{"General: The defined 'bit rate preset' setting is conflicted with the CAN protocol 2.0"});
  ASSERT_TRUE(Load(Edited("bitrate=1", "bitrate_nom=10;12;3;1")));
  EXPECT_EQ(project.BusData().BitrateKind(), TBitrateFdKind::bfkNone);
  EXPECT_EQ(project.BusData().FnBitrate, 1);
}

TEST_F(ConfigTextTest, EveryServiceSurvivesWritingAndReading) {
  const auto catalogue = kelo::platform::ReadWholeFile(KELO_TEST_DATA_DIR "/config/AllServicesBoardType.xml");
  ASSERT_TRUE(catalogue);
  // Builds a catalogue from the test data's XML bytes, so the board offers every service
  // configured below.
  const TBoardTypes everything({reinterpret_cast<const unsigned char*>(catalogue->data()), catalogue->size()});
  ASSERT_TRUE(project.LoadFromConfigStream(DefaultText(TCanProtocol::cpCanClassic), &everything, false));
  TSignal* a = project.Signals().Items(4);
  TSignal* b = project.Signals().Items(9);
  TDigitalInput* di = project.DigitalInputs().Items(1);
  di->SetEnabled(true);
  di->FePullKind = TPullKind::pullDown;
  di->AddSignal(a, 2, 1, TDigitalInputType::ditFrequency);
  di->FdMinFrequency = 2.5;
  TDigitalOutput* dout = project.DigitalOutputs().Items(2);
  dout->SetEnabled(true);
  dout->FeType = TDigitalOutputType::dotPWM;
  dout->FdFrequency = 100.5;
  dout->FSignal.SetSource(b);
  TDigitalFunction* df = project.DigitalFunctions().Items(0);
  df->FdwInputMask = 5;
  df->FeType = TDigitalFunctionType::dftXOR;
  TAnalogInput* ai = project.AnalogInputs().Items(9);
  ai->SetEnabled(true);
  ai->FnRange = 2;
  ai->AddSignal(b, 0.5, 1);
  project.AnalogOutputs().Items(1)->SetEnabled(true);
  project.FrequencyOutputs().Items(0)->SetEnabled(true);
  project.FrequencyOutputs().Items(0)->FDutycycleValue.SetSource(a);
  TStatistic* st = project.Statistics().Items(3);
  st->SetEnabled(true);
  st->SetTypeAsOrdinal(9);
  st->FSignal = a;
  TFunction* fn = project.Functions().Items(5);
  fn->SetEnabled(true);
  fn->SetCodeAsFileNumber(TFunction::FileNumberOf(TFunctionCode::fcLIMIT));
  fn->AddInputSignal(a);
  // A null input signal is kept in its slot and written as "none" (sig_in_1=none).
  fn->AddInputSignal(nullptr);
  fn->AddOutputSignal(b);
  fn->SetParam(0, "10");
  fn->FsInfoText = "note";
  TRotaryEncoder* re = project.RotaryEncoders().Items(1);
  re->SetEnabled(true);
  re->FnMaxLimit = 99;
  // Written back as bitpos=7, bitlen=12, bitorder=1.
  project.Symbols().Items(0)->Variables().Items(0)->Initialize(7, 12, true);
  TSymbol* rx = project.AddReceiveSymbol();
  rx->SetName("rx");
  rx->SetTimeout(5000);
  rx->AddVariable(b)->SetFactor(0.25);

  const std::string first = Save();
  TProject second;
  ASSERT_TRUE(second.LoadFromConfigStream(first, &everything, false));
  std::string again;
  ASSERT_TRUE(second.SaveAsConfigStream(again));
  // A second project read from the first text must write exactly the same bytes.
  EXPECT_TRUE(again == first);
  // In sig_0=2;1;4;1 the 4 is the index of signal `a`; in the analog line below, 9 is signal `b`.
  EXPECT_NE(first.find("[digital_in_1]\r\nenable=1\r\ninvert=0\r\npullup=0\r\npulldown=1\r\ncantrigger=0\r\nminfreq=2.5\r\nnum_signals=1\r\nsig_0=2;1;4;1"), std::string::npos);
  EXPECT_NE(first.find("[analog16_in_1]\r\nenable=1\r\ntau=0\r\nrange=2\r\nnum_signals=1\r\nsig_0=0.5;1;9"), std::string::npos);
  EXPECT_NE(first.find("[analog12_out_1]"), std::string::npos);
  EXPECT_NE(first.find("[frequency_out_0]\r\nenable=1\r\nsig_0=1;0;none\r\nsig_1=1;0;4"), std::string::npos);
  EXPECT_NE(first.find("[function_5]\r\nenable=1\r\ncode="), std::string::npos);
  EXPECT_NE(first.find("sig_in_1=none\r\n"), std::string::npos);
  EXPECT_NE(first.find("[message_r_0]\r\nenable=1\r\nname=rx\r\nid=0x0\r\nformat=0\r\nproto=0\r\nchannel=0\r\ntype=0\r\ntimeout=5000\r\nlen=8\r\nnum_cansig=1"), std::string::npos);
  EXPECT_NE(first.find("bitpos=7\r\nbitlen=12\r\nbitorder=1"), std::string::npos);
}

// What the writer writes, its reader reads back: values the reader would trim or split are
// refused or cleaned on their way in (the setters) and on their way out (the writer, for texts
// set directly), so a saved text always verifies and gives the same text again.
TEST_F(ConfigTextTest, ASavedTextAlwaysReadsBack) {
  ASSERT_TRUE(Load(DefaultText(TCanProtocol::cpCanClassic)));
  TSignal* sig = project.Signals().Items(0);
  // The trailing blank is trimmed.
  sig->SetUnit("°C ");
  EXPECT_EQ(sig->Unit_(), "°C");
  // A value with a line break is refused and the unit keeps °C.
  sig->SetUnit("deg\r\n[end]");  // a line break would start a line of its own
  EXPECT_EQ(sig->Unit_(), "°C");
  TSymbol* sym = project.Symbols().Items(0);
  // Whether refused or cut at the break, the name stays tempCh12, so no extra [end] line can reach
  // the text.
  sym->SetName("tempCh12\r\n[end]\r\nchecksum_sha256=0");
  EXPECT_EQ(sym->Name(), "tempCh12");
  sym->SetName("\ttabbed\t");  // blanks and tabs around a name go
  EXPECT_EQ(sym->Name(), "tabbed");
  project.Signals().Items(1)->SetName("two\nlines");
  EXPECT_EQ(project.Signals().Items(1)->Name(), "temp1B");
  // Texts set directly on the model: the writer cleans them; a description keeps its ";".
  project.Definitions().Items(0)->Scale().FsDescriptionX = "Temperature; raw\r\n";
  TFunction* fn = project.Functions().Items(0);
  fn->SetEnabled(true);
  // On writing, the line break becomes a blank and the trailing blank goes, giving "first line
  // second line".
  fn->FsInfoText = "first line\nsecond line ";
  const std::string first = Save();
  TProject second;
  ASSERT_TRUE(second.LoadFromConfigStream(first, &TBoardTypes::Embedded(), false)) << Messages(second).front();
  // The saved text reads back without any error or warning.
  EXPECT_EQ(second.LastErrors().Count(), 0);
  EXPECT_EQ(second.Signals().Items(0)->Unit_(), "°C");
  EXPECT_EQ(second.Definitions().Items(0)->Scale().FsDescriptionX, "Temperature; raw");
  EXPECT_EQ(second.Functions().Items(0)->FsInfoText, "first line second line");
  std::string again;
  ASSERT_TRUE(second.SaveAsConfigStream(again));
  EXPECT_TRUE(again == first);
}

// A text read with a catalogue of the caller's is validated against that catalogue, and the
// project names its board type from it when asked with it: here board type 16 is a bench board
// without PWM, so the PWM output of the text is reported with that board's name.
TEST_F(ConfigTextTest, ValidationAndBoardTypeTextUseTheCatalogueGiven) {
  const auto catalogue = kelo::platform::ReadWholeFile(KELO_TEST_DATA_DIR "/config/AllServicesBoardType.xml");
  ASSERT_TRUE(catalogue);
  const TBoardTypes everything({reinterpret_cast<const unsigned char*>(catalogue->data()), catalogue->size()});
  ASSERT_TRUE(project.LoadFromConfigStream(DefaultText(TCanProtocol::cpCanClassic), &everything, false));
  TDigitalOutput* out = project.DigitalOutputs().Items(2);
  out->SetEnabled(true);
  out->FeType = TDigitalOutputType::dotPWM;
  out->FSignal.SetSource(project.Signals().Items(3));
  const std::string text = Save();

  std::string benchXml = *catalogue;
  // The bench catalogue differs from the full one only in its name and in having no PWM entry.
  Replace(benchXml, "Name=\"Every service\"", "Name=\"Bench board\"");
  Replace(benchXml, "<PWM>ALL</PWM>", "");
  const TBoardTypes bench({reinterpret_cast<const unsigned char*>(benchXml.data()), benchXml.size()});
  TProject read;
  // Validation against the caller's catalogue reports the PWM output under the bench board's name.
  ASSERT_TRUE(read.LoadFromConfigStream(text, &bench, true));
  const auto messages = Messages(read);
  EXPECT_NE(std::find(messages.begin(), messages.end(),
                      "Digital Outputs: Type (PWM) of 'Output 2' not supported for 'Bench board'"),
            messages.end());
  EXPECT_EQ(read.BoardTypeText(&bench), "Bench board");
  // Without a catalogue, the name comes from the built-in one for board type 16.
  EXPECT_EQ(read.BoardTypeText(), TBoardTypes::Embedded().DisplayNameOf(16, "Unknown"));
  // Validating again with the catalogue gives the same; with the built-in one its own name.
  read.LastErrors().Reset();
  // Validate returns true although the PWM report is present, so that report does not count as a
  // failing error.
  EXPECT_TRUE(read.Validate(TProjectFormat::pfConfig, &bench));
  EXPECT_EQ(Messages(read), messages);
}

// ---------------------------------------------------------------------------------------------
// The text as a file

TEST_F(ConfigTextTest, ConfigFileSavesWithBackupAndReadsBack) {
  kelo::testing::TTempDir dir;
  const std::string file = dir / "module.ini";
  ASSERT_TRUE(Load(DefaultText(TCanProtocol::cpCanClassic)));
  ASSERT_TRUE(project.SaveAsConfigFile(file));
  // The second save finds the file in place and keeps its old content as "module.ini.~1~".
  ASSERT_TRUE(project.SaveAsConfigFile(file));
  EXPECT_TRUE(kelo::platform::FileExists(file + ".~1~"));
  TProject read;
  ASSERT_TRUE(read.LoadFromConfigFile(file, &TBoardTypes::Embedded()));
  // The read sets a save date, so it differs from the clock's epoch.
  EXPECT_NE(read.FdtSaveDate, std::chrono::system_clock::time_point{});
  EXPECT_FALSE(read.LoadFromConfigFile(dir / "none.ini", &TBoardTypes::Embedded()));
  // The message names only the file, not its directory.
  EXPECT_EQ(Messages(read), std::vector<std::string>{"File 'none.ini' not found"});
}

TEST_F(ConfigTextTest, FailedConfigFileSaveKeepsTheOldFile) {
  kelo::testing::TTempDir dir;
  const std::string file = dir / "module.ini";
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(file, "old content"));
  ASSERT_TRUE(Load(DefaultText(TCanProtocol::cpCanClassic)));
  for (long long bytes : {0LL, 1LL, 100LL, 5000LL}) {
    // Makes writes fail once `bytes` bytes are written; 0 fails at the first byte. It is reset
    // with -1 before the file is read back, so the check's own read is not affected.
    kelo::platform::FailWritesAfterForTests(bytes);
    EXPECT_FALSE(project.SaveAsConfigFile(file)) << bytes;
    kelo::platform::FailWritesAfterForTests(-1);
    // Every failed save, wherever it broke off, leaves the earlier content in place.
    EXPECT_EQ(kelo::platform::ReadWholeFile(file).value_or(""), "old content") << bytes;
    EXPECT_EQ(Messages(project).back(), "File 'module.ini' could not be saved");
  }
}

}  // namespace
