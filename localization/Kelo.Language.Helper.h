// The language choice of the wizard: automatic (German when the user's locale is German, English
// otherwise), German or English, stored in the registry value "Language" (0, 7 or 9) of the
// program's key in the current user's hive.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelo::localization {

class TkeloLocalizer;

inline constexpr int kLanguageAutomatic = 0;
inline constexpr int kLanguageGerman = 7;
inline constexpr int kLanguageEnglish = 9;

class TLanguageHelper {
 public:
  // Receives the applied language: kLanguageGerman or kLanguageEnglish.
  using TLanguageChanged = std::function<void(int language)>;

  static constexpr const char* kRegistryKey = "Software\\Kelo\\Kalvo Configuration\\1.0";
  static constexpr const char* kRegistryValue = "Language";

  // Uses the application-wide localizer: loads the program's resource once (to find a damaged
  // one early) and deactivates it again. Language starts automatic.
  TLanguageHelper();
  explicit TLanguageHelper(TkeloLocalizer& localizer);

  // The application-wide helper (platform TInstance<TLanguageHelper>).
  static TLanguageHelper& Instance();

  // Reads the stored setting (before any page is initialized).
  void InitializePreferredLanguage();
  // Reads the stored setting and applies it, notifying every handler.
  void InitializeLanguage();

  int Language() const { return FnLanguage; }
  // Stores and applies `language` (0, 7 or 9; anything else counts as English) when it differs
  // from the current setting. A failure to write the setting is ignored.
  void SetLanguage(int language);
  int SystemLanguage() const;  // 7 when the user's locale names German, else 9
  int CurrentLanguage() const { return FnLanguage != kLanguageAutomatic ? FnLanguage : SystemLanguage(); }

  // Handlers are called in the order of registration. Include returns a cookie for Exclude.
  int Include(TLanguageChanged handler);
  void Exclude(int cookie);

  // The load error of the program's resource at creation, empty when it loaded.
  const std::string& ResourceError() const { return FsResourceError; }

  // 7 when the first set of LC_ALL, LC_MESSAGES, LANG names language "de", else 9.
  static int LanguageFromEnvironment();
  // 7 when a locale name such as "de_DE.UTF-8" or "de" names German, else 9.
  static int LanguageOfLocaleName(const std::string& locale);

 private:
  void ReadSetting();
  void Apply(bool force);
  void Notify();

  TkeloLocalizer& FLocalizer;
  int FnLanguage = kLanguageAutomatic;
  std::string FsResourceError;
  int FnNextCookie = 1;
  std::vector<std::pair<int, TLanguageChanged>> FHandlers;
};

}  // namespace kelo::localization
