#include <iostream>

#include "Commands.h"

namespace kelo::cli {

int RunShow(const std::vector<std::string>&) {
  std::cerr << "kalvo: show is not available yet\n";
  return ecUsage;
}

int RunValidate(const std::vector<std::string>&) {
  std::cerr << "kalvo: validate is not available yet\n";
  return ecUsage;
}

}  // namespace kelo::cli
