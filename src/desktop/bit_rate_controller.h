#pragma once

#include "platform/stream_policy.h"
#include "runtime/clock.h"
#include "transport/media_delivery.h"

#include <cstdint>
#include <optional>

namespace quorvel::desktop {

// One display's encoder bit rate, following what the link delivers to that display, between
// the floor and the ceiling of its steps (platform/stream_policy.h). Frames at a rate the link
// cannot carry take longer to leave than they take to come: they wait, age, and hold up the
// frames behind them. A rate the link carries with room to spare keeps the frame rate and the
// latency.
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
    // The standard policy's ceiling.
    static constexpr std::int64_t ceiling = platform::BitRateSteps{}.ceiling;

    // Starts at the steps' ceiling.
    explicit BitRateController(const platform::BitRateSteps &steps = {}) : steps_(steps), target_(steps.ceiling) {}

    std::int64_t target() const { return target_; }

    // The new target when the sample calls for a change.
    std::optional<std::int64_t> observe(const transport::MediaDeliverySample &sample, runtime::Clock::TimePoint now);

private:
    platform::BitRateSteps steps_;
    std::int64_t target_;
    std::optional<runtime::Clock::TimePoint> lastHeldBack_;
    std::optional<runtime::Clock::TimePoint> lastRaise_;
};

} // namespace quorvel::desktop
