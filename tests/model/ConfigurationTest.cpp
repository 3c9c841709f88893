// The configuration holder: the two default projects, protocol switching, units and scaling, and
// the program's own file (.kalv) with its checksum and backup copies.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "Config.Classes.h"
#include "Config.Text.h"
#include "Digest.h"
#include "Files.h"
#include "NumberText.h"
#include "TempDir.h"

using namespace kelo::model;
using kelo::platform::TCanProtocol;
using TCEC = TConfigErrorCode;

namespace {

void Replace(std::string& text, const std::string& from, const std::string& to) {
  const auto pos = text.find(from);
  ASSERT_NE(pos, std::string::npos) << from;
  text.replace(pos, from.size(), to);
}

class ConfigurationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kelo::platform::SetLocaleDecimalSeparator('.');
    config.InitConfigurations(TBoardTypes::Embedded());
  }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }

  TSymbol* Xmt(TCanProtocol p, int i) { return config.ProjectOf(p).Symbols().GetXmtSymbol(i); }
  TVariable* Var(TCanProtocol p, const std::string& signal) { return Var(config, p, signal); }
  // The variable whose source signal has that name.
  static TVariable* Var(TConfiguration& holder, TCanProtocol p, const std::string& signal) {
    for (const auto& s : holder.ProjectOf(p).Symbols())
      for (const auto& v : s->Variables())
        if (v->SourceName() == signal) return v.get();
    return nullptr;
  }
  std::string Saved() {
    EXPECT_TRUE(config.SaveToFile(file, false)) << config.GetLastSaveErrorText();
    return kelo::platform::ReadWholeFile(file).value_or("");
  }
  // Writes `text` as the file and opens it in a fresh holder.
  bool Open(const std::string& text, TConfiguration& target, bool can_read_protocol = true) {
    EXPECT_TRUE(kelo::platform::WriteFileAtomic(file, text));
    return static_cast<bool>(target.LoadFromFile(file, can_read_protocol));
  }

  kelo::testing::TTempDir dir;
  std::string file = dir / "module.kalv";
  TConfiguration config;
};

TEST_F(ConfigurationTest, DefaultsFillBothProjects) {
  EXPECT_EQ(config.SelectedProtocol(), TCanProtocol::cpCanClassic);
  EXPECT_EQ(config.CanProject().Symbols().XmtCount(), 3);
  EXPECT_EQ(config.CanFdProject().Symbols().XmtCount(), 1);
  EXPECT_EQ(config.CanFdProject().BusData().CanProtocol(), TCanProtocol::cpCanFD);
  EXPECT_EQ(config.BoardType(), 16);
  EXPECT_EQ(config.LedSettings().Count(), 8);
  EXPECT_EQ(config.MeasureUnitText(), "°C");
  // The LED ranges are views on the selected project's first definition.
  EXPECT_EQ(config.LedSettings().Items(0)->Items(1)->PointFrom(), config.Definitions().Items(0)->GetDefPoint(1));
  // Reloading rebuilds the LED settings on the new definitions.
  config.InitConfigurations(TBoardTypes::Embedded());
  EXPECT_EQ(config.LedSettings().Items(7)->Items(5)->PointFrom(), config.Definitions().Items(7)->GetDefPoint(8));
}

TEST_F(ConfigurationTest, SwitchingProtocolCarriesTheEdits) {
  TLedItem* before = config.LedSettings().Items(0)->Items(0);
  config.SetSelectedProtocol(TCanProtocol::cpCanClassic);  // already selected: nothing at all
  EXPECT_EQ(config.LedSettings().Items(0)->Items(0), before);

  // The unit first: a unit change converts the LED limits, and so the curve points.
  config.SetMeasureUnit(TMeasureUnitType::mutKelvin);
  TSymbol* can0 = Xmt(TCanProtocol::cpCanClassic, 0);
  can0->SetCanId(0x123456);  // extended
  can0->SetCycleTime(50, true);
  Xmt(TCanProtocol::cpCanClassic, 1)->SetCanId(0x222);  // only message 0 travels
  Var(TCanProtocol::cpCanClassic, "temp3B")->SetFactor(0.5);
  Var(TCanProtocol::cpCanClassic, "temp3B")->SetDataFormatAsString("Motorola");
  Var(TCanProtocol::cpCanClassic, "temp1A")->SetOffset(-3);
  config.Definitions().Items(1)->GetDefPoint(2)->SetX(7.5);

  config.SetSelectedProtocol(TCanProtocol::cpCanFD);
  TSymbol* fd0 = Xmt(TCanProtocol::cpCanFD, 0);
  EXPECT_EQ(fd0->SymFormat(), TSymbolFormat::sfExtendedFD);
  EXPECT_EQ(fd0->CanId(), 0x123456);
  EXPECT_EQ(fd0->CycleTime(true), 50);
  EXPECT_EQ(fd0->DataLength(), 24);
  EXPECT_EQ(Var(TCanProtocol::cpCanFD, "temp3B")->Factor(), 0.5);
  EXPECT_TRUE(Var(TCanProtocol::cpCanFD, "temp3B")->MotFrmt());
  EXPECT_EQ(Var(TCanProtocol::cpCanFD, "temp1A")->Offset(), -3);
  EXPECT_EQ(Var(TCanProtocol::cpCanFD, "temp4A")->Factor(), 0.0625);
  EXPECT_EQ(config.Definitions().Items(1)->GetDefPoint(2)->X(), 7.5);
  EXPECT_EQ(config.MeasureUnit(), TMeasureUnitType::mutKelvin);
  EXPECT_EQ(config.LedSettings().Items(1)->Items(1)->PointTo(), config.CanFdProject().Definitions().Items(1)->GetDefPoint(2));

  // And back: the FD edits reach the CAN 2.0 project, its format stays classic.
  fd0->SetCanId(0x300);
  Var(TCanProtocol::cpCanFD, "temp4Ref")->SetDataTypeAsString("Unsigned");
  config.SetSelectedProtocol(TCanProtocol::cpCanClassic);
  EXPECT_EQ(Xmt(TCanProtocol::cpCanClassic, 0)->SymFormat(), TSymbolFormat::sfExtended);
  EXPECT_EQ(Xmt(TCanProtocol::cpCanClassic, 0)->CanId(), 0x300);
  EXPECT_EQ(Xmt(TCanProtocol::cpCanClassic, 1)->CanId(), 0x222);
  EXPECT_EQ(Var(TCanProtocol::cpCanClassic, "temp4Ref")->DataType(), TSignalDataType::sdtUnsigned);
}

// The LED settings view the curve points of the selected project: every path that replaces the
// project rebuilds them before anyone can read a freed point, and tells the subscribers once,
// after the rebuild, so that a page holding ranges takes them again.
TEST_F(ConfigurationTest, LedSettingsFollowEveryReplacementOfTheProject) {
  int told = 0;
  auto subscription = config.SubscribeProjectReplaced([&](TConfiguration& c) {
    ++told;
    if (c.Definitions().Count() > 0) {
      EXPECT_EQ(c.LedSettings().Items(0)->Items(1)->PointFrom(), c.Definitions().Items(0)->GetDefPoint(1));
    }
  });
  // Reads through the ranges: a stale one would read freed memory.
  const auto current = [&] {
    TLedSettings& leds = config.LedSettings();
    if (leds.Count() != 8) return false;
    for (int i = 0; i < leds.Count(); ++i)
      for (int j = 0; j < leds.Items(i)->Count(); ++j) {
        const TLedItem* item = leds.Items(i)->Items(j);
        const TCurveDefinition* definition = config.Definitions().Items(i);
        for (const TCurvePoint* point : {item->PointFrom(), item->PointTo()}) {
          if (!point) continue;
          bool own = false;  // a point of the selected project's definition
          for (int k = 0; k < definition->CurvePoints(); ++k) own = own || definition->GetDefPoint(k) == point;
          if (!own) return false;
        }
        if (item->PointFrom() && item->TemperatureFrom() != item->PointFrom()->X()) return false;
      }
    return true;
  };
  const auto bytes = DefaultConfigResource(TCanProtocol::cpCanClassic);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());

  ASSERT_TRUE(config.Project().LoadFromConfigStream(text, &TBoardTypes::Embedded(), false));  // the project's own read
  EXPECT_TRUE(current());
  EXPECT_EQ(told, 1);
  config.Project().Clear();
  EXPECT_EQ(config.LedSettings().Count(), 0);  // no definitions, no ranges
  EXPECT_EQ(told, 2);
  ASSERT_TRUE(config.Project().LoadFromConfigStream(text, &TBoardTypes::Embedded(), false));
  config.Project().Init(TBoardTypes::Embedded().Find(16), 0, nullptr, true);
  EXPECT_TRUE(current());
  EXPECT_EQ(told, 4);
  // A read that fails after the project was cleared (a board type that is not in the catalogue).
  std::string other(text);
  const auto at = other.find("boardtype=16");
  ASSERT_NE(at, std::string::npos);
  other.replace(at, 12, "boardtype=99");
  TConfigIni ini = TConfigIni::Parse(other);
  ini.WriteString("end", "checksum_sha256", "0");
  ini.WriteString("end", "checksum_sha256", kelo::platform::Sha256Hex(ini.Text(true)));
  EXPECT_FALSE(config.Project().LoadFromConfigStream(ini.Text(true), &TBoardTypes::Embedded(), false));
  EXPECT_EQ(told, 5);
  EXPECT_TRUE(config.LedSettings().Count() == 0 || current());

  config.InitConfigurations(TBoardTypes::Embedded());
  EXPECT_TRUE(current());
  EXPECT_EQ(told, 6);  // once for the whole reload
  config.SetSelectedProtocol(TCanProtocol::cpCanFD);
  EXPECT_TRUE(current());
  EXPECT_EQ(told, 7);
  ASSERT_TRUE(config.SaveToFile(file, false));
  config.SetSelectedProtocol(TCanProtocol::cpCanClassic);
  EXPECT_EQ(told, 8);
  ASSERT_TRUE(config.LoadFromFile(file, true));  // switches to CAN FD on the way
  EXPECT_TRUE(current());
  EXPECT_EQ(told, 9);
  EXPECT_FALSE(config.LoadFromFile(dir / "missing.kalv", true));
  EXPECT_EQ(told, 10);
  // The other project's reload leaves the ranges of the selected one alone.
  ASSERT_TRUE(config.CanProject().LoadFromConfigStream(text, &TBoardTypes::Embedded(), false));
  EXPECT_TRUE(current());
  EXPECT_EQ(told, 10);
  config.ResetToDefault(TBoardTypes::Embedded());
  EXPECT_TRUE(current());
  EXPECT_EQ(told, 11);

  subscription.Reset();
  config.InitConfigurations(TBoardTypes::Embedded());
  EXPECT_EQ(told, 11);
}

TEST_F(ConfigurationTest, CurvePointsTravelOnlyBetweenMatchingDefinitions) {
  TProject& can = config.CanProject();
  TProject& fd = config.CanFdProject();
  can.Definitions().Items(0)->GetDefPoint(0)->SetX(-30);
  can.Definitions().Items(1)->GetDefPoint(0)->SetX(-31);
  fd.Definitions().Items(1)->SetCurvePoints(8);  // a different point count: skipped
  TConfiguration::CopyCurvePoints(can, fd);
  EXPECT_EQ(fd.Definitions().Items(0)->GetDefPoint(0)->X(), -30);
  EXPECT_EQ(fd.Definitions().Items(1)->GetDefPoint(0)->X(), -20);

  can.Definitions().Items(0)->GetDefPoint(0)->SetX(-40);
  config.LedSettings().Clear();  // the settings view the definition removed next
  can.Definitions().RemoveDefinition(can.Definitions().Items(7));
  TConfiguration::CopyCurvePoints(can, fd);  // different definition counts: nothing at all
  EXPECT_EQ(fd.Definitions().Items(0)->GetDefPoint(0)->X(), -30);
}

TEST_F(ConfigurationTest, AssignScalingForFahrenheit) {
  double factor = 0, offset = 0;
  ASSERT_TRUE(TMeasurement::GetScaling(TMeasureUnitType::mutFahrenheit, factor, offset));
  config.AssignScaling(factor, offset, TMeasurement::DisplayText(TMeasureUnitType::mutFahrenheit));
  for (const auto& sensor : config.KoTcSensors()) {
    for (int c = 0; c < TKoTcSensor::kChannelCount; ++c) {
      const TScaledSignal& s = sensor->Channel(c);
      const bool temperature = c < 3;
      EXPECT_EQ(s.Factor(), temperature ? 1.8 : 1.0) << c;
      EXPECT_EQ(s.Offset(), temperature ? 32.0 : 0.0) << c;
      EXPECT_EQ(s.SourceUnit(), temperature ? "°F" : "") << c;
    }
  }
  EXPECT_EQ(config.CanFdProject().KoTcSensors().Items(0)->TempChanneA().Factor(), 1.0);  // only the selected project
}

// A unit change as the Temperatures page and `kalvo set unit=` make it: the configuration keeps the
// LED ranges and the sensors' scaling true by itself.
void SwitchUnit(TConfiguration& c, TMeasureUnitType unit) { c.SetMeasureUnit(unit); }

std::string ConfigText(TProject& p) {
  std::string text;
  EXPECT_TRUE(p.SaveAsConfigStream(text));
  return text;
}

// Empty when equal, else the two texts around their first difference.
std::string Difference(const std::string& a, const std::string& b) {
  if (a == b) return {};
  size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  const size_t from = at < 40 ? 0 : at - 40;
  return "...'" + a.substr(from, 80) + "' vs '" + b.substr(from, 80) + "'";
}

// A temperature signal whose coded range cannot carry the sensor's whole range (0 K to 1400 °C) in
// the configured unit is said, naming the signal and both ranges; the file keeps its scaling.
TEST_F(ConfigurationTest, TemperatureSignalsTooNarrowForTheSensorsRangeAreWarnedAbout) {
  struct TCase {
    TMeasureUnitType unit;
    const char* scale;  // of every temperature signal; nullptr: the default 0.0625
    size_t warnings;
  };
  const TCase cases[] = {
      {TMeasureUnitType::mutCelsius, nullptr, 0},      // -2048 ... 2047.875 °C holds -273.15 ... 1400
      {TMeasureUnitType::mutKelvin, nullptr, 0},       // holds 0 ... 1673.15 K
      {TMeasureUnitType::mutFahrenheit, nullptr, 12},  // 2047.875 °F < 2552 °F
      {TMeasureUnitType::mutFahrenheit, "0.125", 0},   // -4096 ... 4095.75 °F
      {TMeasureUnitType::mutCelsius, "0.03125", 12},   // 1023.9375 °C < 1400 °C
  };
  for (const TCase& c : cases) {
    SwitchUnit(config, c.unit);
    for (int i = 0; i < config.Project().Symbols().XmtCount(); ++i)
      for (const auto& v : config.Project().Symbols().GetXmtSymbol(i)->Variables())
        v->SetFactorAsString(c.scale ? c.scale : "0.0625");
    const auto warnings = config.TemperatureRangeWarnings();
    EXPECT_EQ(warnings.size(), c.warnings) << TMeasurement::DisplayText(c.unit) << " " << (c.scale ? c.scale : "");
    if (c.unit == TMeasureUnitType::mutFahrenheit && !c.scale) {
      ASSERT_FALSE(warnings.empty());
      EXPECT_EQ(warnings[0], "tempCh12.temp1A: its coded range -2048 ... 2047.875 °F cannot carry the sensor's whole "
                             "range -459.67 ... 2552 °F; a temperature beyond it is sent at the signal's limit");
    }
  }
}

// The own file carries the unit's name, not the sensors' scaling: the holder applies the scaling
// again after opening, so a file saved in °F (or K) opens to the configuration text of the default
// switched to that unit; a file saved in °C opens to the default text itself.
TEST_F(ConfigurationTest, AnOpenedFileHasTheScalingOfItsUnit) {
  for (const auto protocol : {TCanProtocol::cpCanClassic, TCanProtocol::cpCanFD})
    for (const auto unit : {TMeasureUnitType::mutFahrenheit, TMeasureUnitType::mutKelvin, TMeasureUnitType::mutCelsius}) {
      SCOPED_TRACE(TMeasurement::UnitToString(unit) + (protocol == TCanProtocol::cpCanFD ? " CAN FD" : " CAN 2.0"));
      TConfiguration edited;
      edited.InitConfigurations(TBoardTypes::Embedded());
      edited.SetSelectedProtocol(protocol);
      if (unit != TMeasureUnitType::mutCelsius) SwitchUnit(edited, unit);  // Celsius: the default as it is
      const std::string expected = ConfigText(edited.Project());
      ASSERT_TRUE(edited.SaveToFile(file, false));
      TConfiguration opened;
      opened.InitConfigurations(TBoardTypes::Embedded());
      ASSERT_TRUE(opened.LoadFromFile(file, true)) << opened.GetLastOpenErrorText();
      EXPECT_EQ(Difference(ConfigText(opened.Project()), expected), "");
      double factor = 0, offset = 0;
      TMeasurement::GetScaling(unit, factor, offset);
      TKoTcSensor* sensor = opened.KoTcSensors().Items(3);
      EXPECT_EQ(sensor->RefTemp().Factor(), factor);
      EXPECT_EQ(sensor->RefTemp().Offset(), offset);
      if (unit != TMeasureUnitType::mutCelsius) {
        EXPECT_EQ(sensor->TempChanneB().SourceUnit(), TMeasurement::DisplayText(unit));
      }
    }
  // The °F sensors of the question: 1.8 and 32.
  TKoTcSensor* sensor = config.KoTcSensors().Items(0);
  SwitchUnit(config, TMeasureUnitType::mutFahrenheit);
  EXPECT_EQ(sensor->TempChanneA().Factor(), 1.8);
  EXPECT_EQ(sensor->TempChanneA().Offset(), 32);
}

// Switching the protocol carries the unit to the other project together with its scaling.
TEST_F(ConfigurationTest, SwitchingProtocolCarriesTheUnitsScaling) {
  SwitchUnit(config, TMeasureUnitType::mutFahrenheit);
  config.SetSelectedProtocol(TCanProtocol::cpCanFD);
  for (const auto& sensor : config.KoTcSensors()) {
    EXPECT_EQ(sensor->TempChanneA().Factor(), 1.8);
    EXPECT_EQ(sensor->RefTemp().Offset(), 32);
    EXPECT_EQ(sensor->TempChanneB().SourceUnit(), "°F");
  }
  // And back in °C: factor 1, offset 0, and no °F left on the signals.
  SwitchUnit(config, TMeasureUnitType::mutCelsius);
  config.SetSelectedProtocol(TCanProtocol::cpCanClassic);
  for (const auto& sensor : config.KoTcSensors()) {
    EXPECT_EQ(sensor->TempChanneA().Factor(), 1.0);
    EXPECT_EQ(sensor->RefTemp().Offset(), 0.0);
    EXPECT_EQ(sensor->TempChanneB().SourceUnit(), "°C");
  }
}

TEST_F(ConfigurationTest, UnitNamesAsFilesSpellThem) {
  EXPECT_EQ(TMeasurement::StringToUnit("cElCiUs", TMeasureUnitType::mutKelvin), TMeasureUnitType::mutCelsius);
  EXPECT_EQ(TMeasurement::StringToUnit("CELCIUS", TMeasureUnitType::mutKelvin), TMeasureUnitType::mutCelsius);
  EXPECT_EQ(TMeasurement::StringToUnit("Celsius", TMeasureUnitType::mutKelvin), TMeasureUnitType::mutKelvin);
}

// ---------------------------------------------------------------------------------------------
// The own file

TEST_F(ConfigurationTest, SavedFileOpensVerifiedWithTheEdits) {
  config.SetSelectedProtocol(TCanProtocol::cpCanFD);
  config.SetMeasureUnit(TMeasureUnitType::mutFahrenheit);
  Xmt(TCanProtocol::cpCanFD, 0)->SetCanId(0x456);
  Xmt(TCanProtocol::cpCanFD, 0)->SetBRS(false);
  Var(TCanProtocol::cpCanFD, "temp2B")->SetFactor(0.125);
  TLedItems* led = config.LedSettings().Items(2);
  led->Items(1)->SetModeAsInteger(5);
  led->Items(2)->SetTempToAsString("80");
  config.LedSettings().Items(4)->SetEnabled(false);
  const std::string text = Saved();
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<KalvoConfig FormatVersion=\"1\">\n    <Checkum Type=\"SHA256\">", 0), 0u);
  EXPECT_NE(text.find("<SaveDate>1899-12-30T00:00:00.000Z</SaveDate>"), std::string::npos);
  EXPECT_NE(text.find("<ProtocolSettings>CANFD</ProtocolSettings>"), std::string::npos);
  EXPECT_NE(text.find("<Symbol CanID=\"456h\" Type=\"StandardFD\" DLC=\"12\" CycleTime=\"300000\" BRS=\"0\">"), std::string::npos);
  EXPECT_NE(text.find("<Variable_temp2B DataType=\"Signed\" DataFormat=\"Intel\" Scale=\"0.125\" Offset=\"0\" />"), std::string::npos);
  EXPECT_NE(text.find("<SymbolCh12 CanID=\"456h\" Type=\"Standard\" DLC=\"8\" CycleTime=\"300000\">"), std::string::npos);

  TConfiguration other;
  other.InitConfigurations(TBoardTypes::Embedded());
  ASSERT_TRUE(Open(text, other)) << other.GetLastOpenErrorText();
  EXPECT_EQ(other.LastOpenError(), TCEC::cecNone);
  EXPECT_EQ(other.GetLastOpenErrorText(), "");
  EXPECT_TRUE(other.IsFD());
  EXPECT_EQ(other.MeasureUnit(), TMeasureUnitType::mutFahrenheit);
  EXPECT_EQ(other.MeasureUnitOf(TCanProtocol::cpCanClassic), TMeasureUnitType::mutFahrenheit);
  EXPECT_EQ(other.LedSettings().Items(0)->Items(0)->TextUnit(), "°F");
  EXPECT_EQ(other.CanFdProject().Symbols().Items(0)->CanId(), 0x456);
  EXPECT_FALSE(other.CanFdProject().Symbols().Items(0)->BRS());
  EXPECT_EQ(other.CanProject().Symbols().Items(0)->CanId(), 0x456);
  EXPECT_EQ(Var(other, TCanProtocol::cpCanFD, "temp2B")->Factor(), 0.125);
  EXPECT_EQ(Var(other, TCanProtocol::cpCanClassic, "temp2B")->Factor(), 0.125);
  EXPECT_EQ(other.LedSettings().Items(2)->Items(1)->ModeAsInteger(), 5);
  EXPECT_EQ(other.LedSettings().Items(2)->Items(2)->TemperatureTo(), 80);
  // A disabled LED keeps its modes but its points carry 0 (off) for the module.
  TLedItems* off = other.LedSettings().Items(4);
  EXPECT_FALSE(off->Enabled());
  EXPECT_EQ(off->Items(0)->ModeAsInteger(), 3);
  EXPECT_EQ(off->Items(0)->PointTo()->Y(), 0);
  // Saved again from the opened holder: the same bytes.
  EXPECT_TRUE(other.SaveToFile(file, false));
  EXPECT_EQ(kelo::platform::ReadWholeFile(file).value_or(""), text);
}

TEST_F(ConfigurationTest, ChecksumOutcomesWarnButOpen) {
  const std::string text = Saved();
  const std::string digest = text.substr(text.find("SHA256\">") + 8, 64);
  const struct {
    std::string From, To, Reason;
  } cases[] = {
      {"Scale=\"0.0625\"", "Scale=\"0.0626\"", "Configuration data is inconsistent (checksum differs)"},
      {"<AppVersion>", "<AppVersion>x", "Configuration data is inconsistent (checksum differs)"},
      // The type is accepted in any case; the digest covers the changed attribute.
      {"Type=\"SHA256\"", "Type=\"sha256\"", "Configuration data is inconsistent (checksum differs)"},
      {"Type=\"SHA256\"", "Type=\"MD5\"", "Configuration data could not be verified (checksum type is unknown)"},
      {digest, [&] {
         std::string upper = digest;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return upper;
       }(),
       "Configuration data cannot be verified (checksum failed)"},
      {"<Checkum Type=\"SHA256\">" + digest + "</Checkum>", "", "Configuration data could not be verified (checksum is missing)"},
      {"\n    <SaveDate>", "\n\n\t\t<SaveDate>", ""},  // other whitespace between elements
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.To);
    std::string t = text;
    Replace(t, c.From, c.To);
    TConfiguration other;
    other.InitConfigurations(TBoardTypes::Embedded());
    EXPECT_TRUE(Open(t, other));
    EXPECT_EQ(other.LastOpenError(), c.Reason.empty() ? TCEC::cecNone : TCEC::cecLoadHash);
    EXPECT_EQ(other.LastOpenErrorText(), c.Reason);
    if (!c.Reason.empty()) {
      EXPECT_EQ(other.GetLastOpenErrorText(), "The selected file might not be valid\n\nReason:\n" + c.Reason);
    }
  }
}

TEST_F(ConfigurationTest, RefusedFiles) {
  const std::string text = Saved();
  const struct {
    std::string From, To;
    TCEC Code;
    std::string Message;
  } cases[] = {
      {"KalvoConfig", "Other", TCEC::cecFileNotLoaded,
       "File not supported.\r\nXML main node 'KalvoConfig' not found."},
      {" FormatVersion=\"1\"", "", TCEC::cecFileNotLoaded, "File not supported.\r\nAttribute 'FormatVersion' not found."},
      {"FormatVersion=\"1\"", "FormatVersion=\"x\"", TCEC::cecFileNotLoaded,
       "File not supported.\r\nInvalid attribute value 'x' of 'FormatVersion'."},
      {"FormatVersion=\"1\"", "FormatVersion=\"2\"", TCEC::cecFileNotLoaded, "File not supported.\r\nFormat version '2' not supported."},
      {"<Variable_temp3A ", "<Variable_temp3X ", TCEC::cecLoadMissingElement, "The element 'Variable_temp3A' is missing"},
      {"CAN20>", "CAN2>", TCEC::cecLoadMissingElement, "The element 'CAN20' is missing"},
      {"<Value From=\"150\" Mode=\"4\" />\n            <Value From=\"100000\" Mode=\"7\" />\n        </Led_4B>", "</Led_4B>",
       TCEC::cecLoadMissingSomeChild, "The element 'Led_4B' has too few children"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    std::string t = text;
    for (auto pos = t.find(c.From); pos != std::string::npos; pos = t.find(c.From, pos + c.To.size())) t.replace(pos, c.From.size(), c.To);
    TConfiguration other;
    other.InitConfigurations(TBoardTypes::Embedded());
    EXPECT_FALSE(Open(t, other));
    EXPECT_EQ(other.LastOpenError(), c.Code);
    EXPECT_EQ(other.GetLastOpenErrorText(), "The selected file could not be opened\n\nReason:\n" + c.Message);
  }
  TConfiguration other;
  other.InitConfigurations(TBoardTypes::Embedded());
  std::string sevenLeds = text;
  const auto from = sevenLeds.find("        <Led_4B");
  sevenLeds.erase(from, sevenLeds.find("</Led_4B>") + 10 - from);
  EXPECT_FALSE(Open(sevenLeds, other));
  EXPECT_EQ(other.LastOpenErrorText(), "LedSettings");
  EXPECT_EQ(other.LastOpenError(), TCEC::cecLoadMissingSomeChild);
  EXPECT_FALSE(other.LoadFromFile(dir / "missing.kalv", true));
  EXPECT_EQ(other.GetLastOpenErrorText(), "File '" + (dir / "missing.kalv") + "' not found");
  EXPECT_FALSE(Open("<KalvoConfig", other));
  EXPECT_EQ(other.LastOpenError(), TCEC::cecFileNotLoaded);
}

TEST_F(ConfigurationTest, ValuesOutsideTheirRulesAreIgnored) {
  std::string text = Saved();
  Replace(text, "<SymbolCh34 CanID=\"101h\" Type=\"Standard\" DLC=\"8\" CycleTime=\"300000\"",
          "<SymbolCh34 CanID=\"0x120\" Type=\"extended fd\" DLC=\"9\" CycleTime=\"400000000\"");
  Replace(text, "<SymbolChRef CanID=\"102h\" Type=\"Standard\" DLC=\"8\"", "<SymbolChRef CanID=\"nope\" Type=\"Bogus\" DLC=\"9\"");
  Replace(text, "<ProtocolSettings>CAN20</ProtocolSettings>", "<ProtocolSettings>canfd</ProtocolSettings>");
  Replace(text, "<MeasurementUnit>Celcius</MeasurementUnit>", "<MeasurementUnit>kelvin</MeasurementUnit>");
  TConfiguration other;
  other.InitConfigurations(TBoardTypes::Embedded());
  ASSERT_TRUE(Open(text, other));
  EXPECT_TRUE(other.IsFD());  // "canfd" selects CAN FD
  EXPECT_EQ(other.FileProtocol(), TCanProtocol::cpCanFD);
  const TSymbol* s1 = other.CanProject().Symbols().Items(1);
  EXPECT_EQ(s1->CanId(), 0x120);
  EXPECT_EQ(s1->SymFormat(), TSymbolFormat::sfExtendedFD);
  EXPECT_EQ(s1->DataLength(), 12);  // DLC 9 fits the FD format it was given first
  EXPECT_EQ(s1->CycleTime(), 300000);
  const TSymbol* s2 = other.CanProject().Symbols().Items(2);
  EXPECT_EQ(s2->CanId(), 0x102);
  EXPECT_EQ(s2->SymFormat(), TSymbolFormat::sfStandard);
  EXPECT_EQ(s2->DataLength(), 8);  // DLC 9 on a classic format
  // The file's CAN 2.0 unit came in, then the file protocol's (FD, Celsius) overrode it.
  EXPECT_EQ(other.MeasureUnitOf(TCanProtocol::cpCanClassic), TMeasureUnitType::mutCelsius);
  // Without reading the protocol the selection stays.
  TConfiguration kept;
  kept.InitConfigurations(TBoardTypes::Embedded());
  ASSERT_TRUE(Open(text, kept, false));
  EXPECT_FALSE(kept.IsFD());
  EXPECT_EQ(kept.FileProtocol(), TCanProtocol::cpCanFD);
}

// A hand-edited file opens with a checksum warning only; what it did to the messages shows in the
// validation: a shorter CAN FD message leaves variables outside it, a double moves a variable onto
// the others.
TEST_F(ConfigurationTest, HandEditedLayoutsFailTheValidation) {
  const std::string text = Saved();
  std::string shorter = text;
  const auto symbol = shorter.find("<Symbol CanID=");
  ASSERT_NE(symbol, std::string::npos);
  const auto dlc = shorter.find("DLC=\"", symbol);
  shorter.replace(dlc, shorter.find('"', dlc + 5) + 1 - dlc, "DLC=\"8\"");
  TConfiguration other;
  other.InitConfigurations(TBoardTypes::Embedded());
  ASSERT_TRUE(Open(shorter, other));
  EXPECT_EQ(other.LastOpenError(), TCEC::cecLoadHash);
  EXPECT_EQ(other.CanFdProject().Symbols().Items(0)->DataLength(), 8);
  EXPECT_FALSE(other.CanFdProject().Validate());
  EXPECT_GE(other.CanFdProject().LastErrors().CountOfError(), 1);

  std::string wider = text;
  Replace(wider, "<Variable_temp1A DataType=\"Signed\"", "<Variable_temp1A DataType=\"Double\"");
  TConfiguration again;
  again.InitConfigurations(TBoardTypes::Embedded());
  ASSERT_TRUE(Open(wider, again));
  EXPECT_FALSE(again.CanProject().Validate());
  const TErrorList& errors = again.CanProject().LastErrors();
  bool overlap = false;
  for (int i = 0; i < errors.Count(); ++i)
    overlap = overlap || errors.Item(i)->Text().find("use the same bits") != std::string::npos;
  EXPECT_TRUE(overlap);
  // The defaults themselves have no such error.
  EXPECT_TRUE(config.CanProject().Validate());
  EXPECT_TRUE(config.CanFdProject().Validate());
}

TEST_F(ConfigurationTest, TwentyBackupsThenTheOldestIsOverwritten) {
  Saved();
  for (int n = 1; n <= 20; ++n) {
    ASSERT_TRUE(kelo::platform::WriteFileAtomic(file + ".~" + std::to_string(n) + "~", "backup " + std::to_string(n)));
    std::filesystem::last_write_time(file + ".~" + std::to_string(n) + "~",
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(100 - n));
  }
  std::filesystem::last_write_time(file + ".~7~", std::filesystem::file_time_type::clock::now() - std::chrono::hours(500));
  const std::string current = kelo::platform::ReadWholeFile(file).value_or("");
  ASSERT_TRUE(config.SaveToFile(file, true));
  EXPECT_EQ(kelo::platform::ReadWholeFile(file + ".~7~").value_or(""), current);
  EXPECT_EQ(kelo::platform::ReadWholeFile(file + ".~1~").value_or(""), "backup 1");
  EXPECT_FALSE(kelo::platform::FileExists(file + ".~21~"));
}

TEST_F(ConfigurationTest, FailedSaveLeavesTheOldFileIntact) {
  const std::string old = Saved();
  Xmt(TCanProtocol::cpCanClassic, 0)->SetCanId(0x7FF);
  const std::string fresh = [&] {
    EXPECT_TRUE(config.SaveToFile(dir / "fresh.kalv", false));
    return kelo::platform::ReadWholeFile(dir / "fresh.kalv").value_or("");
  }();
  // Kill the write after every few bytes, with and without the backup copy.
  for (const bool backup : {false, true}) {
    for (long long bytes = 0; bytes < static_cast<long long>(fresh.size()); bytes += 97) {
      kelo::platform::FailWritesAfterForTests(bytes);
      const TConfigResult saved = config.SaveToFile(file, backup);
      kelo::platform::FailWritesAfterForTests(-1);
      ASSERT_FALSE(saved) << bytes;
      // The error travels as the value returned; the holder keeps it for the pages too.
      EXPECT_EQ(saved.code, TCEC::cecFileNotSaved);
      EXPECT_EQ(saved.text, config.GetLastSaveErrorText());
      EXPECT_EQ(config.LastSaveError(), TCEC::cecFileNotSaved);
      // The system's reason comes with it: here a full disk.
      const std::string text = config.GetLastSaveErrorText();
      EXPECT_EQ(text.rfind("File '" + file + "' could not be saved (", 0), 0u) << text;
      EXPECT_NE(text.find("No space left on device"), std::string::npos) << text;
      ASSERT_EQ(kelo::platform::ReadWholeFile(file).value_or(""), old) << bytes;
    }
  }
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "module.kalv" || name == "fresh.kalv" || name.rfind("module.kalv.~", 0) == 0) << name;
  }
  ASSERT_TRUE(config.SaveToFile(file, true));
  EXPECT_EQ(kelo::platform::ReadWholeFile(file).value_or(""), fresh);
}

TEST_F(ConfigurationTest, ResetReturnsToTheDefaults) {
  config.SetSelectedProtocol(TCanProtocol::cpCanFD);
  Xmt(TCanProtocol::cpCanFD, 0)->SetCanId(0x7);
  EXPECT_FALSE(config.LoadFromFile(dir / "none.kalv", true));
  config.ResetToDefault(TBoardTypes::Embedded());
  EXPECT_FALSE(config.IsFD());
  EXPECT_EQ(config.LastOpenError(), TCEC::cecNone);
  EXPECT_EQ(Xmt(TCanProtocol::cpCanFD, 0)->CanId(), 0x100);
}

}  // namespace

namespace {

// Deep or huge input is refused before it is walked, with a clear reason; the holder keeps what it had.
TEST_F(ConfigurationTest, DeeplyNestedOrHugeFilesAreRefused) {
  const std::string good = Saved();
  std::string deep = good;
  std::string open, close;
  for (int i = 0; i < 20000; ++i) {
    open += "<a>";
    close += "</a>";
  }
  Replace(deep, "</KalvoConfig>", open + close + "</KalvoConfig>");
  TConfiguration other;
  other.InitConfigurations(TBoardTypes::Embedded());
  EXPECT_FALSE(Open(deep, other));
  EXPECT_EQ(other.LastOpenError(), TCEC::cecFileNotLoaded);
  EXPECT_NE(other.GetLastOpenErrorText().find("nested deeper than 64 levels"), std::string::npos)
      << other.GetLastOpenErrorText();

  std::string huge = good;
  Replace(huge, "</KalvoConfig>", "<!--" + std::string(17u * 1024 * 1024, 'x') + "--></KalvoConfig>");
  EXPECT_FALSE(Open(huge, other));
  EXPECT_NE(other.GetLastOpenErrorText().find("larger than 16 MiB"), std::string::npos) << other.GetLastOpenErrorText();
  // A good file still opens afterwards.
  EXPECT_TRUE(Open(good, other)) << other.GetLastOpenErrorText();
}

// Module settings outside their ranges are load warnings and keep the default: a bit-rate index
// the module's table does not have would be refused by the module, a negative ID is no module's.
TEST_F(ConfigurationTest, ModuleSettingsOutsideTheirRangesWarnAndKeepTheDefault) {
  config.SetKeepModuleSettings(true);
  const std::string text = Saved();
  ASSERT_NE(text.find("<ModuleSettings"), std::string::npos);
  struct TCase {
    std::string attribute, value;
  };
  for (const TCase& c : {TCase{"Bitrate", "99"}, TCase{"Bitrate", "-3"}, TCase{"ModuleID", "-1"},
                         TCase{"ModuleID", "x"}, TCase{"FdBitrateSet", "77"}}) {
    SCOPED_TRACE(c.attribute + "=" + c.value);
    std::string t = text;
    const auto at = t.find(c.attribute + "=\"", t.find("<ModuleSettings"));
    ASSERT_NE(at, std::string::npos);
    const auto from = at + c.attribute.size() + 2;
    t.replace(from, t.find('"', from) - from, c.value);
    TConfiguration other;
    other.InitConfigurations(TBoardTypes::Embedded());
    ASSERT_TRUE(Open(t, other)) << other.GetLastOpenErrorText();
    bool warned = false;
    for (const auto& w : other.LoadWarnings())
      warned = warned || w.find(c.attribute + " '" + c.value + "' cannot be used") != std::string::npos;
    EXPECT_TRUE(warned);
    EXPECT_EQ(other.CanProject().BusData().FnBitrate, config.CanProject().BusData().FnBitrate);
    EXPECT_EQ(other.CanProject().ModuleID(), config.CanProject().ModuleID());
  }
  // A project whose bit-rate index is not in the module's table fails the validation.
  config.CanProject().BusData().FnBitrate = 99;
  config.CanProject().Validate();
  bool found = false;
  for (const auto& e : config.CanProject().LastErrors().Items())
    found = found || e.Text().find("no bit rate with the index 99") != std::string::npos;
  EXPECT_TRUE(found);
}

}  // namespace
