#pragma once

#include <malloc.h>

namespace quorvel::platform {

// Every stream makes and frees an encoder's frame-sized buffers. glibc raises its mmap threshold
// each time such a block is freed, so from the second stream on they come from the heap arenas,
// which keep them after the stream ends: the app grew by megabytes per session without using
// them. A fixed threshold (glibc's initial one) gives every large block back when it is freed.
// Call once, first thing in main.
inline void returnLargeBlocksWhenFreed()
{
    constexpr int threshold = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, threshold);
}

} // namespace quorvel::platform
