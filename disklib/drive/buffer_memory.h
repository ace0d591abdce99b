// The memory behind the drive object's buffers. Taken with malloc and friends so that running
// out of memory is a null result, never an exception; tests may refuse allocations to reach the
// states a machine out of memory leaves. Every buffer starts on a page boundary, so that the
// uncached file calls (whole sectors into a sector-aligned buffer) can read straight into it.
#pragma once

#include <cstddef>
#include <functional>

// Returns true to refuse an allocation of `size` bytes.
using BufferAllocationRefusal = std::function<bool(std::size_t size)>;
// Installs a refusal rule for the whole process; an empty rule refuses nothing.
void SetBufferAllocationRefusal(BufferAllocationRefusal refusal);

inline constexpr std::size_t kBufferAlignment = 4096;

void* BufferMalloc(std::size_t size);
void* BufferCalloc(std::size_t size);  // zero-filled
// On refusal or failure returns null and leaves `buffer` as it was, as realloc does.
void* BufferRealloc(void* buffer, std::size_t size);
void BufferFree(void* buffer);
