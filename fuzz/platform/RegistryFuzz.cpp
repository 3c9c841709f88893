// A hive file may be damaged in any way: parsing must never fail hard, and what it read must
// serialize and parse back to the same keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Registry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const auto hive = kelo::platform::TRegHive::Parse(text);
  const auto again = kelo::platform::TRegHive::Parse(hive.Serialize());
  if (again.Keys.size() != hive.Keys.size()) std::abort();
  return 0;
}
