// The heap of a short process that builds one large tree of small objects and keeps it to its end
// (kalvo inspect of a large symbol or CANdb file): its allocations all from one arena, that arena
// grown in one large step instead of many small ones, and its fresh memory in 2 MB pages where the
// kernel offers them on request (a few faults instead of one per 4 KB page).
#pragma once

#include <cstddef>

namespace kelo::platform {

// Prepares the heap for about `bytes` of small allocations. Only for a process that owns its heap
// (a command-line program), never for a library: it changes the process-wide allocator settings.
// Threads started later allocate from the main arena too. Without effect where the C library or
// the kernel offers none of it (a sanitizer's allocator, no transparent huge pages); never fails.
void PrepareHeapForBulk(size_t bytes);

}  // namespace kelo::platform
