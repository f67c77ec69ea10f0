#pragma once

// What the media benchmarks share: one headset's stream of 60 packets a second, and the
// percentiles of what it measured.
#include "network/bytes.h"
#include "runtime/clock.h"
#include "runtime/monotonic_clock.h"
#include "runtime/task.h"
#include "support/event_loop.h"
#include "transport/frame_reader.h"
#include "transport/media_framing.h"
#include "transport/quic/quic_endpoint.h"

#include <QCoroTask>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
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

// The headset's end of the media: reads its media streams and notes, for each packet, its stamp
// (see packetStamp) and when it arrived. Fed on the dialer's network thread.
class StampedMediaProbe final : public transport::quic::ConnectionObserver {
public:
    struct Arrival {
        std::uint64_t stamp;
        std::uint64_t at;
        std::size_t bytes;
    };

    std::mutex mutex; // guards what follows
    std::vector<Arrival> arrivals;
    bool established = false;
    std::shared_ptr<transport::quic::Connection> connection;

    bool isEstablished()
    {
        std::lock_guard lock(mutex);
        return established;
    }
    std::size_t arrived()
    {
        std::lock_guard lock(mutex);
        return arrivals.size();
    }
    std::vector<Arrival> takeArrivals()
    {
        std::lock_guard lock(mutex);
        return std::exchange(arrivals, {});
    }

    void connectionEstablished(const std::shared_ptr<transport::quic::Connection> &c) override
    {
        std::lock_guard lock(mutex);
        connection = c;
        established = true;
    }
    void streamData(transport::quic::Connection &, transport::quic::StreamId stream, std::span<const std::uint8_t> data,
                    bool) override
    {
        if (stream % 4 != 3)
            return; // only the server's one-way streams carry media
        reader_.feed(data, [this](auto, std::span<const std::uint8_t> value) {
            const auto now = runtime::monotonicNanoseconds();
            std::lock_guard lock(mutex);
            arrivals.push_back({packetStamp(value), now, value.size()});
        });
    }
    void streamReset(transport::quic::Connection &, transport::quic::StreamId, std::uint64_t) override {}
    void connectionClosed(transport::quic::Connection &, std::optional<transport::NetworkError>) override {}

private:
    transport::FrameReader reader_ = transport::makeMediaFrameReader();
};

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

// Paces `count` packets to `send` from `start` as paceMediaPackets does, and runs the event loop
// until they are all sent and `arrived()` says the receiver has them all, or `timeout` passes.
template <typename Send, typename Arrived>
void runPacedStream(std::uint64_t start, int count, std::size_t size, PacketStamp stamp, Send send, Arrived arrived,
                    std::chrono::seconds timeout)
{
    bool done = false;
    runtime::spawn([&](runtime::CancellationToken) -> QCoro::Task<> {
        co_await paceMediaPackets(start, count, size, stamp, send);
        done = true;
    });
    testing::runUntil([&] { return done && arrived(); }, timeout);
}

} // namespace quorvel::bench
