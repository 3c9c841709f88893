#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace kelo::cli {

struct TSelfCheckItem {
  std::string sWhat;
  bool fOk = false;
  std::string sDetail;
};

// Lists what the program folder holds and checks the platform layer; 0 when every check passed.
// `items` (when given) receives every check.
int RunSelfCheck(std::ostream& out, std::vector<TSelfCheckItem>* items = nullptr);

}  // namespace kelo::cli
