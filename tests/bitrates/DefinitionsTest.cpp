/*
 * Tests the bitrate and preset definition collections against files in a fresh temporary directory
 * per test. With no file present they hold the defaults of the requested version and write
 * nothing. A saved file reads back to the same entries. An older file version raises
 * m_newDefinitionsAvailable until ResetDefaultBitrates, and a damaged file is kept as backup 1
 * while what it could read stays. The last tests cover unique display names, preset timings added
 * to a bitrate collection, and the manager's version strings and prompt callback.
 */
#include <string>

#include <gtest/gtest.h>

#include "DroxBitrateManager.h"
#include "Files.h"
#include "NumberText.h"
#include "TempDir.h"

using namespace kelo::bitrates;
using kelo::testing::TTempDir;

namespace {

// The versions the tests ask for, each packed into a uint16_t by MakeVersion; ManagerVersions
// checks that ParseVersion of "2.1" gives the same value as V21.
constexpr uint16_t V22 = MakeVersion(2, 2), V21 = MakeVersion(2, 1), V11 = MakeVersion(1, 1);

// Adds each comparison's bool as 0 or 1, so the result is the number of entries of that kind.
size_t CountKind(const TDroxBitrates& c, TDroxBitrateKind kind) {
  size_t n = 0;
  for (size_t i = 0; i < c.Count(); ++i) n += c[i].m_kind == kind;
  return n;
}

class Definitions : public ::testing::Test {
 protected:
  // Each test runs with '.' as the locale decimal separator, and TearDown passes '\0' afterwards.
  void SetUp() override { kelo::platform::SetLocaleDecimalSeparator('.'); }
  void TearDown() override { kelo::platform::SetLocaleDecimalSeparator('\0'); }
  // Both paths join the per-test FDir with a fixed file name, so no test sees another's files.
  std::string BitrateFile() const { return FDir / kBitrateDefinitionsFile; }
  std::string PresetFile() const { return FDir / kBitratePresetDefinitionsFile; }
  TTempDir FDir;
};

// No file exists, so the collections fill from the defaults of the version asked for; V22 gives 16
// + 48 + 26 = 90 entries, while version 1.0 gives 62.
TEST_F(Definitions, FirstStartWithoutFilesHoldsTheDefaultsOfTheAskedVersion) {
  TDroxBitrates rates(BitrateFile(), V22);
  EXPECT_EQ(rates.Count(), TDroxBitrates::GetDefaultBitrateCount(V22));
  EXPECT_EQ(rates.Count(), 16u + 48u + 26u);
  EXPECT_FALSE(rates.m_newDefinitionsAvailable);
  EXPECT_EQ(TDroxBitrates::GetDefaultBitrateCount(MakeVersion(1, 0)), 14u + 29u + 19u);
  TDroxBitratePresets presets(PresetFile(), V11);
  EXPECT_EQ(presets.Count(), 5u);
  EXPECT_EQ(TDroxBitratePresets::GetDefaultPresetCount(MakeVersion(1, 0)), 2u);
  EXPECT_FALSE(presets.m_newDefinitionsAvailable);
  EXPECT_FALSE(kelo::platform::FileExists(BitrateFile()));  // nothing written at start
}

TEST_F(Definitions, WrittenAndReadBackEqual) {
  TDroxBitrates rates(BitrateFile(), V22);
  TDroxBitrate& user = rates.Add();
  // The display name holds quotes, angle brackets and an ampersand, which the saved text must
  // carry and give back unchanged.
  user.Initialize("f_clock=8000000,brp=1,tseg1=13,tseg2=2,sjw=1,sam=1", btSJA1000);
  user.m_kind = bkUser;
  user.SetDisplayName("Triple \"500\" <k> & more");
  TDroxBitrate& temp = rates.Add();
  temp.Initialize("f_clock=80000000,brp=1,tseg1=7,tseg2=2,sjw=1", btData);
  // A bkUserTemp entry is saved along with the others but does not come back on reading.
  temp.m_kind = bkUserTemp;
  ASSERT_TRUE(rates.SaveToFile());
  const std::string text = *kelo::platform::ReadWholeFile(BitrateFile());
  // rfind with position 0 only matches at the start, so this checks that the file opens with the
  // declaration, a Bitrates root carrying version 2.2 and an indented SJA1000 element.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Bitrates Version=\"2.2\">\n    <SJA1000>", 0), 0u)
      << text.substr(0, 200);
  EXPECT_NE(text.find("Kind=\"Default\""), std::string::npos);
  EXPECT_NE(text.find("sam=\"1\""), std::string::npos);

  TDroxBitrates back(BitrateFile(), V22);
  EXPECT_TRUE(back.m_fileLoaded);
  EXPECT_FALSE(back.m_newDefinitionsAvailable);
  ASSERT_EQ(back.Count(), rates.Count() - 1);  // the temporary entry is written empty and dropped
  for (const auto type : {btSJA1000, btNominal, btData}) {
    auto written = rates.Filter(type);
    // The temporary entry is removed from the saved side so the lists of both sides line up index
    // by index.
    std::erase_if(written, [](const TDroxBitrate* b) { return b->m_kind == bkUserTemp; });
    const auto read = back.Filter(type);  // the file keeps each type's entries in list order
    ASSERT_EQ(read.size(), written.size());
    for (size_t i = 0; i < read.size(); ++i) {
      EXPECT_EQ(read[i]->ParameterText(), written[i]->ParameterText()) << i;
      EXPECT_EQ(read[i]->m_kind, written[i]->m_kind) << i;
      EXPECT_EQ(read[i]->DisplayName(), written[i]->DisplayName()) << i;
      EXPECT_EQ(read[i]->m_sam, written[i]->m_sam) << i;
    }
  }

  TDroxBitratePresets presets(PresetFile(), V11);
  TDroxBitratePreset& mine = presets.Add();
  mine.SetDisplayName("Mine (500k/4M)");
  mine.m_dataBitrate.Initialize("f_clock=80000000,data_brp=2,data_tseg1=7,data_tseg2=2,data_sjw=1", btData);
  ASSERT_TRUE(presets.SaveToFile());
  TDroxBitratePresets presetsBack(PresetFile(), V11);
  ASSERT_EQ(presetsBack.Count(), presets.Count());
  for (size_t i = 0; i < presets.Count(); ++i) {
    EXPECT_EQ(presetsBack[i].DisplayName(), presets[i].DisplayName());
    EXPECT_EQ(presetsBack[i].ParameterText(), presets[i].ParameterText());
    EXPECT_EQ(presetsBack[i].m_kind, presets[i].m_kind);
  }
  // The five V11 defaults come first, so the added preset is at index 5; on reading, its data
  // timing text is kept in m_strOriginalDataBitrate.
  EXPECT_EQ(presetsBack[5].m_strOriginalDataBitrate, mine.m_dataBitrate.ParameterText());
}

// The file is at version 2.1 while 2.2 is asked for, so new definitions are reported. "Broken"
// (brp=99) is dropped, which leaves the default, "Mine" with no Kind and "Fast" with the lowercase
// Kind "user".
TEST_F(Definitions, OlderFileReportsNewDefinitionsAndAResetKeepsUserEntries) {
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(
      BitrateFile(),
      "<?xml version=\"1.0\"?>\n<Bitrates Version=\"2.1\">\n"
      "<SJA1000><Bitrate Caption=\"500 kbit/s\" f_clock=\"8000000\" brp=\"1\" tseg1=\"13\" tseg2=\"2\" sjw=\"1\" "
      "Kind=\"Default\"/>\n<Bitrate Caption=\"Mine\" f_clock=\"8000000\" brp=\"2\" tseg1=\"13\" tseg2=\"2\" sjw=\"1\"/>"
      "<Bitrate Caption=\"Broken\" f_clock=\"8000000\" brp=\"99\" tseg1=\"13\" tseg2=\"2\" sjw=\"1\" Kind=\"User\"/>"
      "</SJA1000>\n<Nominal><Bitrate Caption=\"Fast\" f_clock=\"80000000\" brp=\"1\" tseg1=\"63\" tseg2=\"16\" "
      "sjw=\"16\" Kind=\"user\"/></Nominal></Bitrates>\n"));
  TDroxBitrates rates(BitrateFile(), V22);
  EXPECT_TRUE(rates.m_fileLoaded);
  EXPECT_TRUE(rates.m_newDefinitionsAvailable);
  EXPECT_EQ(rates.Count(), 3u);  // the invalid entry is dropped
  EXPECT_EQ(CountKind(rates, bkUser), 2u);  // no Kind reads as a user entry
  // The default entry read from the file keeps no custom display name, even though its file
  // Caption is "500 kbit/s".
  EXPECT_FALSE(rates[0].HasCustomDisplayName());

  // The reset brings the defaults to the full V22 count and clears the flag, keeping both user
  // entries; the file saved afterwards carries no flag either.
  rates.ResetDefaultBitrates();
  EXPECT_FALSE(rates.m_newDefinitionsAvailable);
  EXPECT_EQ(CountKind(rates, bkUser), 2u);
  EXPECT_EQ(CountKind(rates, bkDefault), TDroxBitrates::GetDefaultBitrateCount(V22));
  ASSERT_TRUE(rates.SaveToFile());
  TDroxBitrates back(BitrateFile(), V22);
  EXPECT_FALSE(back.m_newDefinitionsAvailable);
  EXPECT_NE(back.FindByDisplayName("Mine", bkUser), nullptr);
  EXPECT_NE(back.FindByDisplayName("Fast", bkUser), nullptr);
}

TEST_F(Definitions, DamagedFilesNeverCostTheUsersEntries) {
  const std::string damaged =
      "<?xml version=\"1.0\"?>\n<Bitrates Version=\"2.2\"><Nominal>"
      "<Bitrate Caption=\"Mine\" f_clock=\"80000000\" brp=\"1\" tseg1=\"63\" tseg2=\"16\" sjw=\"16\" Kind=\"User\"/>"
      "<Bitrate Caption=\"Lost";
  // Four texts: a truncated document, bytes that are not XML, a wrong root element and an empty
  // file. Only the empty file may load without fDamaged.
  for (const std::string& text : {damaged, std::string("not xml at all \x01\x02"), std::string("<Other/>"),
                                  std::string()}) {
    ASSERT_TRUE(kelo::platform::WriteFileAtomic(BitrateFile(), text));
    TDroxBitrates rates(BitrateFile(), V22);
    EXPECT_TRUE(rates.m_lastLoad.fDamaged || text.empty());
    EXPECT_GE(rates.Count(), TDroxBitrates::GetDefaultBitrateCount(V22));  // defaults added
    ASSERT_TRUE(rates.SaveToFile());
    // The damaged original survives as a backup copy.
    EXPECT_EQ(kelo::platform::ReadWholeFile(kelo::platform::BackupName(BitrateFile(), 1)), text);
    // Removing the backup means each round reads its own text from backup 1 and not one left by
    // the round before.
    ASSERT_TRUE(std::filesystem::remove(kelo::platform::BackupName(BitrateFile(), 1)));
  }
  // What the loader could read of the damaged file stays.
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(BitrateFile(), damaged));
  // The truncated file still has the complete "Mine" element before the cut, so the loader keeps
  // it.
  TDroxBitrates rates(BitrateFile(), V22);
  EXPECT_NE(rates.FindByDisplayName("Mine", bkUser), nullptr);
}

TEST_F(Definitions, UniqueNamesAndPresetTimings) {
  TDroxBitrates rates(BitrateFile(), V22);
  for (const char* name : {"B", "B-1"}) {
    TDroxBitrate& b = rates.Add();
    b.Initialize("f_clock=80000000,brp=1,tseg1=63,tseg2=16,sjw=16", btNominal);
    b.SetDisplayName(name);
  }
  // "B" and "B-1" are taken for nominal at 80 MHz, so the next free suffix is -2. At 40 MHz the
  // same name is free, and an unused name comes back as it was.
  EXPECT_EQ(rates.FindUniqueDisplayName(btNominal, 80000000, "B"), "B-2");
  EXPECT_EQ(rates.FindUniqueDisplayName(btNominal, 40000000, "B"), "B");
  EXPECT_EQ(rates.FindUniqueDisplayName(btNominal, 80000000, "C"), "C");

  // An empty path and version 1.0 give a collection that is not tied to a file.
  TDroxBitrates bare(std::string(), MakeVersion(1, 0));
  const size_t before = bare.Count();
  TDroxBitratePresets presets(std::string(), V11);
  presets.AddDefaultBitratesToCollection(bare);
  EXPECT_GT(bare.Count(), before);
  // Find matches on type, clock, brp, tseg1, tseg2 and sjw; the data timing a default preset uses
  // has been added under the preset's name.
  const auto* added = bare.Find(btData, 80000000, 1, 29, 10, 10);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added->DisplayName(), "2 Mbit/s, CiA 1301 Pair-21");
  const size_t after = bare.Count();
  // A second call finds every preset timing already present and adds nothing.
  presets.AddDefaultBitratesToCollection(bare);
  EXPECT_EQ(bare.Count(), after);  // nothing twice
}

TEST_F(Definitions, ManagerVersions) {
  TDroxBitrateManager manager(FDir.Path());
  std::string shown;
  // Before any setting, the manager reports bitrate version "1.2".
  EXPECT_EQ(manager.BitratesVersion(), "1.2");
  // Only the listed versions are accepted: "2.3" is refused, and the refusal text is written to
  // shown. "2" is refused as well, even though ParseVersion reads "3" as 3.0.
  EXPECT_FALSE(manager.SetBitratesVersion("2.3", &shown));
  EXPECT_EQ(shown, "Please use 1.0, 1.1, 1.2, 2.0, 2.1, 2.2");
  EXPECT_FALSE(manager.SetBitratesVersion("2"));
  EXPECT_EQ(manager.BitratesVersion(), "1.2");
  EXPECT_TRUE(manager.SetBitratesVersion("2.2"));
  EXPECT_TRUE(manager.SetPresetsVersion("1.1"));
  EXPECT_EQ(manager.Bitrates().Count(), TDroxBitrates::GetDefaultBitrateCount(V22));
  EXPECT_EQ(manager.Presets().Count(), 5u);

  // Without m_OnAskNewDefinitions the prompt answers No. With the callback set, each prompt calls
  // it once and returns its answer: true the first time, false the second.
  EXPECT_FALSE(manager.PromptNewBitrateDefinitionsAvailable());  // nobody to ask: No
  int asked = 0;
  manager.m_OnAskNewDefinitions = [&] { return ++asked == 1; };
  EXPECT_TRUE(manager.PromptNewBitrateDefinitionsAvailable());
  EXPECT_FALSE(manager.PromptNewBitrateDefinitionsAvailable());
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(ParseVersion("2.1"), V21);
  EXPECT_EQ(ParseVersion("3"), MakeVersion(3, 0));
}

}  // namespace
