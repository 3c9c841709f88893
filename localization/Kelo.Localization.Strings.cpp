/*
 * Keeps the registry of named texts as a vector sorted by name, so adding and looking up are both
 * binary searches with one shared comparator. The repository singleton fills that registry from
 * the built-in table once, then serves fetches under a shared lock and takes the exclusive lock
 * only to register a name or to swap in a new translation table. Listeners sit under a separate
 * mutex, so the listener list never waits on the text lock.
 */
#include "Kelo.Localization.Strings.h"

#include <algorithm>

namespace kelo::localization {

// lower_bound stops at the first name not less than `name`, which is either the duplicate or the
// insertion point that keeps the order: with "a" and "c" stored, adding "b" lands before "c".
bool TkeloResourceStrings::Add(std::string_view name, std::string_view text) {
  auto it = std::lower_bound(FItems.begin(), FItems.end(), name,
                             [](const auto& item, std::string_view n) { return item.first < n; });
  if (it != FItems.end() && it->first == name) return false;
  FItems.emplace(it, std::string(name), std::string(text));
  return true;
}

int TkeloResourceStrings::IndexOf(std::string_view name) const {
  auto it = std::lower_bound(FItems.begin(), FItems.end(), name,
                             [](const auto& item, std::string_view n) { return item.first < n; });
  // A miss still gives a valid iterator (the insertion point), so the name must be compared before
  // its index is used.
  if (it == FItems.end() || it->first != name) return -1;
  return static_cast<int>(it - FItems.begin());
}

TkeloResourceStringsRepository& TkeloResourceStringsRepository::Instance() {
  static TkeloResourceStringsRepository instance;
  return instance;
}

TkeloResourceStringsRepository::TkeloResourceStringsRepository() {
  // This runs inside the function-local static of Instance, so no lock is needed. Should the
  // built-in table repeat a name, Add refuses the second one and the first text is kept.
  for (const auto& text : BuiltinTexts()) FStrings.Add(text.Name, text.Text);
}

bool TkeloResourceStringsRepository::RegisterString(std::string_view name, std::string_view text) {
  std::unique_lock lock(FLock);
  return FStrings.Add(name, text);
}

TkeloResourceStrings TkeloResourceStringsRepository::Strings() const {
  std::shared_lock lock(FLock);
  // This returns a copy, so the caller can walk every name after the shared lock is released.
  return FStrings;
}

bool TkeloResourceStringsRepository::Contains(std::string_view name) const {
  std::shared_lock lock(FLock);
  return FStrings.IndexOf(name) >= 0;
}

std::optional<std::string> TkeloResourceStringsRepository::BuiltinText(std::string_view name) const {
  std::shared_lock lock(FLock);
  const int index = FStrings.IndexOf(name);
  if (index < 0) return std::nullopt;
  return FStrings.Text(static_cast<size_t>(index));
}

std::string TkeloResourceStringsRepository::Text(std::string_view name) const {
  std::shared_lock lock(FLock);
  // The order of lookups is translation first, then the built-in text, then the name itself.
  if (auto it = FTranslations.find(name); it != FTranslations.end()) return it->second;
  const int index = FStrings.IndexOf(name);
  if (index < 0) return std::string(name);
  return FStrings.Text(static_cast<size_t>(index));
}

void TkeloResourceStringsRepository::SetTranslations(std::map<std::string, std::string, std::less<>> translations) {
  std::unique_lock lock(FLock);
  FTranslations.swap(translations);
}

size_t TkeloResourceStringsRepository::TranslationCount() const {
  std::shared_lock lock(FLock);
  return FTranslations.size();
}

void TkeloResourceStringsRepository::AddListener(IkeloLocalizerListener* listener) {
  std::lock_guard lock(FListenerLock);
  if (listener && std::find(FListeners.begin(), FListeners.end(), listener) == FListeners.end())
    FListeners.push_back(listener);
}

void TkeloResourceStringsRepository::RemoveListener(IkeloLocalizerListener* listener) {
  std::lock_guard lock(FListenerLock);
  std::erase(FListeners, listener);
}

void TkeloResourceStringsRepository::NotifyListeners() {
  // The list is copied so that each callback runs with no lock held; a listener may then add or
  // remove listeners without deadlocking on the non-recursive mutex.
  std::vector<IkeloLocalizerListener*> listeners;
  {
    std::lock_guard lock(FListenerLock);
    listeners = FListeners;
  }
  for (auto* listener : listeners) {
    {
      // A listener removed by an earlier one during this round is not called any more.
      std::lock_guard lock(FListenerLock);
      if (std::find(FListeners.begin(), FListeners.end(), listener) == FListeners.end()) continue;
    }
    listener->TranslationChanged();
  }
}

}  // namespace kelo::localization
