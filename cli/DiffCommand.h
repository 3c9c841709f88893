// kalvo diff: two bus databases compared.
#pragma once

#include <string>
#include <vector>

namespace kelo::cli {

std::string DiffHelp();
int RunDiff(const std::vector<std::string>& args);

}  // namespace kelo::cli
