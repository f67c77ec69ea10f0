/*
 * Keeps timers in a map sorted by deadline and runs the due ones inside advance(), on the caller's
 * thread.
 */
#include "support/virtual_clock.h"

#include <algorithm>

namespace quorvel::runtime {

Clock::WallTime VirtualClock::wallNow() const
{
    // now_ starts at one hour, so that hour is taken off: after advancing 5 s this gives
    // wallStart_ plus 5 s.
    return wallStart_ + std::chrono::duration_cast<WallTime::duration>(now_.time_since_epoch() - std::chrono::hours(1));
}

Clock::TimerId VirtualClock::schedule(Duration after, std::function<void()> fire)
{
    const TimerId id = nextId_++;
    timers_.emplace(std::pair{now_ + std::max(after, Duration::zero()), id}, std::move(fire));
    return id;
}

void VirtualClock::unschedule(TimerId id)
{
    std::erase_if(timers_, [id](const auto &entry) { return entry.first.second == id; });
}

void VirtualClock::advance(Duration by)
{
    const TimePoint target = now_ + by;
    while (!timers_.empty() && timers_.begin()->first.first <= target) {
        // Taken out before it runs, so the callback may schedule or unschedule timers freely.
        auto node = timers_.extract(timers_.begin());
        now_ = node.key().first;
        node.mapped()();
    }
    now_ = target;
}

} // namespace quorvel::runtime
