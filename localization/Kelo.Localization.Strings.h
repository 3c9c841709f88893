// The registry of named texts and the process-wide translation table.
//
// Every text the suite shows is a named text: a name bound to its built-in English text. The
// names and English texts come from one table (resources/localization/*.tsv) compiled into this
// library, so code that only links the library shows English texts without loading anything.
// A translation (TkeloLocalizer::Translate) fills the translation table; a plain fetch returns the
// replacement when there is one, else the built-in text.
//
// Thread safety: fetching may run on any thread; the table is swapped as a whole under a lock.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::localization {

struct TBuiltinText {
  std::string_view Name;
  std::string_view Text;  // UTF-8; a backslash-n pair marks a line break for messages
};

// The generated table of every name with its English text, sorted by name (byte order).
std::span<const TBuiltinText> BuiltinTexts();

// Notified after each translation (one per localizer switch).
class IkeloLocalizerListener {
 public:
  virtual ~IkeloLocalizerListener() = default;
  virtual void TranslationChanged() = 0;
};

// The registry of names: a sorted list of names, each bound to its built-in text. Names are unique.
class TkeloResourceStrings {
 public:
  // Adds a name; false (and nothing changed) when the name exists already.
  bool Add(std::string_view name, std::string_view text);
  // Index of `name` (exact, including spaces), or -1.
  int IndexOf(std::string_view name) const;
  size_t Count() const { return FItems.size(); }
  const std::string& Name(size_t index) const { return FItems[index].first; }
  const std::string& Text(size_t index) const { return FItems[index].second; }

 private:
  std::vector<std::pair<std::string, std::string>> FItems;  // sorted by name
};

// Process singleton: the registry of names, the translation table and the listeners.
class TkeloResourceStringsRepository {
 public:
  static TkeloResourceStringsRepository& Instance();

  // Adds a name that is not in the built-in table (for a deliverable's own texts). False when
  // the name exists already.
  bool RegisterString(std::string_view name, std::string_view text);

  // A copy of the registry, for running through every name.
  TkeloResourceStrings Strings() const;
  bool Contains(std::string_view name) const;
  // The built-in text of `name`; nullopt for an unknown name.
  std::optional<std::string> BuiltinText(std::string_view name) const;

  // The plain fetch: the replacement from the translation table, else the built-in text. An
  // unknown name is returned as it is, so that a missing registration shows and is found.
  std::string Text(std::string_view name) const;

  // Replaces the whole translation table (name -> replacement) in one step.
  void SetTranslations(std::map<std::string, std::string, std::less<>> translations);
  size_t TranslationCount() const;

  // Listeners: no duplicates; the caller keeps the listener alive until it removes it.
  void AddListener(IkeloLocalizerListener* listener);
  void RemoveListener(IkeloLocalizerListener* listener);
  void NotifyListeners();

 private:
  TkeloResourceStringsRepository();

  mutable std::shared_mutex FLock;
  TkeloResourceStrings FStrings;
  std::map<std::string, std::string, std::less<>> FTranslations;
  std::mutex FListenerLock;
  std::vector<IkeloLocalizerListener*> FListeners;
};

// Shorthand for the plain fetch.
inline std::string LoadResString(std::string_view name) { return TkeloResourceStringsRepository::Instance().Text(name); }

}  // namespace kelo::localization
