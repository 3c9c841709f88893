#include "KeloUpdate.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "CodePage.h"
#include "TextHelpers.h"

namespace kelo::update {

std::optional<std::vector<long long>> ParseVersionParts(std::string_view text) {
  std::vector<long long> parts;
  size_t pos = 0;
  while (true) {
    const size_t dot = text.find('.', pos);
    const std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (part.empty() || part.size() > 9) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc() || end != part.data() + part.size() || value < 0) return std::nullopt;
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  if (parts.size() < 2 || parts.size() > 4) return std::nullopt;
  return parts;
}

bool ProgramIsCurrent(const int (&program)[4], std::string_view latest) {
  const auto parts = ParseVersionParts(latest);
  if (!parts) return true;
  for (size_t i = 0; i < parts->size(); ++i) {
    if (program[i] > (*parts)[i]) return true;
    if (program[i] < (*parts)[i]) return false;
  }
  return true;  // equal over the compared parts
}

namespace {

std::string DecodeUtf16(std::string_view bytes, bool big_endian) {
  std::u16string u;
  u.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    u.push_back(static_cast<char16_t>(big_endian ? (a << 8 | b) : (b << 8 | a)));
  }
  return platform::Utf16ToUtf8(u);
}

}  // namespace

TVersionText ReadVersionText(std::string_view body) {
  std::string text;
  if (body.substr(0, 3) == "\xEF\xBB\xBF")
    text = std::string(body.substr(3));
  else if (body.substr(0, 2) == "\xFF\xFE")
    text = DecodeUtf16(body.substr(2), false);
  else if (body.substr(0, 2) == "\xFE\xFF")
    text = DecodeUtf16(body.substr(2), true);
  else
    text = platform::Cp1252ToUtf8(body);
  TVersionText result;
  bool have_version = false, have_history = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + pos, end - pos);
    const size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      const std::string name = platform::AsciiLower(platform::TrimBlanks(line.substr(0, eq)));
      const std::string_view value = platform::TrimBlanks(line.substr(eq + 1));
      if (name == "version" && !have_version) {
        result.Version = std::string(value);
        have_version = true;
      } else if (name == "historyurl" && !have_history) {
        result.HistoryURL = std::string(value);
        have_history = true;
      }
    }
    if (end >= text.size()) break;
    pos = end + 1;
  }
  return result;
}

namespace {

// 1899-12-30 00:00 UTC in seconds since the Unix epoch.
constexpr double kEpochOffsetDays = 25569.0;

}  // namespace

double ToDateTime(std::chrono::system_clock::time_point time) {
  const double seconds = std::chrono::duration<double>(time.time_since_epoch()).count();
  return seconds / 86400.0 + kEpochOffsetDays;
}

std::chrono::system_clock::time_point FromDateTime(double days) {
  const double seconds = (days - kEpochOffsetDays) * 86400.0;
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(seconds)));
}

std::string DateTimeBytes(double days) {
  uint64_t bits = std::bit_cast<uint64_t>(days);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[size_t(i)] = static_cast<char>((bits >> (8 * i)) & 0xFF);
  return out;
}

std::optional<double> DateTimeFromBytes(std::string_view bytes) {
  if (bytes.size() != 8) return std::nullopt;
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = bits << 8 | static_cast<unsigned char>(bytes[size_t(i)]);
  const double d = std::bit_cast<double>(bits);
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

bool OncePerDayDue(std::chrono::system_clock::time_point now, std::chrono::system_clock::time_point last_check,
                   bool version_known) {
  if (!version_known) last_check = now - std::chrono::hours(24);
  return now - last_check >= std::chrono::hours(24);
}

}  // namespace kelo::update
