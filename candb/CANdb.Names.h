// Look-up helpers of the reader and the writer: names found without regard to ASCII case, and
// hashes that do not depend on the order of what they cover.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::candb {

// FNV-1a over the bytes with ASCII letters folded to upper case.
inline uint64_t HashNoCase(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : s) {
    const char u = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
    h = (h ^ static_cast<unsigned char>(u)) * 1099511628211ull;
  }
  return h;
}

inline uint64_t HashExact(std::string_view s) {
  uint64_t h = 14695981039346656037ull;
  for (const char c : s) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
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
