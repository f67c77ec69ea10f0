#pragma once

#include "runtime/clock.h"

#include <map>
#include <utility>

namespace quorvel::runtime {

// A clock that moves only when told to. advance() fires every due timer in deadline order
// (timers set by the woken code included), each with now() equal to its deadline.
class VirtualClock final : public Clock {
public:
    TimePoint now() const override { return now_; }
    WallTime wallNow() const override;

    TimerId schedule(Duration after, std::function<void()> fire) override;
    void unschedule(TimerId id) override;

    void advance(Duration by);
    std::size_t pendingTimers() const { return timers_.size(); }

private:
    TimePoint now_{std::chrono::hours(1)};
    WallTime wallStart_ = WallTime(std::chrono::seconds(1'800'000'000));
    TimerId nextId_ = 1;
    // Ordered by deadline, then by scheduling order, so equal deadlines fire first-in first-out.
    std::map<std::pair<TimePoint, TimerId>, std::function<void()>> timers_;
};

} // namespace quorvel::runtime
