#include "Heap.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kelo::platform {

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
}

void PrepareHeapForBulk(size_t bytes) {
#if defined(__GLIBC__)
  // One arena: a thread that builds the tree for a waiting caller would otherwise get an arena of
  // its own, grown by a system call for every few pages.
  mallopt(M_ARENA_MAX, 1);
  // The main arena grows by the whole amount at once and keeps it when blocks are freed.
  mallopt(M_TOP_PAD, static_cast<int>(bytes > (1u << 30) ? (1u << 30) : bytes));
  // Grow it now: blocks below the mapping threshold until the program break moves, then freed
  // (the room stays as the arena's top).
  const auto start = reinterpret_cast<uintptr_t>(::sbrk(0));
  if (start == static_cast<uintptr_t>(-1)) return;
  void* held[16] = {};
  int n = 0;
  while (n < 16 && reinterpret_cast<uintptr_t>(::sbrk(0)) == start) {
    held[n] = std::malloc(64 * 1024);
    if (!held[n]) break;
    ++n;
  }
  for (int i = 0; i < n; ++i) std::free(held[i]);
  const auto end = reinterpret_cast<uintptr_t>(::sbrk(0));
  // The untouched room in whole 2 MB pages, which the kernel then fills in such pages when it
  // offers them on request (transparent huge pages "madvise"); ignored where it does not.
  const uintptr_t first = (start + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t last = end & ~(kHugePage - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)bytes;
#endif
}

}  // namespace kelo::platform
