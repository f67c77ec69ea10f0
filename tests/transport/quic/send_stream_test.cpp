/*
 * Drives a SendStream by hand in the place of the QUIC stack. queue adds bytes and a completion,
 * unsent offers what is still to go, recordTaken moves the sent position on, and acknowledge
 * releases chunks; takeDueWaiters or failWaiters then settles the completions. The tests pin down
 * when a write counts as complete, which bytes stay in memory, and when a FIN is really sent.
 * Offsets count from the start of the stream, even after early chunks are gone.
 */
#include "transport/quic/send_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::transport::quic {
namespace {

// Records which writes completed, and how, in order.
struct Completions {
    std::vector<std::string> log;

    // The completion keeps a pointer to this object, so the Completions must outlive each stream
    // call that may run it. Success logs the bare name, failure the name and the description, as
    // in "a: gone".
    SendStream::Completion named(std::string name)
    {
        return [this, name](std::optional<NetworkError> error) {
            log.push_back(error ? name + ": " + error->description : name);
        };
    }
};

// Taking the due waiters removes them from the stream before they run, so a second call finds only
// those that became due since.
void runDue(SendStream &stream)
{
    for (auto &done : stream.takeDueWaiters())
        done(std::nullopt);
}

std::vector<std::size_t> pieceSizes(const SendStream &stream, std::size_t room, bool &reachesEnd)
{
    // The room is a number of spans, not of bytes: unsent fills at most this many and reports in
    // count how many it used.
    std::vector<std::span<const std::uint8_t>> pieces(room);
    std::size_t count = 0;
    reachesEnd = stream.unsent(pieces, count);
    std::vector<std::size_t> sizes;
    for (std::size_t k = 0; k < count; ++k)
        sizes.push_back(pieces[k].size());
    return sizes;
}

TEST(SendStreamTest, AWriteCompletesOnceTakenAndAcknowledgedUpToItsAllowance)
{
    // Both taken and acknowledged are offsets in the stream, and the write ends at 1500. It is due
    // once all 1500 are taken and no more than the allowance is left unacknowledged: with 300,
    // from offset 1200. An allowance larger than the end, such as 5000, asks for no
    // acknowledgement and must not wrap below zero.
    struct Case {
        const char *name;
        std::uint64_t allowance;
        std::uint64_t taken;
        std::uint64_t acknowledged;
        bool due;
    };
    // One write of 1000 bytes after 500 already sent and acknowledged.
    const Case cases[] = {
        {"no acknowledgement asked, all taken", UINT64_MAX, 1500, 500, true},
        {"no acknowledgement asked, not all taken", UINT64_MAX, 1499, 1499, false},
        {"allowance met exactly", 300, 1500, 1200, true},
        {"one byte short of the allowance", 300, 1500, 1199, false},
        {"acknowledged but not all taken", 300, 1400, 1400, false},
        {"allowance beyond the stream's start", 5000, 1500, 500, true},
        {"no allowance: every byte acknowledged", 0, 1500, 1500, true},
    };
    for (const auto &c : cases) {
        SendStream stream;
        Completions completions;
        // The earlier 500 bytes move the tested write away from offset 0, so a mix-up of write
        // length and stream offset would show. Their completion is empty and logs nothing.
        stream.queue(Bytes(500, 1), false, UINT64_MAX, {});
        stream.recordTaken(500, false);
        stream.acknowledge(500);
        stream.queue(Bytes(1000, 2), false, c.allowance, completions.named("write"));
        // recordTaken wants the bytes newly taken, while acknowledge wants an offset, hence the
        // subtraction here and none below.
        stream.recordTaken(c.taken - 500, false);
        stream.acknowledge(c.acknowledged);
        runDue(stream);
        EXPECT_EQ(completions.log.size(), c.due ? 1u : 0u) << c.name;
    }
}

TEST(SendStreamTest, CompletionsRunInWriteOrderAndOnlyOnce)
{
    SendStream stream;
    Completions completions;
    stream.queue(Bytes(100), false, UINT64_MAX, completions.named("a"));
    // This write ends at offset 200, so an allowance of 50 makes it due at 150 acknowledged.
    stream.queue(Bytes(100), false, 50, completions.named("b"));
    stream.queue(Bytes(100), false, UINT64_MAX, completions.named("c"));
    stream.recordTaken(300, false);
    runDue(stream); // b waits for 150 acknowledged, and c waits behind it
    EXPECT_EQ(completions.log, (std::vector<std::string>{"a"}));
    stream.acknowledge(150);
    runDue(stream);
    runDue(stream);
    EXPECT_EQ(completions.log, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_TRUE(stream.waiters.empty());
}

TEST(SendStreamTest, AcknowledgementsLetGoOfWholeChunksAndNeverGoBack)
{
    SendStream stream;
    for (std::size_t size : {100, 200, 300})
        stream.queue(Bytes(size), false, UINT64_MAX, {});
    stream.recordTaken(600, false);
    stream.acknowledge(250); // inside the second chunk: it stays
    // The chunks cover 0 to 100, 100 to 300 and 300 to 600. Only the first lies wholly below 250,
    // so head, the offset of the oldest chunk kept, moves to 100.
    EXPECT_EQ(stream.chunks.size(), 2u);
    EXPECT_EQ(stream.head, 100u);
    stream.acknowledge(120); // an older range arrives late
    EXPECT_EQ(stream.acked, 250u);
    EXPECT_EQ(stream.chunks.size(), 2u);
    stream.acknowledge(600);
    EXPECT_TRUE(stream.chunks.empty());
    EXPECT_EQ(stream.head, 600u);
}

TEST(SendStreamTest, UnsentDataStartsWhereTheStackStoppedAndFitsTheRoomGiven)
{
    SendStream stream;
    for (std::size_t size : {100, 200, 300})
        stream.queue(Bytes(size), false, UINT64_MAX, {});
    bool reachesEnd = false;
    EXPECT_EQ(pieceSizes(stream, 16, reachesEnd), (std::vector<std::size_t>{100, 200, 300}));
    EXPECT_TRUE(reachesEnd);

    stream.recordTaken(150, false); // halfway into the second chunk
    // Offset 150 lies 50 bytes into the chunk that starts at 100, which leaves 150 of its 200
    // bytes.
    EXPECT_EQ(pieceSizes(stream, 16, reachesEnd), (std::vector<std::size_t>{150, 300}));
    EXPECT_TRUE(reachesEnd);
    EXPECT_EQ(pieceSizes(stream, 1, reachesEnd), (std::vector<std::size_t>{150}));
    EXPECT_FALSE(reachesEnd); // so the FIN must not go with it

    stream.acknowledge(100); // the first chunk goes; offsets stay those of the stream
    EXPECT_EQ(pieceSizes(stream, 16, reachesEnd), (std::vector<std::size_t>{150, 300}));
    stream.recordTaken(450, false);
    // 150 and 450 make the whole 600 taken. No pieces remain, yet the end counts as reached, which
    // is what lets a FIN go out without data.
    EXPECT_TRUE(pieceSizes(stream, 16, reachesEnd).empty());
    EXPECT_TRUE(reachesEnd);
}

TEST(SendStreamTest, TheFinCountsAsSentOnlyWithTheLastByte)
{
    SendStream stream;
    stream.queue(Bytes(100), true, UINT64_MAX, {});
    EXPECT_FALSE(stream.acceptsWrites());
    // The FIN flag comes with 60 of 100 bytes, so it is not counted: 40 bytes must still go before
    // it.
    stream.recordTaken(60, true);
    EXPECT_FALSE(stream.finSent);
    EXPECT_TRUE(stream.hasWork());
    stream.recordTaken(40, true);
    EXPECT_TRUE(stream.finSent);
    EXPECT_FALSE(stream.hasWork());

    SendStream finOnly; // a bare FIN is work of its own
    finOnly.queue({}, true, UINT64_MAX, {});
    EXPECT_TRUE(finOnly.hasWork());
    finOnly.recordTaken(0, true);
    EXPECT_FALSE(finOnly.hasWork());
}

TEST(SendStreamTest, ABlockedOrClosedStreamHasNoWork)
{
    SendStream stream;
    stream.queue(Bytes(10), false, UINT64_MAX, {});
    // The ten untaken bytes would be work in themselves, so each refusal below comes from the flag
    // alone.
    stream.blocked = true;
    EXPECT_FALSE(stream.hasWork());
    stream.blocked = false;
    stream.closed = true;
    EXPECT_FALSE(stream.hasWork());
    EXPECT_FALSE(stream.acceptsWrites());
}

TEST(SendStreamTest, FailingWaitersTellEachInOrderAndKeepWritesQueuedMeanwhile)
{
    SendStream stream;
    Completions completions;
    stream.queue(Bytes(10), false, UINT64_MAX, completions.named("a"));
    // A sender that writes again as soon as it hears of the failure.
    stream.queue(Bytes(10), false, UINT64_MAX, [&](std::optional<NetworkError> error) {
        completions.named("b")(error);
        stream.queue(Bytes(10), false, UINT64_MAX, completions.named("again"));
    });
    // The second completion queues a new write while the waiters are being failed, so the list
    // changes under the call. The old waiters must be set apart first, or "again" would be failed
    // too.
    stream.failWaiters(NetworkError{NetworkError::Domain::quic, 0, "gone"});
    EXPECT_EQ(completions.log, (std::vector<std::string>{"a: gone", "b: gone"}));
    ASSERT_EQ(stream.waiters.size(), 1u); // the new write is not failed with the old ones
    // The failed writes' bytes still count in the stream, so the new write ends at 30, not at 10.
    stream.recordTaken(30, false);
    runDue(stream);
    EXPECT_EQ(completions.log.back(), "again");
}

} // namespace
} // namespace quorvel::transport::quic
