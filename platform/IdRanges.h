// The identifier ranges of the suite's --id options (kalvo's traffic commands, drox dump): "ID",
// "ID-ID", several separated by commas, the option repeatable; each identifier decimal, or
// hexadecimal after "0x", up to 0x1FFFFFFF. A frame is taken when its identifier lies in a range.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::platform {

using TIdRange = std::pair<uint32_t, uint32_t>;  // from, to (inclusive)

// Appends the ranges of `text` to *out; false, and *out as it was, when any item is none (a range
// that ends before it starts too).
bool ParseIdRanges(std::string_view text, std::vector<TIdRange>* out);
// True when `id` lies in one of the ranges.
bool IdInRanges(const std::vector<TIdRange>& ranges, uint32_t id);

}  // namespace kelo::platform
