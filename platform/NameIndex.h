// Names found without regard to case, in one place for every reader of the suite.
//
// TFoldEqual folds ASCII capitals and the Latin-1 capitals U+00C0..U+00DE (but U+00D7) in their
// UTF-8 form (C3 80..C3 9E). FoldedHash gives two names that are equal without regard to case, in
// either the ASCII sense or the Latin-1 sense, the same hash. Equality is checked by the caller
// (THashIndex) or with TFoldEqual (TNameIndex).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace kelo::platform {

// Bytes folded as SameText folds: ASCII capitals, and the Latin-1 capitals U+00C0..U+00DE (but
// U+00D7), whose UTF-8 form is C3 80..C3 9E.
inline unsigned char FoldByte(unsigned char b, unsigned char prev) {
  if (b >= 'A' && b <= 'Z') return static_cast<unsigned char>(b + 32);
  if (prev == 0xC3 && b >= 0x80 && b <= 0x9E && b != 0x97) return static_cast<unsigned char>(b + 32);
  return b;
}
// A hash of the bytes with bit 5 set in each, eight bytes at a time: ASCII capitals differ from
// their small letters in that bit alone, and so do the second bytes of the Latin-1 capitals and
// small letters in UTF-8 (C3 80..9E against C3 A0..BE), so names equal for TFoldEqual share the
// hash. Other bytes may share it too (@ and `); equality is always checked.
struct TFoldHash {
  static constexpr uint64_t kBit5 = 0x2020202020202020ull;
  size_t operator()(std::string_view s) const {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ s.size();
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      uint64_t w;
      std::memcpy(&w, p + i, 8);
      h = (h ^ (w | kBit5)) * 0x100000001B3ull;
      h ^= h >> 29;
    }
    uint64_t w = 0;
    for (size_t k = 0; i < n; ++i, ++k) w |= uint64_t(static_cast<unsigned char>(p[i]) | 0x20u) << (8 * k);
    h = (h ^ w) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h ^ (h >> 32));
  }
};
struct TFoldEqual {
  bool operator()(std::string_view a, std::string_view b) const {
    if (a.size() != b.size()) return false;
    unsigned char pa = 0, pb = 0;
    for (size_t i = 0; i < a.size(); ++i) {
      const auto x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
      if (x != y && FoldByte(x, pa) != FoldByte(y, pb)) return false;
      pa = x;
      pb = y;
    }
    return true;
  }
};
// Names of the tree to their objects, without regard to case. The keys are views into the names
// the objects hold (which do not move), so a look-up allocates nothing.
// Open addressing over slots of 8 bytes: 32 bits of the hash and the place of the entry in a list
// kept in the order the names came. A probe reads the small slot array (which stays in the cache)
// and only a matching slot reads its entry. Names are mostly looked up in the order they came (a
// file's value tables, then the variables that use them, in the same order): the entry after the
// one found last is compared first, which spares the probe into the slots (a cache miss in a large
// index). A name equals at most one entry (Insert refuses a second), so either way finds the same.
template <class T>
class TNameIndex {
 public:
  T* Find(std::string_view name) {
    if (FSlots.empty()) return nullptr;
    const uint32_t tag = Tag(name);
    if (FnNext < FEntries.size() && FEntries[FnNext].nTag == tag && TFoldEqual()(FEntries[FnNext].sKey, name))
      return &FEntries[FnNext++].Value;
    const size_t mask = FSlots.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const uint64_t slot = FSlots[i];
      if (slot == 0) return nullptr;
      if (static_cast<uint32_t>(slot >> 32) == tag) {
        const uint32_t k = static_cast<uint32_t>(slot) - 1;
        TEntry& e = FEntries[k];
        if (TFoldEqual()(e.sKey, name)) {
          FnNext = k + 1;
          return &e.Value;
        }
      }
    }
  }
  bool Contains(std::string_view name) { return Find(name) != nullptr; }
  // Starts loading the slot where a look-up of `name` begins, for a look-up a little later (the
  // slots of a large index are mostly not in the cache).
  void Prefetch(std::string_view name) const {
    if (!FSlots.empty()) __builtin_prefetch(&FSlots[Tag(name) & (FSlots.size() - 1)]);
  }
  // False when the name is there already.
  bool Insert(std::string_view name, T value) {
    if ((FEntries.size() + 1) * 2 > FSlots.size()) Grow();
    const uint32_t tag = Tag(name);
    const size_t mask = FSlots.size() - 1;
    for (size_t i = tag & mask;; i = (i + 1) & mask) {
      const uint64_t slot = FSlots[i];
      if (slot == 0) {
        FEntries.push_back(TEntry{name, std::move(value), tag});
        FSlots[i] = (static_cast<uint64_t>(tag) << 32) | FEntries.size();
        return true;
      }
      if (static_cast<uint32_t>(slot >> 32) == tag && TFoldEqual()(FEntries[static_cast<uint32_t>(slot) - 1].sKey, name))
        return false;
    }
  }
  void Clear() {
    if (FEntries.empty()) return;
    std::fill(FSlots.begin(), FSlots.end(), 0u);
    FEntries.clear();
    FnNext = 0;
  }

 private:
  struct TEntry {
    std::string_view sKey;
    T Value{};
    uint32_t nTag = 0;  // as in its slot
  };
  // Never 0 (so a used slot is never 0); its low bits choose the first slot.
  static uint32_t Tag(std::string_view name) {
    return static_cast<uint32_t>(static_cast<uint64_t>(TFoldHash()(name)) >> 32) | 0x80000000u;
  }
  void Grow() {
    std::vector<uint64_t> old = std::move(FSlots);
    const size_t size = std::max<size_t>(16, old.size() * 2);
    FSlots.assign(size, 0u);
    const size_t mask = size - 1;
    for (const uint64_t slot : old)
      if (slot) {
        size_t k = static_cast<uint32_t>(slot >> 32) & mask;
        while (FSlots[k]) k = (k + 1) & mask;
        FSlots[k] = slot;
      }
  }
  std::vector<uint64_t> FSlots;
  std::vector<TEntry> FEntries;
  size_t FnNext = 0;  // the entry after the one found last
};
using TNameSet = TNameIndex<char>;

// The hash of a name without regard to case (see the head of this file).
inline uint64_t FoldedHash(std::string_view s) { return static_cast<uint64_t>(TFoldHash()(s)); }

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

// Whole 64-bit keys to indices (0 and up) into the caller's list, one index per key: open
// addressing, nothing allocated per entry.
class TKeyIndex {
 public:
  void Reserve(size_t count) {
    size_t size = 16;
    while (size * 3 < count * 4) size *= 2;
    if (size > FSlots.size()) Rehash(size);
  }
  // The index of `key`, or -1.
  int32_t Find(uint64_t key) const {
    if (FSlots.empty()) return -1;
    const size_t mask = FSlots.size() - 1;
    for (size_t i = Mix64(key) & mask;; i = (i + 1) & mask) {
      const TSlot& s = FSlots[i];
      if (s.nIndex < 0) return -1;
      if (s.nKey == key) return s.nIndex;
    }
  }
  // `key` to `index`, in place of what it had.
  void Set(uint64_t key, int32_t index) {
    if ((FnCount + 1) * 4 > FSlots.size() * 3) Rehash(FSlots.empty() ? 16 : FSlots.size() * 2);
    const size_t mask = FSlots.size() - 1;
    for (size_t i = Mix64(key) & mask;; i = (i + 1) & mask) {
      TSlot& s = FSlots[i];
      if (s.nIndex < 0) {
        s = {key, index};
        ++FnCount;
        return;
      }
      if (s.nKey == key) {
        s.nIndex = index;
        return;
      }
    }
  }

 private:
  struct TSlot {
    uint64_t nKey = 0;
    int32_t nIndex = -1;
  };
  void Rehash(size_t size) {
    std::vector<TSlot> old = std::move(FSlots);
    FSlots.assign(size, TSlot{});
    const size_t mask = size - 1;
    for (const TSlot& s : old) {
      if (s.nIndex < 0) continue;
      size_t i = Mix64(s.nKey) & mask;
      while (FSlots[i].nIndex >= 0) i = (i + 1) & mask;
      FSlots[i] = s;
    }
  }
  std::vector<TSlot> FSlots;
  size_t FnCount = 0;
};

}  // namespace kelo::platform
