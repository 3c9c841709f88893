// The number reader takes any text of a file or an edit; whatever it returns must write back and
// read again without fault.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "NumberText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const char sep : {'.', ','}) {
    const auto v = kelo::platform::ReadNumber(text, sep);
    if (!v) continue;
    if (!std::isfinite(*v)) std::abort();
    const std::string file = kelo::platform::FloatToFileString(*v);
    const auto back = kelo::platform::ReadNumber(file);
    if (!back || kelo::platform::FloatToFileString(*back) != file) std::abort();
    (void)kelo::platform::FormatG15(*v, sep);
  }
  return 0;
}
