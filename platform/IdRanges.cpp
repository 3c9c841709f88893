/*
 * Parses comma-separated identifier items into inclusive ranges and tests an identifier by a
 * linear scan over them.
 */
#include "IdRanges.h"

#include "NumberReaders.h"

namespace kelo::platform {

bool ParseIdRanges(std::string_view text, std::vector<TIdRange>* out) {
  std::vector<TIdRange> ranges;
  // The bound is inclusive so the item after the last comma is read: "1-3,0x10" gives (1,3), then
  // (16,16).
  for (size_t pos = 0; pos <= text.size();) {
    size_t comma = text.find(',', pos);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view item = text.substr(pos, comma - pos);
    const size_t dash = item.find('-');
    const auto from = ReadUnsigned(item.substr(0, dash), hfPrefix0x, 0x1FFFFFFF);
    const auto to = dash == std::string_view::npos ? from : ReadUnsigned(item.substr(dash + 1), hfPrefix0x, 0x1FFFFFFF);
    if (!from || !to || *to < *from) return false;
    ranges.emplace_back(static_cast<uint32_t>(*from), static_cast<uint32_t>(*to));
    pos = comma + 1;
  }
  // Appended only once every item parsed, so a failure leaves *out untouched.
  out->insert(out->end(), ranges.begin(), ranges.end());
  return true;
}

bool IdInRanges(const std::vector<TIdRange>& ranges, uint32_t id) {
  for (const auto& [from, to] : ranges)
    if (id >= from && id <= to) return true;
  return false;
}

}  // namespace kelo::platform
