#pragma once

// What the media benchmarks share: one headset's stream of 60 packets a second, and the
// percentiles of what it measured.
#include "runtime/clock.h"
#include "runtime/monotonic_clock.h"
#include "transport/bytes.h"

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

namespace quorvel::bench {

inline double percentile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(q * double(values.size() - 1))];
}

// The instant a packet is stamped with, given the monotonic instant it was due.
using PacketStamp = std::function<std::uint64_t(std::uint64_t due)>;

// Bytes 5 to 12 of a packet: the stamp, most significant byte first, after the video header's
// magic, version and kind.
inline std::uint64_t packetStamp(std::span<const std::uint8_t> packet)
{
    std::uint64_t stamp = 0;
    for (int i = 0; i < 8; ++i)
        stamp = stamp << 8 | packet[5 + i];
    return stamp;
}

// Hands `count` packets of `size` bytes to `send`, one every 1/60 s from `start`; each carries
// `stamp(due)` (see packetStamp) and waits for `send` before the next is due.
template <typename Send>
QCoro::Task<> paceMediaPackets(std::uint64_t start, int count, std::size_t size, PacketStamp stamp, Send send)
{
    for (int i = 0; i < count; ++i) {
        const auto due = start + std::uint64_t(i) * 1'000'000'000ULL / 60;
        while (runtime::monotonicNanoseconds() < due) {
            const auto wait = std::chrono::duration_cast<runtime::Clock::Duration>(
                std::chrono::nanoseconds(due - runtime::monotonicNanoseconds()));
            co_await runtime::sleep(runtime::Clock::system(), wait);
        }
        transport::Bytes packet{'Q', 'X', 2, 2, 0};
        const auto stamped = stamp(due);
        for (int b = 7; b >= 0; --b)
            packet.push_back(std::uint8_t(stamped >> (8 * b)));
        packet.resize(size, std::uint8_t(i));
        co_await send(std::move(packet));
    }
}

} // namespace quorvel::bench
