// A hive file may be damaged in any way: parsing must never fail hard, and what it read must
// serialize and parse back to the same keys, with the same lines not understood (they are kept).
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
  if (again.Warnings.size() != hive.Warnings.size() || again.Preamble != hive.Preamble || again.Trailer != hive.Trailer)
    std::abort();
  for (const auto& [name, key] : hive.Keys)
    if (const auto k = again.Keys.find(name); k == again.Keys.end() || k->second.Unparsed != key.Unparsed) std::abort();
  return 0;
}
