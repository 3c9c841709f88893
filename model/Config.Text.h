// The module configuration text: an INI-form text (UTF-8, CR LF, one empty line after every
// section) closed by a SHA-256 checksum in [end]. TConfigIni holds such a text in the writer's
// layout; TProject writes and reads it (SaveAsConfigStream, LoadFromConfigStream, Config.Text.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kelo::model {

// A text in the writer's layout: sections in the order of their first appearance, each with its
// lines in order. Section and key names are matched without regard to (ASCII) case.
class TConfigIni {
 public:
  struct TLine {
    std::string Key;    // the whole line when it holds no "="
    std::string Value;
    bool HasValue = true;
  };
  struct TSection {
    std::string Name;
    std::vector<TLine> Lines;
  };

  // Brings a text into the writer's layout: an optional byte-order mark is dropped, every line is
  // trimmed, empty lines, lines starting with ";" and lines before the first section header are
  // dropped, a repeated header continues the earlier section, blanks around the first "=" go.
  static TConfigIni Parse(std::string_view text);

  bool SectionExists(std::string_view section) const { return FindSection(section) != nullptr; }
  bool ValueExists(std::string_view section, std::string_view key) const { return Find(section, key).has_value(); }
  // The value of the first line with that key.
  std::optional<std::string> Find(std::string_view section, std::string_view key) const;
  std::string ReadString(std::string_view section, std::string_view key, const std::string& default_value) const;
  // A decimal integer; the default when the key is missing or holds no integer.
  int64_t ReadInteger(std::string_view section, std::string_view key, int64_t default_value) const;
  // True only for "1"; the default when the key is missing.
  bool ReadBool(std::string_view section, std::string_view key, bool default_value) const;

  // Replaces the value of the first line with that key; appends the key (and the section) when
  // missing. The value is stored as Parse would read it back: control characters become blanks and
  // blanks at both ends go, so that a written text always verifies.
  void WriteString(std::string_view section, std::string_view key, const std::string& value);
  void WriteInteger(std::string_view section, std::string_view key, int64_t value) {
    WriteString(section, key, std::to_string(value));
  }
  void WriteBool(std::string_view section, std::string_view key, bool value) { WriteString(section, key, value ? "1" : "0"); }

  // The sections named `prefix` + N (N a decimal number without sign or leading zeros) with
  // N < `count`, ordered by N: the same as asking for N = 0 ... count-1, without the loop.
  std::vector<std::pair<int64_t, const TSection*>> Numbered(std::string_view prefix, int64_t count) const;
  // The same for the keys `prefix` + N of one section (the first line of each key).
  std::vector<std::pair<int64_t, std::string>> NumberedKeys(std::string_view section, std::string_view prefix,
                                                            int64_t count) const;

  const std::vector<TSection>& Sections() const { return FSections; }
  // Header lines, key lines, an empty line after each section, CR LF; the byte-order mark first when asked.
  std::string Text(bool with_bom = true) const;

 private:
  const TSection* FindSection(std::string_view section) const;
  TSection& AddSection(std::string_view section);

  std::vector<TSection> FSections;
  std::unordered_map<std::string, size_t> FIndex;  // lower-case name -> position
};

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Contains 64 consecutive characters of "0123456789abcdef".
bool ContainsDigest(std::string_view text);
// The program version as the configuration texts carry it: "%d.%d.%d.%0.3d".
std::string ConfigAppVersionText();
// Splits at every `separator` ("a;;b" gives three parts, "" gives one empty part).
std::vector<std::string> SplitList(std::string_view text, char separator = ';');

}  // namespace kelo::model
