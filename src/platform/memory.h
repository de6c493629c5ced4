#ifndef CORVANE_PLATFORM_MEMORY_H_
#define CORVANE_PLATFORM_MEMORY_H_

// How the process's heap hands memory back to the system.
namespace corvane::platform {

// Buffers of up to 32 MiB (photos, their Base64 request bodies, long chat
// histories) are served from the heap and kept there for reuse after they
// are freed, instead of being mapped fresh and unmapped each time: touching
// a fresh page costs a fault, and a 4 MB photo turns into ~20 MB of fresh
// pages per classification. Free memory above 32 MiB is still returned.
void KeepLargeBuffersForReuse();

// Returns the heap's free pages to the system, for example what start-up
// used once and freed.
void ReturnFreeMemory();

}  // namespace corvane::platform

#endif  // CORVANE_PLATFORM_MEMORY_H_
