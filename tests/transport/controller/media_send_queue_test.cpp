/*
 * Exercises the queue that holds media packets until a sender takes them, apart from any network.
 * Packets go in with a flag that marks parameter sets, and come out per display, parameter sets
 * before the frame. The queue reads the display and sequence from the packet header and reports
 * when a dropped frame makes a new key frame necessary. Small scripts of queueing and taking steps
 * drive most cases.
 */
#include "transport/media_send_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using quorvel::transport::Bytes;
using quorvel::transport::MediaSendQueue;

// The source is the fifth byte, trusted only after the magic and version 2 match and the packet is
// long enough to hold it. In other cases the result is 0, the same value as the main display's.
TEST(MediaSendQueue, SourceComesOnlyFromAVersion2Header)
{
    struct Case {
        std::string name;
        Bytes packet;
        MediaSendQueue::Source source;
    };
    const std::vector<Case> cases{
        {"version 2, right extension", {'Q', 'X', 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0}, 2},
        {"version 2, exactly five bytes", {'Q', 'X', 2, 1, 1}, 1},
        {"version 2, four bytes", {'Q', 'X', 2, 1}, 0},
        {"version 1, whose fifth byte is part of the sequence", {'Q', 'X', 1, 2, 1, 0, 0, 0, 0, 0, 0, 0, 7}, 0},
        {"no magic", {'Q', 'Y', 2, 2, 1, 0}, 0},
        {"empty", {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MediaSendQueue::sourceOf(c.packet), c.source);
    }
}

namespace {

// A script for one display's queue and its sender: "c5" queues the parameter sets of sequence 5,
// "f5" the frame of sequence 5, "R" (the right extension's) frames likewise, and "-" lets the
// sender take the next packet. The result names what the sender took, in order.
struct QueueRun {
    std::string sent;
    // Counts the enqueue calls that asked for a key frame, so several drops in a row count several
    // times.
    int keyFrameRequests = 0;
};

// Byte 3 holds the kind, byte 4 the source, and bytes 5 to 12 the sequence with its highest byte
// first. Zeros fill the rest up to 21 bytes.
Bytes sequencedVideoPacket(char kind, MediaSendQueue::Source source, std::uint64_t sequence)
{
    Bytes packet{'Q', 'X', 2, std::uint8_t(kind == 'c' ? 1 : 2), source};
    for (int shift = 56; shift >= 0; shift -= 8)
        packet.push_back(std::uint8_t(sequence >> shift));
    packet.resize(21, 0);
    return packet;
}

// Reads only the lowest byte of the sequence, so scripts must keep their sequences below 256.
std::string nameOf(const Bytes &packet)
{
    std::string name = packet[3] == 1 ? "c" : "f";
    if (packet[4] != 0)
        name = "R" + name;
    return name + std::to_string(packet[12]);
}

QueueRun play(const std::vector<std::string> &script)
{
    MediaSendQueue queue;
    QueueRun run;
    for (const std::string &step : script) {
        if (step == "-") {
            // One "-" takes at most one packet, trying display 0 before display 2. With both empty
            // the step does nothing.
            for (const MediaSendQueue::Source source : {0, 2})
                if (auto packet = queue.takeNext(source)) {
                    run.sent += (run.sent.empty() ? "" : " ") + nameOf(*packet);
                    break;
                }
            continue;
        }
        const bool right = step[0] == 'R';
        const char kind = step[right ? 1 : 0];
        const auto sequence = std::stoull(step.substr(right ? 2 : 1));
        run.keyFrameRequests +=
            queue.enqueue(sequencedVideoPacket(kind, right ? 2 : 0, sequence), kind == 'c').needsKeyFrame;
    }
    return run;
}

} // namespace

// A frame depends on the one before it: once one is lost, nothing but a key frame may follow.
TEST(MediaSendQueue, AfterADroppedFrameOnlyAKeyFrameGoesOut)
{
    struct Case {
        std::string name;
        std::vector<std::string> script;
        std::string sent;
        int keyFrameRequests;
    };
    // In the third case f3 finds f2 waiting and is dropped. f4 and f5 are dropped too, although
    // nothing waits by then, which makes three requests. c6 followed by f6 has matching sequences,
    // so f6 is a key frame and f7 may follow it.
    const std::vector<Case> cases{
        {"frames that keep up all go", {"c1", "f1", "-", "-", "f2", "-", "f3", "-"}, "c1 f1 f2 f3", 0},
        {"a frame that finds one waiting is dropped, the waiting one still goes",
         {"c1", "f1", "-", "-", "f2", "f3", "-"}, "c1 f1 f2", 1},
        {"after a drop frames are dropped until the key frame",
         {"c1", "f1", "-", "-", "f2", "f3", "-", "f4", "-", "f5", "c6", "f6", "-", "-", "f7", "-"},
         "c1 f1 f2 c6 f6 f7", 3},
        {"a key frame replaces a waiting frame", {"c1", "f1", "-", "-", "f2", "c3", "f3", "-", "-"}, "c1 f1 c3 f3", 0},
        {"a frame after parameter sets of another sequence is no key frame",
         {"c1", "f1", "-", "-", "f2", "f3", "-", "c4", "f5", "-", "-"}, "c1 f1 f2 c4", 2},
        {"a drop on one display holds back no other", {"f1", "f2", "Rf1", "-", "-", "Rf2", "-"}, "f1 Rf1 Rf2", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QueueRun run = play(c.script);
        EXPECT_EQ(run.sent, c.sent);
        EXPECT_EQ(run.keyFrameRequests, c.keyFrameRequests);
    }
}

// Without a video header there is no dependency between packets: the newest replaces the waiting
// one and no key frame is asked for.
TEST(MediaSendQueue, BytesThatAreNoVideoFrameKeepNewestWins)
{
    MediaSendQueue queue;
    for (const Bytes &packet : {Bytes{1}, Bytes{2}, Bytes{3}})
        EXPECT_FALSE(queue.enqueue(packet, false).needsKeyFrame);
    EXPECT_EQ(queue.takeNext(0), Bytes{3});
}

// A restart forgets that a display waited for a key frame: its new stream starts with one.
TEST(MediaSendQueue, DroppingTheWaitingPacketsForgetsTheDrops)
{
    MediaSendQueue queue;
    queue.enqueue(sequencedVideoPacket('f', 0, 1), false);
    EXPECT_TRUE(queue.enqueue(sequencedVideoPacket('f', 0, 2), false).needsKeyFrame);
    queue.dropWaiting();
    // The same kind of frame, with no parameter sets before it, would still be refused if the drop
    // above were remembered.
    EXPECT_FALSE(queue.enqueue(sequencedVideoPacket('f', 0, 1), false).needsKeyFrame);
    EXPECT_EQ(queue.takeNext(0), sequencedVideoPacket('f', 0, 1));
}
