// Configuration texts for the module tests: the built-in defaults as the wizard sends them, and
// edits of their [global] section, sealed again or left with the old checksum.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "Config.Classes.h"
#include "Config.Text.h"
#include "Digest.h"
#include "Files.Classes.h"
#include "Project.Classes.h"

namespace kelo::sim::testing {

using Bytes = std::vector<uint8_t>;

// The default configuration of the protocol with the module ID set, written as the wizard writes it.
inline Bytes ConfigText(platform::TCanProtocol protocol, int module_id) {
  model::TProject p;
  const auto res = model::DefaultConfigResource(protocol);
  if (!p.LoadFromConfigStream({reinterpret_cast<const char*>(res.data()), res.size()}, &model::TBoardTypes::Embedded(),
                              false))
    return {};
  p.SetModuleID(module_id);
  std::string text;
  p.SaveAsConfigStream(text);
  return {text.begin(), text.end()};
}

// Sets keys of [global] (an empty value removes the key; the key "!end" removes the [end] section)
// on the text's lines. With `seal` the checksum is computed again, otherwise the old one stays.
inline Bytes Edited(const Bytes& text, const std::vector<std::pair<std::string, std::string>>& global, bool seal) {
  std::vector<std::string> lines;
  {
    std::string all(text.begin(), text.end());
    size_t at = 0;
    while (at < all.size()) {
      const size_t end = all.find("\r\n", at);
      lines.push_back(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
      at = end == std::string::npos ? all.size() : end + 2;
    }
  }
  for (const auto& [key, value] : global) {
    if (key == "!end") {
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "[end]") lines.erase(lines.begin() + static_cast<long>(i), lines.end());
      continue;
    }
    bool in_global = false, done = false;
    for (size_t i = 0; i < lines.size() && !done; ++i) {
      // A header line (the first one after the byte-order mark).
      if (!lines[i].empty() && lines[i].back() == ']') in_global = lines[i].find("[global]") != std::string::npos;
      if (in_global && lines[i].rfind(key + "=", 0) == 0) {
        if (value.empty())
          lines.erase(lines.begin() + static_cast<long>(i));
        else
          lines[i] = key + "=" + value;
        done = true;
      }
    }
    if (!done && !value.empty())
      for (size_t i = 0; i < lines.size(); ++i)
        if (lines[i].find("[global]") != std::string::npos) {
          lines.insert(lines.begin() + static_cast<long>(i) + 1, key + "=" + value);
          break;
        }
  }
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  if (seal) {
    model::TConfigIni ini = model::TConfigIni::Parse(out);
    ini.WriteString("end", "checksum_sha256", "0");
    ini.WriteString("end", "checksum_sha256", platform::Sha256Hex(ini.Text(true)));
    out = ini.Text(true);
  }
  return {out.begin(), out.end()};
}

// The values of a baseboard information text "N:v0|v1|...".
inline std::vector<long> BaseboardValues(const std::string& text) {
  std::vector<long> values;
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return values;
  std::stringstream s(text.substr(colon + 1));
  std::string item;
  while (std::getline(s, item, '|')) values.push_back(std::strtol(item.c_str(), nullptr, 10));
  if (values.size() != std::strtoul(text.substr(0, colon).c_str(), nullptr, 10)) values.clear();
  return values;
}

}  // namespace kelo::sim::testing
