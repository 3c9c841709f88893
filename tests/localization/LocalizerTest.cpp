/*
 * These tests drive the single process-wide localizer through every way it gets texts: the
 * embedded resource, raw bytes and files. They cover switching locale, falling back to the
 * built-in English texts, value escapes, saving, the yes/no helpers, and the language helper's
 * choice from the environment and the registry. Each fixture test gets a private registry folder,
 * and the localizer is deactivated in TearDown. Because the singleton is shared, each test first
 * sets the state it needs, with ActivateGerman or SetActive(false). AllTextsBuiltIn is the common
 * proof that every name shows its English text again.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <sstream>

#include "Files.h"
#include "Kelo.Language.Helper.h"
#include "Kelo.Localization.Helpers.h"
#include "LocalizationFixture.h"
#include "Registry.h"

using namespace kelo::localization;

namespace {

// Every test reaches the same instance, so a language loaded here stays active until TearDown or
// an explicit change.
TkeloLocalizer& Localizer() { return TkeloLocalizer::Instance(); }

// An ASSERT in a void helper only returns from this helper, so the calling test keeps running
// after a failed load; the later text checks then report the failure.
void ActivateGerman() {
  std::string error;
  ASSERT_TRUE(Localizer().LoadFromResource(&error)) << error;
  Localizer().SetLocale(kLocaleGerman);
  ASSERT_EQ(Localizer().Locale(), kLocaleGerman);
}

// True only when each built-in name still reads its English text through LoadResString; a single
// translated or altered text makes it false.
bool AllTextsBuiltIn() {
  for (const auto& t : BuiltinTexts())
    if (LoadResString(t.Name) != t.Text) return false;
  return true;
}

// ---- the shipped resource ----

TEST_F(TLocalizationTest, ResourceIsAnsiWithCrLfAndGermanBeforeReferenceSection) {
  const auto bytes = ResourceBytes();
  // The German section must come first, and the resource must open with exactly that header and a
  // CRLF.
  EXPECT_TRUE(bytes.starts_with("[1031]\r\n"));
  const auto reference = bytes.find("\r\n[Resource Strings]\r\n");
  ASSERT_NE(reference, std::string_view::npos);
  // Every LF must follow a CR; the i > 0 check keeps a LF at byte 0 from reading before the
  // buffer.
  for (size_t i = 0; i < bytes.size(); ++i)
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at byte " << i;
    }
  EXPECT_NE(bytes.find("\xDC" "bertragung abgeschlossen"), std::string_view::npos);  // Windows-1252 Ü
  EXPECT_EQ(bytes.find("\xC3"), std::string_view::npos);                            // no UTF-8

  // Read parses the bytes into a separate content object without touching the singleton, so the
  // resource itself is checked, not what the localizer made of it.
  TkeloLocalizerStorage::TContent content;
  std::string error;
  ASSERT_TRUE(TkeloLocalizerStorage::Read(bytes, content, error)) << error;
  ASSERT_EQ(content.Languages.size(), 1u);
  // At least 269, not exactly, so further German entries do not break the test.
  EXPECT_GE(content.Languages[0].Dictionary().Count(), 269u);
  // The reference copy holds exactly the built-in English texts.
  ASSERT_EQ(content.ResourceStrings.Count(), BuiltinTexts().size());
  // Each built-in name must be present in the reference section with its exact English text, and
  // the count check before this loop rules out extra names.
  for (const auto& t : BuiltinTexts()) {
    std::string value;
    ASSERT_TRUE(content.ResourceStrings.Find(t.Name, value)) << t.Name;
    EXPECT_EQ(value, t.Text) << t.Name;
  }
}

// ---- language switching ----

TEST_F(TLocalizationTest, SwitchingBackToEnglishRestoresEveryText) {
  // This precondition holds because the fixture deactivates the localizer after every test.
  ASSERT_TRUE(AllTextsBuiltIn());
  ActivateGerman();
  EXPECT_EQ(LoadResString(names::PageSave_Caption), "5. Speichern");
  EXPECT_EQ(LoadResString(names::ModuleID_ANY), "ANY");  // a keyword, the same in German
  EXPECT_EQ(Localizer().Language(), "German (Germany)");

  // Index -1 selects no language; the texts and the language name go back to the originals while
  // the loaded languages are kept.
  Localizer().SetLanguageIndex(-1);
  EXPECT_TRUE(AllTextsBuiltIn());
  EXPECT_EQ(Localizer().Language(), kOriginalLanguageName);

  ActivateGerman();
  // Deactivating goes further than index -1: it also drops the loaded languages and resets the
  // locale to 0.
  Localizer().SetActive(false);
  EXPECT_TRUE(AllTextsBuiltIn());
  EXPECT_EQ(Localizer().Languages().Count(), 0u);
  EXPECT_EQ(Localizer().Locale(), 0u);
}

// LoadResString returns the stored backslash-n pair as two characters; only GetText turns it into
// a real line break.
TEST_F(TLocalizationTest, BackslashNIsALineBreakOnlyInGetText) {
  ActivateGerman();
  const std::string plain = LoadResString(names::Main_CloseAppMessage);
  EXPECT_EQ(plain, "Möchten Sie die Konfiguration wirklich abbrechen\\nund das Programm beenden?");
  EXPECT_EQ(TLocalizerHelper::GetText(names::Main_CloseAppMessage),
            "Möchten Sie die Konfiguration wirklich abbrechen\nund das Programm beenden?");
}

TEST_F(TLocalizationTest, NameWithTrailingSpaceMatchesOnlyTheSpacedEntry) {
  // The constant carries a trailing space, and lookups match the whole name including that space.
  EXPECT_EQ(names::PageBitrate_BusTiming, "PageBitrate_BusTiming ");
  std::string error;
  // An entry without the space is another name and translates nothing.
  ASSERT_TRUE(Localizer().LoadFromBytes("[1031]\r\nPageBitrate_BusTiming=\"ohne Leerzeichen\"\r\n", &error)) << error;
  // This loaded text has no entry under the spaced name, so the English text stays and no unspaced
  // name gets registered.
  Localizer().SetLocale(kLocaleGerman);
  EXPECT_EQ(LoadResString(names::PageBitrate_BusTiming), "Bus Timing Register:");
  EXPECT_FALSE(TkeloResourceStringsRepository::Instance().Contains("PageBitrate_BusTiming"));

  // The shipped resource does use the spaced name, so reloading it translates the text.
  ActivateGerman();
  EXPECT_EQ(LoadResString(names::PageBitrate_BusTiming), "Bus-Timing-Register:");
}

TEST_F(TLocalizationTest, OnTranslateOverridesAndEmptyValueCounts) {
  // An empty value is a translation of its own: Button_Help becomes empty rather than falling back
  // to English.
  ASSERT_TRUE(Localizer().LoadFromBytes("[1031]\r\nButton_Help=\"\"\r\nButton_Close=\"&Schlie\xDF" "en\"\r\n"));
  // The hook runs while translating; returning true replaces the dictionary text, and returning
  // false leaves that name to the dictionary.
  Localizer().OnTranslate = [](std::string_view name, std::string_view, std::string& text) {
    if (name != names::Button_Close) return false;
    text = "hooked";
    return true;
  };
  Localizer().SetLocale(kLocaleGerman);
  EXPECT_EQ(LoadResString(names::Button_Help), "");
  EXPECT_EQ(LoadResString(names::Button_Close), "hooked");
  Localizer().OnTranslate = nullptr;
  // Clearing the hook changes nothing on its own; only an explicit Translate re-applies the
  // dictionary value.
  Localizer().Translate();
  EXPECT_EQ(LoadResString(names::Button_Close), "&Schlie\xC3\x9F" "en");  // the file was read as Windows-1252
}

TEST_F(TLocalizationTest, ListenersHearEachTranslationOnce) {
  struct TCounter : IkeloLocalizerListener {
    int nCalls = 0;
    void TranslationChanged() override { ++nCalls; }
  } counter;
  auto& repository = TkeloResourceStringsRepository::Instance();
  // Adding the same listener twice must still give one call per translation.
  repository.AddListener(&counter);
  repository.AddListener(&counter);  // no duplicates
  ActivateGerman();
  const int after_german = counter.nCalls;
  // Selecting the locale that is already active does not translate again, so no listener hears it.
  Localizer().SetLocale(kLocaleGerman);  // same language: no translation
  EXPECT_EQ(counter.nCalls, after_german);
  Localizer().SetLanguageIndex(-1);
  EXPECT_EQ(counter.nCalls, after_german + 1);
  // Once removed, the counter is not called by later translations.
  repository.RemoveListener(&counter);
  Localizer().Translate();
  EXPECT_EQ(counter.nCalls, after_german + 1);
}

// ---- bad input ----

TEST_F(TLocalizationTest, BadInputFailsClearlyAndLeavesEnglishTexts) {
  struct TCase {
    std::string sName, sBytes, sErrorPart;
  };
  // The cases with explicit lengths build strings that keep their embedded NUL bytes, which a
  // plain C string would stop at.
  const std::vector<TCase> cases = {
      {"no closing quote", "[1031]\r\nButton_OK=\"Gut\r\n", "line 2"},
      {"no quotes at all", "[1031]\r\nButton_OK=Gut\r\n", "double quotes"},
      {"section not a number", "[1031]\r\nButton_OK=\"a\"\r\n[German]\r\nButton_OK=\"b\"\r\n", "\"German\" is not a language number"},
      {"negative section", "[-7]\r\n", "not a language number"},
      {"section too large", "[4294967296]\r\n", "not a language number"},
      {"undefined cp1252 byte", "[1031]\r\nButton_OK=\"\x81\"\r\n", "0x81"},
      {"NUL byte", std::string("[1031]\r\nButton_OK=\"a\0b\"\r\n", 23), "0x00"},
      {"entry before a section", "Button_OK=\"a\"\r\n", "before the first section"},
      {"line without =", "[1031]\r\nButton_OK\r\n", "name=\"value\""},
      {"unclosed section", "[1031\r\n", "closing bracket"},
      {"duplicate language", "[1031]\r\n[1031]\r\n", "appears twice"},
      {"bad UTF-8 after BOM", "\xEF\xBB\xBF[1031]\r\nButton_OK=\"\xC3\x28\"\r\n", "line 2"},
      {"odd UTF-16", "\xFF\xFE[\0" "1", "odd number"},
      {"lone surrogate", std::string("\xFF\xFE\x00\xD8[\0", 6), "surrogate"},
  };
  for (const auto& c : cases) {
    // Starting each case with German active shows that a failed load resets the texts to English,
    // not merely that it leaves English alone.
    ActivateGerman();
    std::string error;
    EXPECT_FALSE(Localizer().LoadFromBytes(c.sBytes, &error)) << c.sName;
    EXPECT_NE(error.find(c.sErrorPart), std::string::npos) << c.sName << ": " << error;
    // A failed load deactivates the localizer.
    EXPECT_FALSE(Localizer().Active()) << c.sName;
    EXPECT_TRUE(AllTextsBuiltIn()) << c.sName;
  }
}

TEST_F(TLocalizationTest, MissingFileFailsAndLeavesEnglishTexts) {
  ActivateGerman();
  std::string error;
  // The error text must name the file that could not be read.
  EXPECT_FALSE(Localizer().LoadFromFile(FTemp / "missing.ini", &error));
  EXPECT_NE(error.find("missing.ini"), std::string::npos);
  EXPECT_TRUE(AllTextsBuiltIn());
}

// ---- escapes, saving and loading ----

TEST(LocalizerStorage, ValueEscapes) {
  struct TCase {
    std::string sStored, sValue;
  };
  // A space before backslash-n becomes a line break and the space is dropped. A doubled backslash
  // before n gives the literal two-character pair. A lone backslash stays as it is.
  const std::vector<TCase> cases = {
      {"a\\nb", "a\\nb"},           // plain pair stays: GetText makes it a line break
      {"a \\nb", "a\nb"},           // space backslash n: a line break
      {"a\\\\nb", "a\\nb"},         // backslash backslash n: the two characters
      {"a \\\\nb", "a \\nb"},
      {"\\", "\\"},
      {" \\n", "\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(TkeloLocalizerStorage::UnescapeValue(c.sStored), c.sValue) << c.sStored;
  // EscapeValue followed by UnescapeValue gives back the value, except that CRLF comes back as a
  // bare LF, e.g. "a\r\nb" gives "a\nb".
  for (const std::string value : {"a\\nb", "a\nb", "a \\nb", "a \nb", "x\\\\ny", "\\", "a\r\nb", "end\\"})
    EXPECT_EQ(TkeloLocalizerStorage::UnescapeValue(TkeloLocalizerStorage::EscapeValue(value)),
              value == "a\r\nb" ? "a\nb" : value)
        << value;
}

TEST_F(TLocalizationTest, SaveAndLoadAgainGivesTheSameLanguages) {
  ASSERT_TRUE(Localizer().LoadFromResource());
  auto& german = Localizer().Languages()[0];
  // A real line break, a literal backslash-n, a euro sign and double quotes all have to survive
  // both encodings. The translation with an empty name is ignored.
  german.SetTranslation("Main_CloseAppTitle", "Zwei\nZeilen \\n und € \"zitiert\"");
  german.SetTranslation("", "ignored");
  // Snapshot before saving; each reload must reproduce it exactly.
  const auto before = german.Dictionary().Items();
  for (const bool ansi : {true, false}) {
    const std::string path = FTemp / (ansi ? "ansi.ini" : "unicode.ini");
    std::string error;
    ASSERT_TRUE(Localizer().SaveToFile(path, ansi, &error)) << error;
    const auto bytes = kelo::platform::ReadWholeFile(path);
    ASSERT_TRUE(bytes);
    // The Unicode file starts with the FF FE byte-order mark and the ANSI file does not.
    EXPECT_EQ(bytes->starts_with("\xFF\xFE"), !ansi);
    ASSERT_TRUE(Localizer().LoadFromFile(path, &error)) << error;
    ASSERT_EQ(Localizer().Languages().Count(), 1u);
    EXPECT_EQ(Localizer().Languages()[0].Dictionary().Items(), before);
    // The reference section is saved and reloaded too, with one entry per built-in text.
    EXPECT_EQ(Localizer().Languages().CustomResStrings().Count(), BuiltinTexts().size());
    // The reload replaced the language objects, so the translation is set again on the fresh
    // German language before the next encoding is saved.
    Localizer().Languages()[0].SetTranslation("Main_CloseAppTitle", "Zwei\nZeilen \\n und € \"zitiert\"");
  }
}

TEST_F(TLocalizationTest, FailedSaveKeepsTheOldFileAndAnsiRefusesForeignCharacters) {
  const std::string path = FTemp / "texts.ini";
  ASSERT_TRUE(kelo::platform::WriteFileAtomic(path, "old"));
  ASSERT_TRUE(Localizer().LoadFromResource());
  // This character has no Windows-1252 byte, so the ANSI save must fail with an error naming the
  // code page.
  Localizer().Languages()[0].SetTranslation("Button_OK", "Ω");  // not in Windows-1252
  std::string error;
  EXPECT_FALSE(Localizer().SaveToFile(path, true, &error));
  EXPECT_NE(error.find("1252"), std::string::npos);
  // The refused save must not touch the existing file.
  EXPECT_EQ(*kelo::platform::ReadWholeFile(path), "old");

  // Write failures are forced during the Unicode save and switched back with -1 right after, so
  // later tests write normally.
  kelo::platform::FailWritesAfterForTests(100);
  EXPECT_FALSE(Localizer().SaveToFile(path, false, &error));
  kelo::platform::FailWritesAfterForTests(-1);
  // Even a save that fails while writing leaves the previous contents in place.
  EXPECT_EQ(*kelo::platform::ReadWholeFile(path), "old");
}

// ---- helpers ----

TEST_F(TLocalizationTest, TryStringToBooleanFollowsTheLanguage) {
  struct TCase {
    bool fGerman;
    std::string sText;
    bool fResult, fValue;
  };
  // Matching ignores case but nothing else: a trailing space, an empty text or a word of the other
  // language is rejected.
  const std::vector<TCase> cases = {
      {false, "yes", true, true}, {false, "YES", true, true}, {false, "No", true, false},
      {false, "Ja", false, false}, {false, "", false, false}, {false, "yes ", false, false},
      {true, "ja", true, true},   {true, "NEIN", true, false}, {true, "Yes", false, false},
  };
  for (const auto& c : cases) {
    if (c.fGerman)
      ActivateGerman();
    else
      Localizer().SetActive(false);
    bool value = false;
    EXPECT_EQ(TLocalizerHelper::TryStringToBoolean(c.sText, value), c.fResult) << c.sText;
    // The value is checked only when parsing succeeded; on failure the output is not part of the
    // contract.
    if (c.fResult) {
      EXPECT_EQ(value, c.fValue) << c.sText;
    }
  }
  // The loop's last case left German active, so the German words appear here.
  EXPECT_EQ(TLocalizerHelper::GetBooleanAsString(true), "Ja");
  EXPECT_EQ(TLocalizerHelper::GetDataFormatAsString(true), "Motorola");
  Localizer().SetActive(false);
  EXPECT_EQ(TLocalizerHelper::GetBooleanAsString(false), "No");
  EXPECT_EQ(TLocalizerHelper::GetDataFormatAsString(false), "Intel");
}

// ---- language choice ----

class TLanguageHelperTest : public TLocalizationTest {
 protected:
  // Clearing LC_ALL and LC_MESSAGES lets LANG alone decide, since the next test shows that those
  // two take precedence.
  void SetLocaleEnvironment(const char* lang) {
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    ::setenv("LANG", lang, 1);
  }
  // nullopt means the key does not exist, i.e. no choice has been stored yet.
  std::optional<int32_t> StoredLanguage() {
    kelo::platform::TRegistry registry;
    if (!registry.OpenKeyReadOnly(TLanguageHelper::kRegistryKey)) return std::nullopt;
    return registry.ReadInteger(TLanguageHelper::kRegistryValue);
  }
};

TEST_F(TLanguageHelperTest, LocaleNamesChooseTheAutomaticLanguage) {
  // Per these cases, only a language code of exactly "de", optionally followed by a country,
  // encoding or modifier, gives 7 (German). "deu", "fr_DE", "C" and empty all give 9 (English).
  for (const auto& [locale, language] : std::vector<std::pair<std::string, int>>{
           {"de_DE.UTF-8", 7}, {"de", 7}, {"de_AT@euro", 7}, {"en_US.UTF-8", 9}, {"C", 9}, {"", 9}, {"deu", 9}, {"fr_DE", 9}})
    EXPECT_EQ(TLanguageHelper::LanguageOfLocaleName(locale), language) << locale;
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  ::setenv("LANG", "en_US.UTF-8", 1);
  EXPECT_EQ(TLanguageHelper::LanguageFromEnvironment(), kLanguageGerman);  // LC_ALL wins
  ::unsetenv("LC_ALL");
  ::setenv("LC_MESSAGES", "en_GB", 1);
  ::setenv("LANG", "de_DE", 1);
  EXPECT_EQ(TLanguageHelper::LanguageFromEnvironment(), kLanguageEnglish);  // then LC_MESSAGES
  ::unsetenv("LC_MESSAGES");
}

TEST_F(TLanguageHelperTest, AutomaticOnGermanLocaleNotifiesGermanAndStoresNothing) {
  for (const auto& [lang, expected] : std::vector<std::pair<const char*, int>>{{"de_DE.UTF-8", 7}, {"en_US.UTF-8", 9}}) {
    SetLocaleEnvironment(lang);
    // The constructor loads the resource; an empty ResourceError means it succeeded.
    TLanguageHelper helper(Localizer());
    EXPECT_TRUE(helper.ResourceError().empty()) << helper.ResourceError();
    std::vector<int> heard;
    helper.Include([&](int language) { heard.push_back(language); });
    // Both initializers together produce exactly one notification, with the locale's language.
    helper.InitializePreferredLanguage();
    helper.InitializeLanguage();
    EXPECT_EQ(heard, std::vector<int>{expected}) << lang;
    EXPECT_EQ(helper.Language(), kLanguageAutomatic);
    EXPECT_EQ(helper.CurrentLanguage(), expected);
    // Automatic is the default and is not written to the registry.
    EXPECT_FALSE(StoredLanguage().has_value());
    EXPECT_EQ(LoadResString(names::PageSave_Title), expected == 7 ? "Speichern" : "Save");
  }
}

TEST_F(TLanguageHelperTest, SettingsMenuSwitchesStoresAndNotifiesOnlyOnChange) {
  SetLocaleEnvironment("de_DE.UTF-8");
  TLanguageHelper helper(Localizer());
  std::vector<int> heard;
  // Include returns the cookie that Exclude needs later.
  const int cookie = helper.Include([&](int language) { heard.push_back(language); });
  helper.InitializeLanguage();  // automatic: German
  heard.clear();

  helper.SetLanguage(kLanguageGerman);  // the same texts: nothing to tell
  EXPECT_TRUE(heard.empty());
  // SetLanguage stores the choice even when the shown texts do not change.
  EXPECT_EQ(StoredLanguage(), 7);

  helper.SetLanguage(kLanguageEnglish);
  EXPECT_EQ(heard, std::vector<int>{9});
  EXPECT_EQ(StoredLanguage(), 9);
  EXPECT_TRUE(AllTextsBuiltIn());

  helper.SetLanguage(kLanguageAutomatic);  // back to German through the locale
  EXPECT_EQ(heard, (std::vector<int>{9, 7}));
  // Automatic is stored as 0, so a stored value is present but defers to the locale.
  EXPECT_EQ(StoredLanguage(), 0);

  helper.SetLanguage(kLanguageGerman);
  helper.SetLanguage(kLanguageAutomatic);  // automatic equals what is shown: no notification
  EXPECT_EQ(heard, (std::vector<int>{9, 7}));
  EXPECT_EQ(StoredLanguage(), 0);

  helper.Exclude(cookie);
  // After Exclude the choice is still stored, but the callback is no longer called.
  helper.SetLanguage(kLanguageEnglish);
  EXPECT_EQ(heard, (std::vector<int>{9, 7}));

  // A new run reads the stored choice.
  TLanguageHelper next(Localizer());
  // A fresh helper picks up the English choice stored by the last SetLanguage, overriding the
  // German locale.
  next.InitializeLanguage();
  EXPECT_EQ(next.Language(), kLanguageEnglish);
  ::unsetenv("LANG");
}

}  // namespace
