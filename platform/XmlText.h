// Text as XML 1.0 character data or an attribute's value: the five markup characters as entities,
// control characters (which XML 1.0 cannot hold) as spaces but tab and line ends. The JUnit reports
// of kalvo check, transmit --check and records write their texts through it.
#pragma once

#include <string>
#include <string_view>

namespace kelo::platform {

inline std::string XmlText(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r' ? ' ' : c;
    }
  }
  return out;
}

}  // namespace kelo::platform
