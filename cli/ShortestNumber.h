// The shortest text that reads back to the same double ("0.1", "1e+300"), the one form in which
// kalvo writes numbers, in text and in JSON.
#pragma once

#include <charconv>
#include <cstddef>
#include <string>

namespace kelo::cli {

inline constexpr size_t kShortestNumberMax = 32;  // bytes: any double fits

// Writes the text into `out` (kShortestNumberMax bytes at least); returns its length.
inline size_t ShortestNumber(double v, char* out) {
  return static_cast<size_t>(std::to_chars(out, out + kShortestNumberMax, v).ptr - out);
}

inline std::string ShortestNumber(double v) {
  char buf[kShortestNumberMax];
  return std::string(buf, ShortestNumber(v, buf));
}

}  // namespace kelo::cli
