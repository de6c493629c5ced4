#include "platform/memory.h"

#include <malloc.h>

namespace corvane::platform {

namespace {
constexpr int kLargeBuffer = 32 * 1024 * 1024;
}  // namespace

void KeepLargeBuffersForReuse() {
  // Failures leave glibc's defaults, which only cost speed.
  (void)mallopt(M_MMAP_THRESHOLD, kLargeBuffer);
  (void)mallopt(M_TRIM_THRESHOLD, kLargeBuffer);
  (void)mallopt(M_ARENA_MAX, 1);
}

void ReturnFreeMemory() { (void)malloc_trim(0); }

}  // namespace corvane::platform
