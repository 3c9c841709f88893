// The whole table of named texts: every name is registered with its English text, the 227 page
// texts and the names added later for the model have German texts, and each German text has the
// English text's placeholders in the same order.
#include <gtest/gtest.h>

#include <set>

#include "Kelo.Localization.Format.h"
#include "Kelo.Localization.Strings.h"
#include "LocalizationFixture.h"

using namespace kelo::localization;

namespace {

std::vector<std::string> Specs(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& p : FindPlaceholders(text)) out.push_back(p.sSpec);
  return out;
}

TEST_F(TLocalizationTest, EveryGermanTextKeepsThePlaceholdersOfTheEnglishText) {
  TkeloLocalizerStorage::TContent content;
  std::string error;
  ASSERT_TRUE(TkeloLocalizerStorage::Read(ResourceBytes(), content, error)) << error;
  ASSERT_EQ(content.Languages.size(), 1u);
  ASSERT_EQ(content.Languages[0].LocaleID(), kLocaleGerman);
  const auto& german = content.Languages[0].Dictionary();
  EXPECT_GE(german.Count(), 269u);  // the page texts and the model's; later subsystems translate their own too
  size_t with_placeholders = 0;
  for (const auto& [name, text] : german.Items()) {
    const auto english = TkeloResourceStringsRepository::Instance().BuiltinText(name);
    ASSERT_TRUE(english) << "German text for an unknown name: " << name;
    EXPECT_FALSE(text.empty()) << name;
    EXPECT_EQ(Specs(text), Specs(*english)) << name;
    // Line breaks where the English text breaks lines.
    EXPECT_EQ(text.find("\\n") == std::string::npos, english->find("\\n") == std::string::npos) << name;
    if (!Specs(*english).empty()) ++with_placeholders;
  }
  EXPECT_GT(with_placeholders, 20u);  // the check above really compared something
}

// The names the model added after the page texts are shown to the user as well (item names, board
// options, model errors): each has a German text.
TEST_F(TLocalizationTest, TheModelsNamesHaveGermanTexts) {
  TkeloLocalizerStorage::TContent content;
  std::string error;
  ASSERT_TRUE(TkeloLocalizerStorage::Read(ResourceBytes(), content, error)) << error;
  ASSERT_EQ(content.Languages.size(), 1u);
  const auto& german = content.Languages[0].Dictionary();
  int checked = 0;
  for (const auto& t : BuiltinTexts()) {
    const std::string_view name = t.Name;
    const bool model = name.starts_with("SLocalize_Item_") || name.starts_with("SLocalize_BoardOption") ||
                       name.starts_with("SLocalize_Invalid") || name == "SLocalize_Unknown" ||
                       name == "SLocalize_UnknownItem" || name == "SLocalize_LedErrorRange";
    if (!model) continue;
    std::string value;
    EXPECT_TRUE(german.Find(std::string(name), value)) << name;
    ++checked;
  }
  EXPECT_EQ(checked, 36);
  std::string value;
  ASSERT_TRUE(german.Find("SLocalize_Item_Curve", value));
  EXPECT_EQ(value, "Kennlinie %d");
}

// Every named text can be shown by the wizard (pages, dialogs, validation messages of the model), so
// every one has a German text: the German wizard shows no English text of ours.
TEST_F(TLocalizationTest, EveryNamedTextHasAGermanText) {
  TkeloLocalizerStorage::TContent content;
  std::string error;
  ASSERT_TRUE(TkeloLocalizerStorage::Read(ResourceBytes(), content, error)) << error;
  ASSERT_EQ(content.Languages.size(), 1u);
  const auto& german = content.Languages[0].Dictionary();
  std::vector<std::string> missing;
  for (const auto& t : BuiltinTexts()) {
    std::string value;
    if (!german.Find(std::string(t.Name), value)) missing.emplace_back(t.Name);
  }
  EXPECT_TRUE(missing.empty()) << missing.size() << " names without German, the first: " << missing.front();
}

// What the user reads has single quotes around names, never the doubled quotes of an escaped text.
TEST(TextTable, NoTextShowsDoubledQuotes) {
  for (const auto& t : BuiltinTexts()) EXPECT_EQ(t.Text.find("''"), std::string_view::npos) << t.Name;
}

TEST(TextTable, NamesAreUniqueSortedAndComplete) {
  const auto texts = BuiltinTexts();
  EXPECT_GE(texts.size(), 398u);  // the named texts of the pages; later subsystems add their own
  std::set<std::string_view> groups;
  for (size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) {
      EXPECT_LT(texts[i - 1].Name, texts[i].Name);
    }
    EXPECT_FALSE(texts[i].Text.empty()) << texts[i].Name;
    const auto underscore = texts[i].Name.find('_');
    groups.insert(underscore == std::string_view::npos ? std::string_view{} : texts[i].Name.substr(0, underscore));
  }
  EXPECT_GE(groups.size(), 26u);
  const auto& repository = TkeloResourceStringsRepository::Instance();
  for (const auto* name : {"PageSave_Caption", "SLocalize_FileSaveOverrideWarn", "Service_DisplayName_KOTC",
                           "ActionTextLanguageAuto", "PageBitrate_BusTiming ", "SOutput_FormatCount"})
    EXPECT_TRUE(repository.Contains(name)) << name;
  // A name no table lists shows as itself, so that a missing registration is visible.
  EXPECT_EQ(repository.Text("NoSuch_Name"), "NoSuch_Name");
}

}  // namespace
