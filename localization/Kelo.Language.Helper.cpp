/*
 * Keeps the interface language setting (automatic, German or English) and applies it to a
 * localizer. The setting is read from the current user's registry key, and an automatic setting is
 * resolved from the locale environment variables each time it is applied. Applying German
 * activates the localizer with the German locale, while English deactivates it. Each applied
 * change goes to the registered handlers, and InitializeLanguage forces that notification even
 * when nothing changed.
 */
#include "Kelo.Language.Helper.h"

#include <cstdio>
#include <cstdlib>

#include "Kelo.Instance.Classes.h"
#include "KeloLocalization.h"
#include "Registry.h"

namespace kelo::localization {

TLanguageHelper::TLanguageHelper() : TLanguageHelper(TkeloLocalizer::Instance()) {}

TLanguageHelper::TLanguageHelper(TkeloLocalizer& localizer) : FLocalizer(localizer) {
  if (!FLocalizer.LoadFromResource(&FsResourceError)) {
    // The texts stay English; the reason goes where a developer sees it.
    std::fprintf(stderr, "%s\n", FsResourceError.c_str());
  }
  FLocalizer.SetActive(false);
}

TLanguageHelper& TLanguageHelper::Instance() { return kelo::platform::TInstance<TLanguageHelper>::Instance(); }

int TLanguageHelper::LanguageOfLocaleName(const std::string& locale) {
  // Only the part before the first of "_.@-" counts and it must be exactly "de": "de_AT.UTF-8"
  // gives German, "deu" or "C" English.
  const auto end = locale.find_first_of("_.@-");
  const std::string language = locale.substr(0, end);
  return language == "de" ? kLanguageGerman : kLanguageEnglish;
}

int TLanguageHelper::LanguageFromEnvironment() {
  // The first variable that is set and non-empty decides alone, e.g. LC_ALL=en_US with LANG=de_DE
  // gives English.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LanguageOfLocaleName(value);
  }
  return kLanguageEnglish;
}

int TLanguageHelper::SystemLanguage() const { return LanguageFromEnvironment(); }

void TLanguageHelper::ReadSetting() {
  kelo::platform::TRegistry registry(kelo::platform::TRegistryRoot::rrCurrentUser);
  if (!registry.OpenKeyReadOnly(kRegistryKey)) return;
  // The stored number is not range-checked; Apply treats any value other than 0 or 7 as English
  // and replaces it with 9.
  if (const auto value = registry.ReadInteger(kRegistryValue)) FnLanguage = *value;
}

void TLanguageHelper::InitializePreferredLanguage() {
  // The process's preferred interface language has no counterpart here: the texts come from the
  // localizer alone.
  ReadSetting();
}

void TLanguageHelper::InitializeLanguage() {
  ReadSetting();
  Apply(true);
}

void TLanguageHelper::Apply(bool force) {
  // The automatic setting is replaced by the resolved language for one nested Apply, then
  // restored, so the setting stays automatic; the nesting ends because the resolved value is 7 or
  // 9.
  if (FnLanguage == kLanguageAutomatic) {
    FnLanguage = SystemLanguage() == kLanguageGerman ? kLanguageGerman : kLanguageEnglish;
    Apply(force);
    FnLanguage = kLanguageAutomatic;
    return;
  }
  if (FnLanguage == kLanguageGerman) {
    const bool changed = !(FLocalizer.Active() && FLocalizer.Locale() == kLocaleGerman);
    if (!FLocalizer.Active()) FLocalizer.SetActive(true);
    FLocalizer.SetLocale(kLocaleGerman);
    if (force || changed) Notify();
    return;
  }
  FnLanguage = kLanguageEnglish;
  const bool changed = FLocalizer.Active();
  FLocalizer.SetActive(false);
  if (force || changed) Notify();
}

void TLanguageHelper::Notify() {
  const int language = FnLanguage;
  const auto handlers = FHandlers;  // a handler may include or exclude others
  for (const auto& [cookie, handler] : handlers)
    if (handler) handler(language);
}

void TLanguageHelper::SetLanguage(int language) {
  if (language == FnLanguage) return;
  FnLanguage = language;
  Apply(false);
  kelo::platform::TRegistry registry(kelo::platform::TRegistryRoot::rrCurrentUser);
  // The setting is stored after it is applied, and a key that cannot be opened is skipped
  // silently.
  if (registry.OpenKey(kRegistryKey, true)) registry.WriteInteger(kRegistryValue, FnLanguage);
}

int TLanguageHelper::Include(TLanguageChanged handler) {
  const int cookie = FnNextCookie++;
  FHandlers.emplace_back(cookie, std::move(handler));
  return cookie;
}

void TLanguageHelper::Exclude(int cookie) {
  std::erase_if(FHandlers, [cookie](const auto& entry) { return entry.first == cookie; });
}

}  // namespace kelo::localization
