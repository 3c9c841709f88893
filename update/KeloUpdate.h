// The Qt-free core of the update check: comparing the program's version with the latest one.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kelo::update {

// Splits a version text at "." into 2, 3 or 4 non-negative integers ("1.2", "1.2.3", "1.2.3.4");
// nullopt for anything else ("1.x", "1", "1.2.3.4.5", "", " 1.2").
std::optional<std::vector<long long>> ParseVersionParts(std::string_view text);

// True when the program (major.minor.release.build) is at least `latest`, compared part by part
// from the left over the parts `latest` has. A `latest` that does not split into 2 to 4 integers
// counts as current.
bool ProgramIsCurrent(const int (&program)[4], std::string_view latest);

}  // namespace kelo::update
