// Look-up helpers of the reader and the writer: names found without regard to ASCII case, and
// hashes that do not depend on the order of what they cover.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::candb {

// A hash that ignores the case of ASCII letters: eight bytes at a time with bit 5 cleared (which
// folds a-z onto A-Z; other characters may share a value, and equality is checked anyway).
inline uint64_t HashNoCase(std::string_view s) {
  uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ (w & ~0x2020202020202020ull)) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  for (size_t k = 0; i < s.size(); ++i, ++k) w |= uint64_t(static_cast<unsigned char>(s[i]) & ~0x20u) << (8 * k);
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}

// The same without folding.
inline uint64_t HashExact(std::string_view s) {
  uint64_t h = 0xC2B2AE3D27D4EB4Full ^ s.size();
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    h = (h ^ w) * 0x100000001B3ull;
    h ^= h >> 29;
  }
  uint64_t w = 0;
  for (size_t k = 0; i < s.size(); ++i, ++k) w |= uint64_t(static_cast<unsigned char>(s[i])) << (8 * k);
  h = (h ^ w) * 0x9E3779B97F4A7C15ull;
  return h ^ (h >> 32);
}

inline uint64_t Mix64(uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// Open addressing from a 64-bit hash to indices into the caller's list; the caller says whether
// the item at an index matches. Several indices may share a hash.
class THashIndex {
 public:
  void Clear() {
    FSlots.clear();
    FnCount = 0;
  }
  void Add(uint64_t hash, int32_t index) {
    if ((FnCount + 1) * 4 > FSlots.size() * 3) Grow();
    Place(hash, index);
    ++FnCount;
  }
  // Calls visit(index) for each index added with this hash, newest first would need order: the
  // caller keeps the best one itself. Stops when visit returns true.
  template <class Visit>
  void ForEach(uint64_t hash, Visit&& visit) const {
    if (FSlots.empty()) return;
    const size_t mask = FSlots.size() - 1;
    for (size_t i = Mix64(hash) & mask;; i = (i + 1) & mask) {
      const TSlot& s = FSlots[i];
      if (s.nIndex < 0) return;
      if (s.nHash == hash && visit(s.nIndex)) return;
    }
  }

 private:
  struct TSlot {
    uint64_t nHash = 0;
    int32_t nIndex = -1;
  };
  void Place(uint64_t hash, int32_t index) {
    const size_t mask = FSlots.size() - 1;
    size_t i = Mix64(hash) & mask;
    while (FSlots[i].nIndex >= 0) i = (i + 1) & mask;
    FSlots[i] = {hash, index};
  }
  void Grow() {
    std::vector<TSlot> old = std::move(FSlots);
    FSlots.assign(old.empty() ? 16 : old.size() * 2, TSlot{});
    for (const TSlot& s : old)
      if (s.nIndex >= 0) Place(s.nHash, s.nIndex);
  }
  std::vector<TSlot> FSlots;
  size_t FnCount = 0;
};

}  // namespace kelo::candb
