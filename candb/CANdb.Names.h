// Look-up helpers of the reader and the writer: names found without regard to ASCII case, and
// hashes that do not depend on the order of what they cover. The index and the hashes are the
// suite's one case-insensitive name index (platform/NameIndex.h).
#pragma once

#include "NameIndex.h"

namespace kelo::candb {

// A hash that ignores the case of ASCII letters (and of Latin-1 letters in UTF-8): names equal
// for SameText always share it; equality is checked anyway.
inline uint64_t HashNoCase(std::string_view s) { return platform::FoldedHash(s); }
using platform::HashExact;
using platform::Mix64;
using platform::THashIndex;

}  // namespace kelo::candb
