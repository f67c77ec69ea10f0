#pragma once

#include "runtime/cancellation.h"

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace quorvel::runtime {

// The source of time for every wait of the app, so tests can run long waits in virtual time.
// A clock is used from the thread that created it.
class Clock {
public:
    using Duration = std::chrono::nanoseconds;
    using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;
    using WallTime = std::chrono::system_clock::time_point;
    using TimerId = unsigned long;

    virtual ~Clock() = default;

    virtual TimePoint now() const = 0;
    virtual WallTime wallNow() const = 0;

    // Calls `fire` on this clock's thread once `after` has elapsed (a negative `after` as 0);
    // 0 is never a valid id.
    virtual TimerId schedule(Duration after, std::function<void()> fire) = 0;
    // Forgets a timer that has not fired; unknown or fired ids are ignored.
    virtual void unschedule(TimerId id) = 0;

    // The real monotonic and wall clocks, driven by the thread's Qt event loop.
    static Clock &system();
};

// Suspends for `duration` on `clock`. A zero or negative duration (a deadline already passed)
// does not suspend at all. A cancelled token ends the wait early, and that counts as the wait
// having elapsed: callers never see an error from it.
QCoro::Task<> sleep(Clock &clock, Clock::Duration duration,
                    CancellationToken token = CancellationToken::none());

} // namespace quorvel::runtime
