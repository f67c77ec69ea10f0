/*
 * Checks how spawned coroutines start, finish, get cancelled and get joined, and how weak spawning
 * ties a body to a QObject. The timed tests share one rhythm: spawn, drain the event loop so the
 * body reaches its sleep, advance the virtual clock, then pump the loop until the effect shows.
 * The drain has to come before the advance, because a body that has not started has set no timer
 * and would count its wait from the later time.
 */
#include "runtime/clock.h"
#include "runtime/task.h"
#include "support/event_loop.h"
#include "support/virtual_clock.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

using namespace std::chrono_literals;
using quorvel::runtime::CancellationToken;
using quorvel::runtime::sleep;
using quorvel::runtime::spawn;
using quorvel::runtime::spawnWeak;
using quorvel::runtime::TaskHandle;
using quorvel::runtime::VirtualClock;
using quorvel::testing::drainEvents;
using quorvel::testing::runUntil;

TEST(Spawn, StartsAfterTheCallersSynchronousCode)
{
    std::string trace;
    spawn([&](CancellationToken) -> QCoro::Task<> {
        trace += "task ";
        co_return;
    });
    trace += "caller ";
    drainEvents();
    EXPECT_EQ(trace, "caller task ");
}

TEST(Spawn, CapturesOutliveTheSpawningScope)
{
    VirtualClock clock;
    std::string seen;
    {
        // This pointer leaves scope before the body first runs, so the string read after the sleep
        // survives only if the task keeps the lambda's captures alive.
        auto text = std::make_shared<std::string>("kept");
        spawn([text, &clock, &seen](CancellationToken) -> QCoro::Task<> {
            co_await sleep(clock, 1s);
            seen = *text;
        });
    }
    drainEvents();
    clock.advance(1s);
    EXPECT_TRUE(runUntil([&] { return !seen.empty(); }));
    EXPECT_EQ(seen, "kept");
}

TEST(Spawn, CancelIsCooperativeAndVisibleToTheBody)
{
    VirtualClock clock;
    bool sawCancel = false;
    auto handle = spawn([&](CancellationToken token) -> QCoro::Task<> {
        co_await sleep(clock, 10s, token);
        // A cancelled sleep returns normally instead of throwing, so the body carries on and has
        // to ask the token why it woke.
        sawCancel = token.isCancelled();
    });
    drainEvents();
    EXPECT_FALSE(handle.isFinished());
    handle.cancel();
    EXPECT_TRUE(handle.isCancelled());
    EXPECT_TRUE(runUntil([&] { return handle.isFinished(); }));
    EXPECT_TRUE(sawCancel);
}

TEST(Spawn, JoinResumesAfterTheTaskEnds)
{
    VirtualClock clock;
    std::string trace;
    auto worker = spawn([&](CancellationToken) -> QCoro::Task<> {
        co_await sleep(clock, 2s);
        trace += "worker ";
    });
    spawn([&, worker](CancellationToken) -> QCoro::Task<> {
        co_await worker.join();
        trace += "joined ";
        co_await worker.join(); // joining a finished task does not wait
        trace += "again";
    });
    drainEvents();
    clock.advance(2s);
    EXPECT_TRUE(runUntil([&] { return trace == "worker joined again"; })) << trace;
}

TEST(Spawn, AnExceptionEndsOnlyThatTask)
{
    auto handle = spawn([](CancellationToken) -> QCoro::Task<> {
        throw std::runtime_error("boom");
        // Never reached, but it is what makes the lambda a coroutine; without it the throw would
        // come from a plain function call.
        co_return;
    });
    EXPECT_TRUE(runUntil([&] { return handle.isFinished(); }));
}

TEST(SpawnWeak, EndsQuietlyOnceTheOwnerIsGone)
{
    VirtualClock clock;
    auto owner = std::make_unique<QObject>();
    int steps = 0;
    auto handle = spawnWeak(owner.get(), [&](QPointer<QObject> self, CancellationToken) -> QCoro::Task<> {
        ++steps;
        co_await sleep(clock, 1s);
        // The owner is destroyed during the sleep, so the pointer has to be tested after the
        // co_await, not before it.
        if (!self)
            co_return;
        ++steps;
    });
    drainEvents();
    EXPECT_EQ(steps, 1);
    owner.reset();
    clock.advance(1s);
    EXPECT_TRUE(runUntil([&] { return handle.isFinished(); }));
    EXPECT_EQ(steps, 1);
}

TEST(SpawnWeak, DoesNotRunWhenTheOwnerIsGoneBeforeItStarts)
{
    auto owner = std::make_unique<QObject>();
    bool ran = false;
    auto handle = spawnWeak(owner.get(), [&](QPointer<QObject>, CancellationToken) -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    // No loop pass lies between the spawn and this reset, so the body has not begun; the handle
    // must still come to report finished.
    owner.reset();
    EXPECT_TRUE(runUntil([&] { return handle.isFinished(); }));
    EXPECT_FALSE(ran);
}
