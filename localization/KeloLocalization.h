// The localizer: loads the localization resource (one section of translations per language,
// named by its LCID, and the reference section [Resource Strings]), selects a language and
// translates every named text into the process-wide translation table.
//
// The resource KELOLOCALIZATION of each deliverable is embedded at build time
// (kelo_localization_resource in localization/CMakeLists.txt, header KeloLocalizationResource.h)
// and handed over at start-up:
//   TkeloLocalizer::SetProgramResource(KeloLocalizationResource_KELOLOCALIZATION());
#pragma once

#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kelo::localization {

inline constexpr uint32_t kLocaleGerman = 1031;
inline constexpr uint32_t kLocaleEnglishUS = 1033;
inline constexpr std::string_view kResourceStringsSection = "Resource Strings";
// Shown as the language when none is selected.
inline constexpr std::string_view kOriginalLanguageName = "English (Original translation)";

// Display name of a locale ("German (Germany)" for 1031); "Locale <n>" for one not known here.
std::string LocaleDisplayName(uint32_t lcid);

// Name/value pairs sorted by name; names are compared exactly (spaces count).
class TLocalizerDictionary {
 public:
  bool Find(std::string_view name, std::string& value) const;
  void Set(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  void Clear() { FItems.clear(); }
  size_t Count() const { return FItems.size(); }
  const std::map<std::string, std::string, std::less<>>& Items() const { return FItems; }

 private:
  std::map<std::string, std::string, std::less<>> FItems;
};

class TkeloLanguage {
 public:
  explicit TkeloLanguage(uint32_t lcid = 0) : FLocaleID(lcid) {}
  uint32_t LocaleID() const { return FLocaleID; }
  std::string Name() const { return LocaleDisplayName(FLocaleID); }
  bool FindTranslation(std::string_view name, std::string& value) const { return FDictionary.Find(name, value); }
  void SetTranslation(std::string_view name, std::string_view value);  // ignored for an empty name
  void ResetValue(std::string_view name) { FDictionary.Remove(name); }
  TLocalizerDictionary& Dictionary() { return FDictionary; }
  const TLocalizerDictionary& Dictionary() const { return FDictionary; }

 private:
  uint32_t FLocaleID;
  TLocalizerDictionary FDictionary;
};

class TkeloLanguages {
 public:
  TkeloLanguage& Add(uint32_t lcid);
  void Delete(size_t index);
  void Clear();
  size_t Count() const { return FItems.size(); }
  TkeloLanguage& operator[](size_t index) { return FItems[index]; }
  const TkeloLanguage& operator[](size_t index) const { return FItems[index]; }
  int GetLanguageByName(std::string_view name) const;  // index or -1
  int IndexOfLocale(uint32_t lcid) const;              // index or -1
  void SetCustomResStringOriginalValue(std::string_view name, std::string_view value);
  const TLocalizerDictionary& CustomResStrings() const { return FCustomResStrings; }

  // Raised after every change of the collection (the localizer clamps its language index).
  std::function<void()> OnLanguagesChanged;

 private:
  friend class TkeloLocalizer;
  void Changed() {
    if (OnLanguagesChanged) OnLanguagesChanged();
  }
  std::vector<TkeloLanguage> FItems;
  TLocalizerDictionary FCustomResStrings;
};

// Reader and writer of the resource format.
class TkeloLocalizerStorage {
 public:
  struct TContent {
    std::vector<TkeloLanguage> Languages;  // in file order
    TLocalizerDictionary ResourceStrings;
  };
  // Parses a whole resource. On failure returns false with a message naming the line.
  static bool Read(std::string_view bytes, TContent& content, std::string& error);
  // Writes one section per language, then [Resource Strings]. Ansi: Windows-1252 with CR LF
  // (fails when a text has a character that code page lacks); otherwise UTF-16 LE with BOM.
  static bool Write(const TkeloLanguages& languages, const TLocalizerDictionary& resource_strings, bool ansi,
                    std::string& bytes, std::string& error);
  // The value escapes: read turns " \n" into a line break and "\\n" into "\n"; a plain "\n" pair
  // stays. Write is the inverse.
  static std::string UnescapeValue(std::string_view value);
  static std::string EscapeValue(std::string_view value);
};

class TkeloLocalizer {
 public:
  // Gets a name and its built-in text; returns true with `text` set to use that text instead.
  using TTranslateEvent = std::function<bool(std::string_view name, std::string_view builtin, std::string& text)>;

  TkeloLocalizer();
  TkeloLocalizer(const TkeloLocalizer&) = delete;
  TkeloLocalizer& operator=(const TkeloLocalizer&) = delete;

  // The application-wide localizer (platform TInstance<TkeloLocalizer>).
  static TkeloLocalizer& Instance();

  // The deliverable's own KELOLOCALIZATION resource; the span must stay valid (embedded data).
  static void SetProgramResource(std::span<const unsigned char> resource);
  static std::span<const unsigned char> ProgramResource();

  // Loading deactivates first (every text returns to English), then reads the whole input. On
  // failure the localizer stays inactive, every text stays English and *error says why.
  bool LoadFromResource(std::string* error = nullptr);  // the program's own resource
  bool LoadFromResource(std::span<const unsigned char> resource, std::string* error = nullptr);
  bool LoadFromStream(std::istream& stream, std::string* error = nullptr);  // from the current position
  bool LoadFromFile(const std::string& path, std::string* error = nullptr);
  bool LoadFromBytes(std::string_view bytes, std::string* error = nullptr);

  // Saving writes the file atomically: on failure an existing file stays as it was.
  bool SaveToFile(const std::string& path, bool ansi_format, std::string* error = nullptr);
  bool SaveToStream(std::ostream& stream, bool ansi_format = true, std::string* error = nullptr);

  // Rebuilds the translation table from the active language and notifies the listeners.
  void Translate();

  bool Active() const { return FfActive; }
  // True loads the program's own resource; false empties the languages and translates, so every
  // text returns to its built-in form.
  void SetActive(bool active);

  uint32_t Locale() const;  // LCID of the active language, 0 when none
  void SetLocale(uint32_t lcid);
  std::string Language() const;  // display name of the active language
  void SetLanguage(std::string_view name);
  int LanguageIndex() const { return FnLanguageIndex; }
  void SetLanguageIndex(int index);  // clamped to -1 .. count-1
  TkeloLanguages& Languages() { return FLanguages; }
  const TkeloLanguages& Languages() const { return FLanguages; }
  const std::string& FileName() const { return FsFileName; }
  void SetFileName(std::string file_name) { FsFileName = std::move(file_name); }

  TTranslateEvent OnTranslate;

 private:
  void Deactivate();
  void LanguagesChanged();

  bool FfActive = false;
  int FnLanguageIndex = -1;
  std::string FsFileName;
  TkeloLanguages FLanguages;
};

}  // namespace kelo::localization
