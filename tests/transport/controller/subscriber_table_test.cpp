/*
 * Checks that a subscriber table hands a broadcast to the streams subscribed at that moment, and
 * that a stream's end takes its entry out of the table. Broadcast values wait in a stream until
 * next() runs, so the tests can send first and read afterwards.
 */
#include "transport/subscriber_table.h"

#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <thread>

using quorvel::testing::drainEvents;
using quorvel::testing::runTask;
using quorvel::testing::runUntil;
using quorvel::transport::SubscriberTable;

TEST(SubscriberTable, EveryReaderGetsWhatCameAfterItSubscribed)
{
    SubscriberTable<int> table;
    table.broadcast(1); // nobody listens: lost
    auto first = table.subscribe();
    table.broadcast(2);
    auto second = table.subscribe();
    table.broadcast(3);

    // The outer optional comes from runTask and the inner one from the stream, so this expects a
    // read that finished and also brought a value.
    EXPECT_EQ(runTask(first.next()), std::optional(std::optional(2)));
    EXPECT_EQ(runTask(first.next()), std::optional(std::optional(3)));
    EXPECT_EQ(runTask(second.next()), std::optional(std::optional(3)));
}

TEST(SubscriberTable, ReaderThatGoesAwayIsRemovedEvenFromAnotherThread)
{
    SubscriberTable<int> table;
    auto kept = table.subscribe();
    {
        auto dropped = table.subscribe();
        EXPECT_EQ(table.size(), 2u);
    }
    auto droppedElsewhere = std::make_unique<quorvel::runtime::AsyncStream<int>>(table.subscribe());
    std::thread([stream = std::move(droppedElsewhere)]() mutable { stream.reset(); }).join();

    // Polled rather than checked once, since the removal asked for by the other thread may land
    // later than join().
    EXPECT_TRUE(runUntil([&] { return table.size() == 1; }));
    table.broadcast(7);
    EXPECT_EQ(runTask(kept.next()), std::optional(std::optional(7)));
}

TEST(SubscriberTable, RemovalAfterTheTableIsGoneIsHarmless)
{
    auto table = std::make_unique<SubscriberTable<int>>();
    auto stream = std::make_unique<quorvel::runtime::AsyncStream<int>>(table->subscribe());
    table.reset();
    stream.reset();
    drainEvents();
}
