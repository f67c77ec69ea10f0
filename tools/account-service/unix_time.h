#pragma once

#include <chrono>

namespace quorvel::accountservice {

// Seconds since the Unix epoch, the unit that codes, tokens and their expiries are stored in.
inline long long nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace quorvel::accountservice
