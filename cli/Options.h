// The command line of one kalvo command: "--name value", "--name=value" and flags.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelo::cli {

class TOptions {
 public:
  // `valued` names the options that take a value, `flags` those that do not. False with *error for
  // an unknown option, a missing value or a stray argument.
  bool Parse(const std::vector<std::string>& args, const std::set<std::string>& valued,
             const std::set<std::string>& flags, std::string* error) {
    for (size_t i = 0; i < args.size(); ++i) {
      std::string a = args[i];
      if (a.rfind("--", 0) != 0 || a.size() == 2) {
        *error = "unexpected argument '" + a + "'";
        return false;
      }
      std::optional<std::string> value;
      if (const auto eq = a.find('='); eq != std::string::npos) {
        value = a.substr(eq + 1);
        a = a.substr(0, eq);
      }
      const std::string name = a.substr(2);
      if (flags.count(name)) {
        if (value) {
          *error = "option '--" + name + "' takes no value";
          return false;
        }
        FFlags.insert(name);
      } else if (valued.count(name)) {
        if (!value) {
          if (i + 1 >= args.size()) {
            *error = "option '--" + name + "' needs a value";
            return false;
          }
          value = args[++i];
        }
        FValues[name] = *value;
      } else {
        *error = "unknown option '--" + name + "'";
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

 private:
  std::set<std::string> FFlags;
  std::map<std::string, std::string> FValues;
};

}  // namespace kelo::cli
