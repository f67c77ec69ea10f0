#pragma once

#include "runtime/clock.h"
#include "transport/media_delivery.h"

#include <cstdint>
#include <optional>

namespace quorvel::desktop {

// One display's encoder bit rate, following what the link delivers to that display, between a
// floor and the 14 Mbit/s ceiling. Frames at a rate the link cannot carry take longer to leave
// than they take to come: they wait, age, and hold up the frames behind them. A rate the link
// carries with room to spare keeps the frame rate and the latency.
//
// The link holds the display back when, with the sender busy for at least `busyShare` of a
// sample, it delivered less than the current rate. The rate is then cut, at once, to
// `headroom` of what it delivered: room for the key frame each second, several times the size
// of the frames between. The gap between that condition and the level of the cut is the
// hysteresis: a steady link leaves the rate where it is. It rises again only after
// `holdAfterCut` without being held back, by `raiseStep` at most every `raiseInterval`, so a
// link is probed now and then, and one that widens is found within seconds.
class BitRateController {
public:
    static constexpr std::int64_t ceiling = 14'000'000;
    static constexpr std::int64_t floor = 500'000;
    static constexpr double busyShare = 0.5;
    static constexpr double headroom = 0.7;
    static constexpr double raiseStep = 1.25;
    static constexpr runtime::Clock::Duration holdAfterCut = std::chrono::seconds(5);
    static constexpr runtime::Clock::Duration raiseInterval = std::chrono::seconds(1);

    std::int64_t target() const { return target_; }

    // The new target when the sample calls for a change.
    std::optional<std::int64_t> observe(const transport::MediaDeliverySample &sample, runtime::Clock::TimePoint now);

private:
    std::int64_t target_ = ceiling;
    std::optional<runtime::Clock::TimePoint> lastHeldBack_;
    std::optional<runtime::Clock::TimePoint> lastRaise_;
};

} // namespace quorvel::desktop
