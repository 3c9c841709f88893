/*
 * Reads and writes the localization resource text format: one section per LCID, then [Resource
 * Strings], each holding name="value" lines. It also drives the localizer, which loads that
 * format, selects a language and builds the repository's translation table. Read picks the
 * encoding from the byte order mark (UTF-8, UTF-16 LE or BE, or none for Windows-1252), converts
 * everything to UTF-8 and stops at the first malformed line, reporting its number. Write is the
 * inverse, emitting CR LF lines as Windows-1252 or UTF-16 LE. Every load goes through
 * LoadFromBytes, which deactivates first; texts change only when Translate runs after a language
 * index is chosen.
 */
#include "KeloLocalization.h"
#include "TextHelpers.h"

#include <algorithm>
#include <cstdio>
#include <istream>
#include <iterator>
#include <ostream>
#include <sstream>

#include "CodePage.h"
#include "Files.h"
#include "Kelo.Instance.Classes.h"
#include "Kelo.Localization.Strings.h"

namespace kelo::localization {
namespace {

// Every locale named below uses Windows-1252 as its ANSI code page, and it is the ANSI code page
// of this platform too, so a section of any locale is read and written in Windows-1252.
struct TLocaleName {
  uint32_t nLcid;
  std::string_view sName;
};
// LocaleDisplayName scans this table in order, so where two LCIDs share a display name, that name
// alone cannot tell them apart.
constexpr TLocaleName kLocaleNames[] = {
    {1030, "Danish (Denmark)"},         {1031, "German (Germany)"},          {1033, "English (United States)"},
    {1034, "Spanish (Spain)"},          {1035, "Finnish (Finland)"},         {1036, "French (France)"},
    {1039, "Icelandic (Iceland)"},      {1040, "Italian (Italy)"},           {1043, "Dutch (Netherlands)"},
    {1044, "Norwegian (Norway)"},       {1046, "Portuguese (Brazil)"},       {1053, "Swedish (Sweden)"},
    {2055, "German (Switzerland)"},     {2057, "English (United Kingdom)"},  {2060, "French (Belgium)"},
    {2067, "Dutch (Belgium)"},          {2070, "Portuguese (Portugal)"},     {3079, "German (Austria)"},
    {3081, "English (Australia)"},      {3082, "Spanish (Spain)"},           {3084, "French (Canada)"},
    {4103, "German (Luxembourg)"},      {4105, "English (Canada)"},          {5127, "German (Liechtenstein)"},
};

// The bytes Windows-1252 leaves undefined, and NUL: never part of a text in the resource.
bool IsInvalidAnsiByte(unsigned char b) { return b == 0 || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

std::string LineError(size_t line, const std::string& what) {
  // Line numbers here count from 1, matching the counters in DecodeUtf16 and Read.
  return "Localization resource, line " + std::to_string(line) + ": " + what;
}

bool ParseLcid(std::string_view text, uint32_t& lcid) {
  // Only plain decimal digits are accepted, with no sign and no blanks. Ten digits still fit in 64
  // bits, so the loop cannot overflow: "1031" gives 1031, while "4294967296" passes the loop and
  // fails the range check.
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFu) return false;
  lcid = static_cast<uint32_t>(value);
  return true;
}

// UTF-16 to UTF-8, strictly: a lone surrogate is an error, reported with its line.
bool DecodeUtf16(std::string_view bytes, bool big_endian, std::string& out, std::string& error) {
  if (bytes.size() % 2 != 0) {
    error = "Localization resource: the UTF-16 text has an odd number of bytes";
    return false;
  }
  size_t line = 1;
  auto unit = [&](size_t i) {
    // Two bytes form one code unit: 0x41 0x00 gives U+0041 in little-endian order and U+4100 in
    // big-endian order.
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a));
  };
  for (size_t i = 0; i < bytes.size(); i += 2) {
    char32_t cp = unit(i);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // A high surrogate in the last unit sees 0 here and fails the range check below. A valid
      // pair such as D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      const char32_t low = i + 2 < bytes.size() ? unit(i + 2) : 0;
      if (low < 0xDC00 || low > 0xDFFF) {
        error = LineError(line, "a UTF-16 surrogate without its pair");
        return false;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
      // This skips the low unit; the loop's own step then moves past it.
      i += 2;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      error = LineError(line, "a UTF-16 surrogate without its pair");
      return false;
    } else if (cp == 0) {
      error = LineError(line, "a NUL character");
      return false;
    }
    // The counter rises only after the newline itself is decoded, so an error reports the line
    // that holds the bad character.
    if (cp == '\n') ++line;
    kelo::platform::AppendUtf8(out, cp);
  }
  return true;
}

// First line with malformed UTF-8 or a NUL, or 0 when there is none.
size_t FirstBadUtf8Line(std::string_view text) {
  size_t line = 1, start = 0;
  // Running to i == size also checks a last line that has no trailing newline. Checking piece by
  // piece is what gives each error its line number.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == '\n') {
      const auto piece = text.substr(start, i - start);
      if (!kelo::platform::IsValidUtf8(piece) || piece.find('\0') != std::string_view::npos) return line;
      ++line;
      start = i + 1;
    }
  }
  return 0;
}

std::span<const unsigned char>& ProgramResourceSlot() {
  // The slot holds only the span, never a copy of the bytes. Until SetProgramResource runs, it is
  // empty, and loading an empty resource succeeds with no languages.
  static std::span<const unsigned char> resource;
  return resource;
}

}  // namespace

std::string LocaleDisplayName(uint32_t lcid) {
  for (const auto& entry : kLocaleNames)
    if (entry.nLcid == lcid) return std::string(entry.sName);
  return "Locale " + std::to_string(lcid);
}

// ---- TLocalizerDictionary, TkeloLanguage, TkeloLanguages ----

bool TLocalizerDictionary::Find(std::string_view name, std::string& value) const {
  auto it = FItems.find(name);
  // On a miss, `value` is left untouched.
  if (it == FItems.end()) return false;
  value = it->second;
  return true;
}

void TLocalizerDictionary::Set(std::string_view name, std::string_view value) {
  // An existing name is overwritten, so when a section repeats a name, Read keeps the last value.
  auto it = FItems.find(name);
  if (it != FItems.end())
    it->second = value;
  else
    FItems.emplace(std::string(name), std::string(value));
}

void TLocalizerDictionary::Remove(std::string_view name) {
  if (auto it = FItems.find(name); it != FItems.end()) FItems.erase(it);
}

void TkeloLanguage::SetTranslation(std::string_view name, std::string_view value) {
  if (!name.empty()) FDictionary.Set(name, value);
}

TkeloLanguage& TkeloLanguages::Add(uint32_t lcid) {
  // The returned reference points into a vector; a later Add may move the element it refers to.
  FItems.emplace_back(lcid);
  Changed();
  return FItems.back();
}

void TkeloLanguages::Delete(size_t index) {
  // An out-of-range index changes nothing and raises no event.
  if (index >= FItems.size()) return;
  FItems.erase(FItems.begin() + static_cast<std::ptrdiff_t>(index));
  Changed();
}

void TkeloLanguages::Clear() {
  FItems.clear();
  FCustomResStrings.Clear();
  Changed();
}

int TkeloLanguages::GetLanguageByName(std::string_view name) const {
  // This matches by display name, so the first language with that name wins.
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].Name() == name) return static_cast<int>(i);
  return -1;
}

int TkeloLanguages::IndexOfLocale(uint32_t lcid) const {
  for (size_t i = 0; i < FItems.size(); ++i)
    if (FItems[i].LocaleID() == lcid) return static_cast<int>(i);
  return -1;
}

void TkeloLanguages::SetCustomResStringOriginalValue(std::string_view name, std::string_view value) {
  if (!name.empty()) FCustomResStrings.Set(name, value);
}

// ---- TkeloLocalizerStorage ----

std::string TkeloLocalizerStorage::UnescapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // For example, "a \nb" becomes "a", a line break and "b", with the space dropped. The three
  // characters backslash, backslash, n become backslash n. Either way, i += 2 plus the loop step
  // consumes three characters.
  for (size_t i = 0; i < value.size(); ++i) {
    const auto rest = value.substr(i);
    if (rest.starts_with("\\\\n")) {  // backslash backslash n: the two characters backslash n
      out += "\\n";
      i += 2;
    } else if (rest.starts_with(" \\n")) {  // space backslash n: a line break
      out += '\n';
      i += 2;
    } else {
      out.push_back(value[i]);
    }
  }
  return out;
}

std::string TkeloLocalizerStorage::EscapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  // A bare CR and a CR LF pair both become " \n", so both read back as a single LF. A literal
  // space followed by backslash n is written as a space and then the escaped pair, so it survives
  // a round trip.
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '\\' && i + 1 < value.size() && value[i + 1] == 'n') {
      out += "\\\\n";
      ++i;
    } else if (c == '\r' || c == '\n') {
      out += " \\n";
      if (c == '\r' && i + 1 < value.size() && value[i + 1] == '\n') ++i;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool TkeloLocalizerStorage::Read(std::string_view bytes, TContent& content, std::string& error) {
  // On failure, `content` may hold a partial parse; LoadFromBytes discards it.
  content = {};
  std::string text;
  bool ansi = false;
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    text = bytes.substr(3);
    if (const size_t bad = FirstBadUtf8Line(text)) {
      error = LineError(bad, "the text is not valid UTF-8");
      return false;
    }
  } else if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    // For the big-endian byte order mark, the first byte is FE.
    if (!DecodeUtf16(bytes.substr(2), bytes[0] == '\xFE', text, error)) return false;
  } else {
    // Without a byte order mark, the bytes stay Windows-1252 until each name and value is
    // converted, which is why bytes are checked against that code page below.
    text = bytes;
    ansi = true;
  }

  TkeloLanguage* language = nullptr;
  TLocalizerDictionary* section = nullptr;
  bool have_resource_strings = false;
  size_t line_no = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    ++line_no;
    // Only one CR is stripped, the one of a CR LF ending; any other CR fails the control check.
    if (line.ends_with('\r')) line.remove_suffix(1);
    for (const char c : line) {
      const auto b = static_cast<unsigned char>(c);
      const bool control = b < 0x20 && b != '\t';  // a stray CR or NUL inside a line
      if (control || (ansi && IsInvalidAnsiByte(b))) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", b);
        error = LineError(line_no, control ? std::string("the control character ") + hex + " inside a line"
                                           : std::string("the byte ") + hex + " is not a character of code page 1252");
        return false;
      }
    }
    const auto trimmed = platform::TrimBlanks(line);
    // Lines that are blank, or whose first non-blank character is ';', are comments and are
    // skipped.
    if (trimmed.empty() || trimmed.front() == ';') continue;
    if (trimmed.front() == '[') {
      if (trimmed.back() != ']' || trimmed.size() < 2) {
        error = LineError(line_no, "the section name has no closing bracket");
        return false;
      }
      const auto name = platform::TrimBlanks(trimmed.substr(1, trimmed.size() - 2));
      // The name is compared after trimming and with exact case, so "[ Resource Strings ]" also
      // matches.
      if (name == kResourceStringsSection) {
        if (have_resource_strings) {
          error = LineError(line_no, "the section [Resource Strings] appears twice");
          return false;
        }
        have_resource_strings = true;
        language = nullptr;
        section = &content.ResourceStrings;
        continue;
      }
      uint32_t lcid = 0;
      if (!ParseLcid(name, lcid)) {
        error = LineError(line_no, "the section name \"" + (ansi ? kelo::platform::Cp1252ToUtf8(name) : std::string(name)) +
                                       "\" is not a language number");
        return false;
      }
      if (std::any_of(content.Languages.begin(), content.Languages.end(),
                      [&](const TkeloLanguage& l) { return l.LocaleID() == lcid; })) {
        error = LineError(line_no, "the language section [" + std::to_string(lcid) + "] appears twice");
        return false;
      }
      // emplace_back may move earlier languages, but `section` is reset to the newest one at once.
      // Because a section can never appear twice, no earlier language is written to afterwards.
      content.Languages.emplace_back(lcid);
      language = &content.Languages.back();
      section = &language->Dictionary();
      continue;
    }
    if (!section) {
      error = LineError(line_no, "an entry before the first section");
      return false;
    }
    // Only the first '=' splits the line. Blanks around it are kept, so `Name = "x"` yields the
    // name "Name " and a value beginning with a blank, which fails the quote check.
    const size_t eq = trimmed.find('=');
    if (eq == std::string_view::npos) {
      error = LineError(line_no, "expected name=\"value\"");
      return false;
    }
    const auto raw_name = trimmed.substr(0, eq);
    const auto raw_value = trimmed.substr(eq + 1);
    // The name is converted before the empty check so that error messages are always UTF-8.
    const std::string name = ansi ? kelo::platform::Cp1252ToUtf8(raw_name) : std::string(raw_name);
    if (raw_name.empty()) {
      error = LineError(line_no, "an entry without a name");
      return false;
    }
    // Only the outermost quotes are stripped: `a="say "hi""` yields `say "hi"`. A lone `"` fails
    // the size check.
    if (raw_value.size() < 2 || raw_value.front() != '"' || raw_value.back() != '"') {
      error = LineError(line_no, "the value of \"" + name + "\" is not enclosed in double quotes (no closing quote)");
      return false;
    }
    const auto inner = raw_value.substr(1, raw_value.size() - 2);
    // Unescaping after the conversion works because every escape sequence is ASCII.
    section->Set(name, UnescapeValue(ansi ? kelo::platform::Cp1252ToUtf8(inner) : std::string(inner)));
  }
  (void)language;
  return true;
}

bool TkeloLocalizerStorage::Write(const TkeloLanguages& languages, const TLocalizerDictionary& resource_strings,
                                  bool ansi, std::string& bytes, std::string& error) {
  std::string text;
  auto section = [&](const std::string& header, const TLocalizerDictionary& dictionary) {
    text += "[" + header + "]\r\n";
    for (const auto& [name, value] : dictionary.Items()) {
      // These are the names Read could not parse back. An '=' would split the name, a leading '['
      // would start a section, a leading ';' would make a comment, and a leading blank would be
      // trimmed away.
      if (name.empty() || name.find_first_of("=\r\n") != std::string::npos || name.front() == '[' ||
          name.front() == ';' || name.front() == ' ' || name.front() == '\t') {
        error = "The name \"" + name + "\" cannot be written to a localization resource";
        return false;
      }
      text += name + "=\"" + EscapeValue(value) + "\"\r\n";
    }
    text += "\r\n";
    return true;
  };
  // Sections are written in collection order, and [Resource Strings] always comes last, matching
  // what Read accepts.
  for (size_t i = 0; i < languages.Count(); ++i)
    if (!section(std::to_string(languages[i].LocaleID()), languages[i].Dictionary())) return false;
  if (!section(std::string(kResourceStringsSection), resource_strings)) return false;

  if (ansi) {
    bool lossless = true;
    // Characters missing from the code page become '?' and clear `lossless`. The output is also
    // refused if it holds a byte that Read would reject.
    bytes = kelo::platform::Utf8ToCp1252(text, '?', &lossless);
    const bool clean = std::none_of(bytes.begin(), bytes.end(), [](char c) { return IsInvalidAnsiByte(static_cast<unsigned char>(c)); });
    if (!lossless || !clean) {
      error = "The texts hold characters that code page 1252 lacks; save in the Unicode format instead";
      return false;
    }
    return true;
  }
  const std::u16string utf16 = kelo::platform::Utf8ToUtf16(text);
  // Each unit is written low byte first after the byte order mark: U+00E9 becomes E9 00.
  bytes = "\xFF\xFE";
  for (const char16_t u : utf16) {
    bytes.push_back(static_cast<char>(u & 0xFF));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  return true;
}

// ---- TkeloLocalizer ----

TkeloLocalizer::TkeloLocalizer() {
  // The handler captures `this`; copying is deleted and no move is declared, so the captured
  // pointer stays this object's own.
  FLanguages.OnLanguagesChanged = [this] { LanguagesChanged(); };
}

TkeloLocalizer& TkeloLocalizer::Instance() { return kelo::platform::TInstance<TkeloLocalizer>::Instance(); }

void TkeloLocalizer::SetProgramResource(std::span<const unsigned char> resource) { ProgramResourceSlot() = resource; }

std::span<const unsigned char> TkeloLocalizer::ProgramResource() { return ProgramResourceSlot(); }

bool TkeloLocalizer::LoadFromResource(std::string* error) { return LoadFromResource(ProgramResource(), error); }

bool TkeloLocalizer::LoadFromResource(std::span<const unsigned char> resource, std::string* error) {
  return LoadFromBytes(std::string_view(reinterpret_cast<const char*>(resource.data()), resource.size()), error);
}

bool TkeloLocalizer::LoadFromStream(std::istream& stream, std::string* error) {
  std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  // bad() is set only by a real read error; reaching the end of the stream is not one.
  if (stream.bad()) {
    // Deactivating here keeps the promise that every failed load leaves the localizer inactive,
    // with English texts.
    Deactivate();
    if (error) *error = "Localization resource: the stream could not be read";
    return false;
  }
  return LoadFromBytes(bytes, error);
}

bool TkeloLocalizer::LoadFromFile(const std::string& path, std::string* error) {
  std::string why;
  const auto bytes = kelo::platform::ReadWholeFile(path, &why);
  if (!bytes) {
    Deactivate();
    if (error) *error = "The localization file \"" + path + "\" could not be read: " + why;
    return false;
  }
  if (!LoadFromBytes(*bytes, error)) {
    // A null `error` pointer skips the message, so the prefix is added only when there is one.
    if (error) *error = path + ": " + *error;
    return false;
  }
  // The file name is kept only after a successful load.
  FsFileName = path;
  return true;
}

bool TkeloLocalizer::LoadFromBytes(std::string_view bytes, std::string* error) {
  // Deactivate empties the languages, sets the index to -1 and translates, so even a failed parse
  // leaves every text in its built-in form.
  Deactivate();
  TkeloLocalizerStorage::TContent content;
  std::string why;
  if (!TkeloLocalizerStorage::Read(bytes, content, why)) {
    if (error) *error = why;
    return false;
  }
  // The fields are assigned directly, as a friend, so that Changed is raised only once. The index
  // is still -1 here, so LanguagesChanged does nothing, and the texts stay built-in until a
  // language is selected.
  FLanguages.FItems = std::move(content.Languages);
  FLanguages.FCustomResStrings = std::move(content.ResourceStrings);
  FfActive = true;
  FLanguages.Changed();
  return true;
}

bool TkeloLocalizer::SaveToStream(std::ostream& stream, bool ansi_format, std::string* error) {
  std::string bytes, why;
  // This is a copy, so filling in the built-in texts leaves the loaded state unchanged. A loaded
  // but empty [Resource Strings] also takes the branch below.
  TLocalizerDictionary resource_strings = FLanguages.CustomResStrings();
  if (resource_strings.Count() == 0) {  // nothing loaded: the reference copy is the built-in texts
    const auto strings = TkeloResourceStringsRepository::Instance().Strings();
    for (size_t i = 0; i < strings.Count(); ++i) resource_strings.Set(strings.Name(i), strings.Text(i));
  }
  if (!TkeloLocalizerStorage::Write(FLanguages, resource_strings, ansi_format, bytes, why)) {
    if (error) *error = why;
    return false;
  }
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!stream) {
    if (error) *error = "The localization texts could not be written";
    return false;
  }
  return true;
}

bool TkeloLocalizer::SaveToFile(const std::string& path, bool ansi_format, std::string* error) {
  // The whole output is built in memory first, so a failure in SaveToStream never touches the
  // file.
  std::ostringstream stream;
  if (!SaveToStream(stream, ansi_format, error)) return false;
  std::string why;
  if (!kelo::platform::WriteFileAtomic(path, stream.str(), &why)) {
    if (error) *error = "The localization file \"" + path + "\" could not be saved: " + why;
    return false;
  }
  FsFileName = path;
  return true;
}

void TkeloLocalizer::Translate() {
  auto& repository = TkeloResourceStringsRepository::Instance();
  // Translate works on a snapshot of the registry, so OnTranslate runs with no repository lock
  // held. Names found only in a language's dictionary, with no registration, are ignored.
  const auto strings = repository.Strings();
  const TkeloLanguage* language =
      FnLanguageIndex >= 0 && static_cast<size_t>(FnLanguageIndex) < FLanguages.Count() ? &FLanguages[static_cast<size_t>(FnLanguageIndex)]
                                                                                       : nullptr;
  std::map<std::string, std::string, std::less<>> table;
  std::string text;
  for (size_t i = 0; i < strings.Count(); ++i) {
    const auto& name = strings.Name(i);
    // OnTranslate takes precedence over the language dictionary. With no language and no handler,
    // the table stays empty and every fetch returns the built-in text.
    if (OnTranslate && OnTranslate(name, strings.Text(i), text))
      table.emplace(name, text);
    else if (language && language->FindTranslation(name, text))  // an empty value counts
      table.emplace(name, text);
  }
  repository.SetTranslations(std::move(table));
  // Listeners are notified after the swap, so they see the new texts. They are notified even when
  // the table did not change.
  repository.NotifyListeners();
}

void TkeloLocalizer::Deactivate() {
  // The handler is detached while Clear runs so that LanguagesChanged cannot fire mid-reset. A
  // moved-from std::function is left in an unspecified state, hence the explicit null.
  const auto handler = std::move(FLanguages.OnLanguagesChanged);
  FLanguages.OnLanguagesChanged = nullptr;
  FLanguages.Clear();
  FLanguages.OnLanguagesChanged = handler;
  FfActive = false;
  FnLanguageIndex = -1;
  Translate();
}

// LoadFromResource's result is ignored; on failure, Active stays false.
void TkeloLocalizer::SetActive(bool active) {
  if (active == FfActive) return;
  if (active)
    LoadFromResource();
  else
    Deactivate();
}

uint32_t TkeloLocalizer::Locale() const {
  // The index is assumed to be within range, because SetLanguageIndex and LanguagesChanged clamp
  // it.
  return FnLanguageIndex >= 0 ? FLanguages[static_cast<size_t>(FnLanguageIndex)].LocaleID() : 0;
}

// This goes through the display name: an LCID missing from the table becomes "Locale <n>", which
// still matches a language with that LCID, since Name uses the same function. A name with no match
// gives -1, which deselects the language.
void TkeloLocalizer::SetLocale(uint32_t lcid) { SetLanguage(LocaleDisplayName(lcid)); }

std::string TkeloLocalizer::Language() const {
  return FnLanguageIndex >= 0 ? FLanguages[static_cast<size_t>(FnLanguageIndex)].Name() : std::string(kOriginalLanguageName);
}

void TkeloLocalizer::SetLanguage(std::string_view name) { SetLanguageIndex(FLanguages.GetLanguageByName(name)); }

void TkeloLocalizer::SetLanguageIndex(int index) {
  // With 3 languages, 7 becomes 2 and -5 becomes -1. With none, the bounds are -1 and -1, so the
  // result is -1.
  index = std::clamp(index, -1, static_cast<int>(FLanguages.Count()) - 1);
  if (index == FnLanguageIndex) return;
  FnLanguageIndex = index;
  Translate();
}

void TkeloLocalizer::LanguagesChanged() {
  // For example, with 3 languages and index 2 selected, deleting the last one leaves a count of 2.
  // The index 2 is then clamped to 1, and the texts are translated again.
  if (FnLanguageIndex > static_cast<int>(FLanguages.Count()) - 1) SetLanguageIndex(FnLanguageIndex);
}

}  // namespace kelo::localization
