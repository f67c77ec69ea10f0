#pragma once

#include <cstdint>

#include <time.h>

namespace quorvel::runtime {

// CLOCK_MONOTONIC in nanoseconds: the clock that stamps frames and video packets, and the time
// base of the network thread and the QUIC stack.
inline std::uint64_t monotonicNanoseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1'000'000'000 + std::uint64_t(now.tv_nsec);
}

} // namespace quorvel::runtime
