#pragma once

#include "runtime/clock.h"

#include <cstdint>
#include <optional>

namespace quorvel::transport {

// What one display's media sender got through over a stretch of time: the bytes it sent, how
// long a send of it was in flight, and the stretch's length. A display's sends go one at a time
// and each waits for the peer's acknowledgement (less about one bandwidth-delay product), so a
// sender that is busy nearly all the stretch is held back by the link, and its bytes over its
// busy time are what the link delivers to that display. A send ends before its last
// bandwidth-delay product is acknowledged, so the link may still be busy between one send and
// the next: on a link the display keeps full with gaps between its sends, the rate reads high
// by about the share of those gaps.
struct MediaDeliverySample {
    std::uint64_t bytes = 0;
    runtime::Clock::Duration busy{};
    runtime::Clock::Duration span{};

    // The share of the stretch in which a send was in flight, 0 to 1.
    double busyShare() const { return span.count() > 0 ? double(busy.count()) / double(span.count()) : 0.0; }
    // The bytes over the busy time, in bits per second; 0 without busy time.
    std::int64_t deliveredBitsPerSecond() const
    {
        return busy.count() > 0 ? std::int64_t(double(bytes) * 8e9 / double(busy.count())) : 0;
    }
};

// Adds up one display's completed sends into samples that each cover at least `sampleSpan`.
// A sample's stretch runs on from the end of the one before, unless the sender was idle for a
// whole `sampleSpan` in between: then it starts with the next send, so that a burst after a
// still screen is seen for what it is.
class MediaDeliveryMeter {
public:
    static constexpr runtime::Clock::Duration sampleSpan = std::chrono::milliseconds(250);

    // One send of `bytes`, in flight from `started` to `finished`; a sample when the stretch is
    // long enough.
    std::optional<MediaDeliverySample> record(std::uint64_t bytes, runtime::Clock::TimePoint started,
                                              runtime::Clock::TimePoint finished);

private:
    std::optional<runtime::Clock::TimePoint> spanStart_;
    std::optional<runtime::Clock::TimePoint> lastFinished_;
    std::uint64_t bytes_ = 0;
    runtime::Clock::Duration busy_{};
};

} // namespace quorvel::transport
