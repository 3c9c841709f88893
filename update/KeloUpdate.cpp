/*
 * Splits a dotted version text into 2 to 4 integers and compares the program's version with it
 * part by part; ProgramIsCurrent treats a text that ParseVersionParts refuses as current.
 */
#include "KeloUpdate.h"

#include <charconv>

namespace kelo::update {

std::optional<std::vector<long long>> ParseVersionParts(std::string_view text) {
  std::vector<long long> parts;
  size_t pos = 0;
  while (true) {
    const size_t dot = text.find('.', pos);
    const std::string_view part = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    // An empty part (from "1..2" or a trailing dot) or one over 9 digits is refused, so every
    // value stays below 10^9.
    if (part.empty() || part.size() > 9) return std::nullopt;
    long long value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars takes a leading minus, so the sign check refuses "-1"; the end check refuses
    // "1x".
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
    // Program {1,4,0,0} against "1.3.9": the first parts are equal, then 4 > 3 gives current.
    if (program[i] > (*parts)[i]) return true;
    if (program[i] < (*parts)[i]) return false;
  }
  return true;  // equal over the compared parts
}

}  // namespace kelo::update
