// The shortest text that reads back to the same double ("0.1", "1e+300"), the one form in which
// kalvo writes numbers, in text and in JSON: platform's writer.
#pragma once

#include "NumberWriters.h"

namespace kelo::cli {

inline constexpr size_t kShortestNumberMax = platform::kNumberTextMax;
using platform::ShortestNumber;

}  // namespace kelo::cli
