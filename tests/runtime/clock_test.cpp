#include "runtime/clock.h"
#include "runtime/task.h"
#include "support/event_loop.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;
using quorvel::runtime::CancellationToken;
using quorvel::runtime::Clock;
using quorvel::runtime::sleep;
using quorvel::runtime::spawn;
using quorvel::runtime::VirtualClock;
using quorvel::testing::drainEvents;
using quorvel::testing::runUntil;

TEST(VirtualClock, FiresDueTimersInDeadlineOrderWithNowAtEachDeadline)
{
    VirtualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<std::string, Clock::Duration>> fired;
    clock.schedule(30ms, [&] { fired.emplace_back("c", clock.now() - start); });
    clock.schedule(10ms, [&] {
        fired.emplace_back("a", clock.now() - start);
        // A timer set by woken code fires within the same advance when it is due.
        clock.schedule(5ms, [&] { fired.emplace_back("b", clock.now() - start); });
    });
    clock.schedule(10s, [&] { fired.emplace_back("late", clock.now() - start); });

    clock.advance(40ms);

    const std::vector<std::pair<std::string, Clock::Duration>> expected{{"a", 10ms}, {"b", 15ms}, {"c", 30ms}};
    EXPECT_EQ(fired, expected);
    EXPECT_EQ(clock.now() - start, 40ms);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(VirtualClock, EqualDeadlinesFireInSchedulingOrderAndUnscheduledNever)
{
    VirtualClock clock;
    std::string order;
    clock.schedule(1s, [&] { order += "1"; });
    const auto dropped = clock.schedule(1s, [&] { order += "x"; });
    clock.schedule(1s, [&] { order += "2"; });
    clock.unschedule(dropped);
    clock.advance(1s);
    EXPECT_EQ(order, "12");
}

TEST(Sleep, ElapsesInVirtualTimeOnly)
{
    VirtualClock clock;
    bool woke = false;
    spawn([&](CancellationToken) -> QCoro::Task<> {
        co_await sleep(clock, 10s);
        woke = true;
    });
    drainEvents();
    clock.advance(9999ms);
    drainEvents();
    EXPECT_FALSE(woke);
    clock.advance(1ms);
    EXPECT_TRUE(runUntil([&] { return woke; }));
}

TEST(Sleep, CancelledMidwayCountsAsElapsed)
{
    VirtualClock clock;
    bool woke = false;
    auto handle = spawn([&](CancellationToken token) -> QCoro::Task<> {
        co_await sleep(clock, 60s, token);
        woke = true;
    });
    drainEvents();
    clock.advance(1s);
    EXPECT_FALSE(woke);

    handle.cancel();
    EXPECT_TRUE(runUntil([&] { return woke; }));
    EXPECT_EQ(clock.pendingTimers(), 0u) << "the cancelled sleep leaves no timer behind";
    EXPECT_TRUE(handle.isFinished());
}

TEST(Sleep, AlreadyCancelledOrZeroDurationDoesNotWait)
{
    VirtualClock clock;
    CancellationToken cancelled;
    cancelled.cancel();
    int woke = 0;
    spawn([&](CancellationToken) -> QCoro::Task<> {
        co_await sleep(clock, 5s, cancelled);
        ++woke;
        co_await sleep(clock, 0s);
        ++woke;
    });
    EXPECT_TRUE(runUntil([&] { return woke == 2; }));
}

// A deadline that has already passed (a task that starts late computes a negative wait) ends
// the sleep at once: the sleeper goes on in the same call, on its own thread, with no timer set.
TEST(Sleep, ZeroOrNegativeDurationResumesAtOnce)
{
    VirtualClock virtualClock;
    const std::pair<const char *, Clock *> clocks[] = {{"virtual", &virtualClock}, {"system", &Clock::system()}};
    for (const auto &[name, clock] : clocks) {
        for (const Clock::Duration duration : {Clock::Duration::zero(), Clock::Duration(-1), Clock::Duration(-5s)}) {
            bool woke = false;
            // The coroutine runs eagerly up to its first suspension: a sleep that does not
            // suspend has finished before the call returns.
            [](Clock &clock, Clock::Duration duration, bool &woke) -> QCoro::Task<> {
                co_await sleep(clock, duration);
                woke = true;
            }(*clock, duration, woke);
            EXPECT_TRUE(woke) << name << " clock, " << duration.count() << " ns";
        }
    }
    EXPECT_EQ(virtualClock.pendingTimers(), 0u);
}

// A timer set for a deadline already passed fires on the next pass of the event loop.
TEST(Clock, NegativeScheduleFiresOnTheNextPass)
{
    VirtualClock virtualClock;
    int fired = 0;
    for (Clock *clock : {static_cast<Clock *>(&virtualClock), &Clock::system()})
        clock->schedule(-3s, [&] { ++fired; });
    virtualClock.advance(Clock::Duration::zero());
    EXPECT_TRUE(runUntil([&] { return fired == 2; }));
}

TEST(Sleep, SystemClockWaitsAtLeastTheDuration)
{
    bool woke = false;
    const auto start = Clock::system().now();
    Clock::Duration waited{};
    spawn([&](CancellationToken) -> QCoro::Task<> {
        co_await sleep(Clock::system(), 30ms);
        waited = Clock::system().now() - start;
        woke = true;
    });
    ASSERT_TRUE(runUntil([&] { return woke; }));
    EXPECT_GE(waited, 30ms);
}
