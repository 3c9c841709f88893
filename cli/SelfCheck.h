#pragma once

#include <ostream>

namespace kelo::cli {

// Lists what the program folder holds and checks the platform layer; 0 when every check passed.
int RunSelfCheck(std::ostream& out);

}  // namespace kelo::cli
