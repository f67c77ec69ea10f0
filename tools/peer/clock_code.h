#pragma once

// The monotonic clock painted on the screen as a row of black and white blocks, so that a
// decoded frame tells when its picture was drawn. The painter (bench/e2e) and the reader (peer)
// share this layout: 40 bits of CLOCK_MONOTONIC in microseconds, then an 8-bit check that
// catches a frame grabbed while the blocks were being drawn.

#include <cstdint>
#include <optional>

namespace quorvel::clock_code {

constexpr int originX = 16, originY = 16;
constexpr int blockSize = 24;
constexpr int valueBits = 40, checkBits = 8, blocks = valueBits + checkBits;
constexpr std::uint64_t valueMask = (std::uint64_t(1) << valueBits) - 1;

inline std::uint64_t checkOf(std::uint64_t value)
{
    std::uint64_t sum = 0x5a;
    for (int i = 0; i < valueBits / 8; ++i)
        sum += (value >> (8 * i)) & 0xff;
    return sum & 0xff;
}

// The block bits, most significant first: bit i of the result is block i from the left.
inline std::uint64_t encode(std::uint64_t microseconds)
{
    const std::uint64_t value = microseconds & valueMask;
    return value << checkBits | checkOf(value);
}

// `lumaAt(x, y)` reads a decoded picture's luma; a block counts as white above mid-grey,
// sampled at its centre. None when the check fails.
template <typename LumaAt>
std::optional<std::uint64_t> read(LumaAt lumaAt)
{
    std::uint64_t bits = 0;
    for (int i = 0; i < blocks; ++i) {
        const int x = originX + i * blockSize + blockSize / 2, y = originY + blockSize / 2;
        bits = bits << 1 | (lumaAt(x, y) > 128 ? 1 : 0);
    }
    const std::uint64_t value = bits >> checkBits;
    if ((bits & 0xff) != checkOf(value))
        return std::nullopt;
    return value;
}

// Milliseconds from a painted value to `nowMicroseconds`, across the value's wrap.
inline double ageMilliseconds(std::uint64_t painted, std::uint64_t nowMicroseconds)
{
    return double((nowMicroseconds - painted) & valueMask) / 1000.0;
}

} // namespace quorvel::clock_code
