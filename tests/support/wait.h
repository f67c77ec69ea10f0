#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace quorvel::testing {

// The bound of a wait for something that must happen: generous, since a loaded two-core machine
// can be many times slower than a quiet one. It only delays a test that fails.
constexpr std::chrono::milliseconds generousWait{std::chrono::seconds(30)};

// Looks at a condition that another process or thread makes true (no event announces it) until
// it holds or `timeout` passes; returns whether it held.
inline bool eventually(const std::function<bool()> &holds, std::chrono::milliseconds timeout = generousWait)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace quorvel::testing
