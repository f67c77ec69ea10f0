/*
 * Checks how a stream and its continuation pass values, end and report termination. Most tests
 * yield through the continuation while a coroutine awaits next(), whose empty optional means that
 * the read ended without a value. Tests that need a waiting reader call drainEvents() after
 * spawn(), so that it can reach its wait before anything is yielded, cancelled or destroyed. The
 * coroutines refer to the tests' locals, so each test waits for its reader to end before leaving.
 */
#include "runtime/async_stream.h"
#include "runtime/task.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using quorvel::runtime::AsyncStream;
using quorvel::runtime::CancellationToken;
using quorvel::runtime::spawn;
using quorvel::testing::drainEvents;
using quorvel::testing::runTask;
using quorvel::testing::runUntil;

namespace {

QCoro::Task<std::vector<int>> readAll(AsyncStream<int> &stream)
{
    std::vector<int> values;
    // Tests whether a value is present, not what it is, so 0 does not end the loop. The stream
    // must be finished at some point, or this never returns.
    while (auto value = co_await stream.next())
        values.push_back(*value);
    co_return values;
}

} // namespace

TEST(AsyncStream, BuffersWithoutBoundThenEndsAfterFinish)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    for (int i = 0; i < 10000; ++i)
        ASSERT_TRUE(continuation.yield(i));
    continuation.finish();
    // The size and last value checked below also show that the refused -1 was not stored.
    EXPECT_FALSE(continuation.yield(-1)) << "a finished stream takes no more values";

    auto values = runTask(readAll(stream));
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), 10000u);
    EXPECT_EQ(values->front(), 0);
    EXPECT_EQ(values->back(), 9999);
}

TEST(AsyncStream, ReaderWaitingOnAnEmptyStreamWakesForTheNextValue)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    std::vector<int> seen;
    bool ended = false;
    // The init-capture is there because stream is a structured binding, which some compilers do
    // not let a lambda capture directly.
    spawn([&, &stream = stream](CancellationToken) -> QCoro::Task<> {
        while (auto value = co_await stream.next())
            seen.push_back(*value);
        ended = true;
    });
    drainEvents();
    EXPECT_TRUE(seen.empty());
    continuation.yield(7);
    // Waiting for 7 before sending 8 makes the reader go back to waiting, so it is woken twice.
    EXPECT_TRUE(runUntil([&] { return seen.size() == 1; }));
    continuation.yield(8);
    // Finishing right behind a value must not overtake it: 8 still has to arrive before the end.
    continuation.finish();
    EXPECT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(seen, (std::vector<int>{7, 8}));
}

TEST(AsyncStream, ValuesFromAnotherThreadArriveInOrderOnTheReadersThread)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    const auto readerThread = std::this_thread::get_id();
    std::vector<int> seen;
    bool onReaderThread = true;
    bool ended = false;
    spawn([&, &stream = stream](CancellationToken) -> QCoro::Task<> {
        while (auto value = co_await stream.next()) {
            onReaderThread = onReaderThread && std::this_thread::get_id() == readerThread;
            seen.push_back(*value);
        }
        ended = true;
    });
    drainEvents();
    std::thread producer([continuation = continuation] {
        for (int i = 0; i < 5000; ++i)
            continuation.yield(i);
        continuation.finish();
    });
    // An expectation rather than an assertion, so that a timeout still reaches join(); destroying
    // a joinable thread would terminate the program.
    EXPECT_TRUE(runUntil([&] { return ended; }, 10s));
    producer.join();
    ASSERT_EQ(seen.size(), 5000u);
    for (int i = 0; i < 5000; ++i)
        ASSERT_EQ(seen[i], i);
    EXPECT_TRUE(onReaderThread);
}

TEST(AsyncStream, TerminationRunsOnceWhenTheReaderGoesAway)
{
    // Kept as a pair so that the stream can be moved into a shorter scope than the continuation's.
    auto made = AsyncStream<int>::make();
    auto continuation = made.second;
    int terminations = 0;
    continuation.setOnTermination([&] { ++terminations; });
    {
        AsyncStream<int> reader = std::move(made.first);
        continuation.yield(1);
    }
    // No event loop runs in between, so the callback must have run during the reader's
    // destruction, even with a value left unread.
    EXPECT_EQ(terminations, 1);
    EXPECT_TRUE(continuation.isTerminated());
    EXPECT_FALSE(continuation.yield(2)) << "values for a gone reader are dropped";
    continuation.finish();
    EXPECT_EQ(terminations, 1);
}

TEST(AsyncStream, TerminationRunsOnFinishAndWhenSetLate)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    int terminations = 0;
    continuation.setOnTermination([&] { ++terminations; });
    continuation.finish();
    EXPECT_EQ(terminations, 1);
    int late = 0;
    continuation.setOnTermination([&] { ++late; });
    EXPECT_EQ(late, 1) << "a callback set after the end runs at once";
}

TEST(AsyncStream, CancelledReadEndsWithNoValueAndKeepsTheStream)
{
    auto [stream, continuation] = AsyncStream<int>::make();
    CancellationToken token;
    // The outer optional tells whether the read has returned, the inner one whether it brought a
    // value: empty while waiting, then holding an empty optional once cancelled.
    std::optional<std::optional<int>> result;
    spawn([&, &stream = stream](CancellationToken) -> QCoro::Task<> { result = co_await stream.next(token); });
    drainEvents();
    EXPECT_FALSE(result);
    token.cancel();
    ASSERT_TRUE(runUntil([&] { return result.has_value(); }));
    EXPECT_FALSE(*result);

    continuation.yield(5);
    // A fresh read gets the 5, so the cancelled one neither ended the stream nor still claims its
    // next value.
    auto value = runTask(stream.next());
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, std::optional<int>(5));
}

TEST(AsyncStream, ReaderDestroyedWhileWaitingEndsTheRead)
{
    auto made = AsyncStream<int>::make();
    // On the heap, so that the test can destroy the stream while the coroutine is suspended in
    // next().
    auto reader = std::make_unique<AsyncStream<int>>(std::move(made.first));
    bool ended = false;
    spawn([&, stream = reader.get()](CancellationToken) -> QCoro::Task<> {
        auto value = co_await stream->next();
        // Stays false if the read returns a value, so the wait below passes only for an empty
        // result.
        ended = !value.has_value();
    });
    drainEvents();
    reader.reset();
    EXPECT_TRUE(runUntil([&] { return ended; }));
}
