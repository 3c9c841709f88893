// The command line of one kalvo command: "--name value", "--name=value", flags and, where a command
// takes them, plain arguments. Every refusal names the option and the value.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Cli.h"
#include "Utf8.h"

namespace kelo::cli {

class TOptions {
 public:
  // Options that may be given more than once (--db A --db B); Values() gives them all in order.
  void AllowRepeated(std::set<std::string> names) { FRepeatable = std::move(names); }

  // `valued` names the options that take a value, `flags` those that do not; up to `max_positional`
  // plain arguments are kept. False with *error for an unknown option, a missing or empty value, an
  // option given twice, or a plain argument too many.
  bool Parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
             const std::set<std::string>& flags, std::string* error, size_t max_positional = 0) {
    for (size_t i = 0; i < args.size(); ++i) {
      std::string a = args[i];
      if (a.rfind("--", 0) != 0 || a.size() == 2) {
        if (FPositional.size() < max_positional && a != "--") {
          FPositional.push_back(a);
          continue;
        }
        *error = "unexpected argument '" + platform::TerminalSafe(a, kShownValueBytes) + "'";
        return false;
      }
      std::optional<std::string> value;
      if (const auto eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
      const std::string name = a.substr(2);
      if (Has(name) && !FRepeatable.count(name)) {
        *error = "--" + name + ": given twice";
        return false;
      }
      if (flags.count(name)) {
        if (value) {
          *error = "--" + name + ": takes no value, not '" + platform::TerminalSafe(*value, kShownValueBytes) + "'";
          return false;
        }
        FFlags.insert(name);
      } else if (valued.count(name)) {
        if (!value) {
          if (i + 1 >= args.size() || args[i + 1].rfind("--", 0) == 0) {
            *error = "--" + name + ": needs a value";
            return false;
          }
          value = args[++i];
        }
        if (value->empty()) {
          *error = "--" + name + ": the value is empty";
          return false;
        }
        FValues.emplace(name, *value);  // the first of a repeated option
        FAll[name].push_back(*value);
      } else {
        *error = "unknown option '--" + platform::TerminalSafe(name, kShownValueBytes) + "'";
        return false;
      }
    }
    return true;
  }
  bool Has(const std::string& name) const { return FFlags.count(name) || FValues.count(name); }
  std::optional<std::string> Value(const std::string& name) const {
    const auto it = FValues.find(name);
    return it == FValues.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
  std::vector<std::string> Values(const std::string& name) const {
    const auto it = FAll.find(name);
    return it == FAll.end() ? std::vector<std::string>() : it->second;
  }
  const std::vector<std::string>& Positional() const { return FPositional; }

 private:
  std::set<std::string> FFlags;
  std::map<std::string, std::string> FValues;
  std::map<std::string, std::vector<std::string>> FAll;
  std::set<std::string> FRepeatable;
  std::vector<std::string> FPositional;
};

}  // namespace kelo::cli
