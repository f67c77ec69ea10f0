/*
 * Pins the byte layout of video packets in both directions. Encoding writes version 2, while
 * decoding also accepts version 1, which has no source byte and therefore a header one byte
 * shorter. Some tests spell out the bytes by hand, because a mistake made alike in encoder and
 * decoder would pass a round trip. Bytes that are no packet decode to an empty optional.
 */
#include "transport/video_packet.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace quorvel::transport {
namespace {

using Kind = RemoteVideoPacket::Kind;

// The size must be at least 4, since four bytes are always written. The rest stays zero, which in
// version 2 means the main display, sequence 0 and capture time 0.
Bytes header(std::uint8_t version, std::uint8_t kind, std::size_t size)
{
    Bytes bytes(size, 0);
    bytes[0] = 'Q';
    bytes[1] = 'X';
    bytes[2] = version;
    bytes[3] = kind;
    return bytes;
}

TEST(RemoteVideoPacketTest, WritesVersionTwoHeaderBigEndian)
{
    const RemoteVideoPacket packet{Kind::h264Configuration, RemoteVideoSource::rightExtension, 0x0102030405060708ULL,
                                   0x1112131415161718ULL, Bytes{0xAA, 0xBB}};
    // The source is at offset 4, the sequence at 5 to 12, the capture time at 13 to 20 and the
    // payload from 21. The digits of both numbers all differ, so a wrong byte order or swapped
    // fields would show.
    const Bytes expected{'Q', 'X', 2, 1, 2, 1, 2, 3, 4, 5, 6, 7, 8, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0xAA, 0xBB};
    EXPECT_EQ(packet.encoded(), expected);
    EXPECT_EQ(RemoteVideoPacket{}.encoded().size(), RemoteVideoPacket::headerSize);
}

TEST(RemoteVideoPacketTest, RoundTripsEveryKindSourceAndExtremeValue)
{
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    for (Kind kind : ByteEnumCases<Kind>::cases) {
        for (RemoteVideoSource source : ByteEnumCases<RemoteVideoSource>::cases) {
            for (const Bytes &payload : {Bytes{}, Bytes{0, 0, 0, 1, 0x67}, Bytes(200'000, 0x5A)}) {
                for (std::uint64_t value : {std::uint64_t{0}, std::uint64_t{1}, max}) {
                    // Sequence and time always differ, as in 0 with max or 1 with max - 1, so
                    // exchanging them cannot go unnoticed.
                    const RemoteVideoPacket packet{kind, source, value, max - value, payload};
                    EXPECT_EQ(RemoteVideoPacket::fromEncoded(packet.encoded()), packet);
                }
            }
        }
    }
}

TEST(RemoteVideoPacketTest, ReadsVersionOneAsMainDisplayWithTheSequenceAtOffsetFour)
{
    Bytes bytes = header(1, 2, 20);
    bytes[4] = 1; // would be "left" in version 2; here it is the top byte of the sequence
    // Offset 11 is the lowest byte of the version 1 sequence and offset 19 that of the capture
    // time, which gives 9 and 7.
    bytes[11] = 9;
    bytes[19] = 7;
    const auto packet = RemoteVideoPacket::fromEncoded(bytes);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->kind, Kind::h264Frame);
    EXPECT_EQ(packet->source, RemoteVideoSource::mainDisplay);
    EXPECT_EQ(packet->sequence, 0x0100000000000009ULL);
    EXPECT_EQ(packet->captureTimeNanoseconds, 7u);
    EXPECT_TRUE(packet->payload.empty());

    bytes.push_back(0x65);
    EXPECT_EQ(RemoteVideoPacket::fromEncoded(bytes)->payload, Bytes{0x65});
}

TEST(RemoteVideoPacketTest, ReadsMinimalVersionTwo)
{
    // 21 bytes is the version 2 header alone, the shortest length accepted.
    Bytes bytes = header(2, 1, 21);
    bytes[4] = 1;
    const auto packet = RemoteVideoPacket::fromEncoded(bytes);
    ASSERT_TRUE(packet);
    EXPECT_EQ(packet->kind, Kind::h264Configuration);
    EXPECT_EQ(packet->source, RemoteVideoSource::leftExtension);
    EXPECT_TRUE(packet->payload.empty());
}

TEST(RemoteVideoPacketTest, RejectsBuffersThatAreNoPacket)
{
    struct Case {
        std::string name;
        Bytes bytes;
    };
    // Works on a copy, so each case differs from the valid v2 in exactly one byte and can be
    // refused only for that byte.
    auto with = [](Bytes bytes, std::size_t at, std::uint8_t value) {
        bytes[at] = value;
        return bytes;
    };
    const Bytes v2 = header(2, 2, 30);
    // The two short buffers are each one byte below their version's header: 19 of 20 and 20 of 21.
    const Case cases[] = {
        {"empty", {}},
        {"19 bytes of version 1", header(1, 2, 19)},
        {"20 bytes of version 2", header(2, 2, 20)},
        {"source 3", with(v2, 4, 3)},
        {"source 255", with(v2, 4, 255)},
        {"kind 0", with(v2, 3, 0)},
        {"kind 3", with(v2, 3, 3)},
        {"version 0", with(v2, 2, 0)},
        {"version 3", with(v2, 2, 3)},
        {"first magic byte", with(v2, 0, 'q')},
        {"second magic byte", with(v2, 1, 'Y')},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(RemoteVideoPacket::fromEncoded(c.bytes)) << c.name;
}

TEST(RemoteVideoPacketTest, RawValuesAndSlots)
{
    EXPECT_EQ(fromRaw<RemoteVideoSource>(0), RemoteVideoSource::mainDisplay);
    EXPECT_EQ(fromRaw<RemoteVideoSource>(2), RemoteVideoSource::rightExtension);
    EXPECT_EQ(fromRaw<RemoteVideoSource>(3), std::nullopt);
    EXPECT_EQ(fromRaw<Kind>(0), std::nullopt);
    EXPECT_EQ(fromRaw<Kind>(1), Kind::h264Configuration);
    EXPECT_EQ(fromRaw<Kind>(3), std::nullopt);

    EXPECT_EQ(extensionSlot(RemoteVideoSource::mainDisplay), std::nullopt);
    for (ExtensionDisplaySlot slot : allCases<ExtensionDisplaySlot>())
        EXPECT_EQ(extensionSlot(*fromExtensionSlot<RemoteVideoSource>(slot)), slot);
}

TEST(RemoteVideoPacketTest, EqualPacketsHashEqually)
{
    const RemoteVideoPacket a{Kind::h264Frame, RemoteVideoSource::leftExtension, 5, 6, Bytes{1, 2}};
    RemoteVideoPacket b = a;
    EXPECT_EQ(std::hash<RemoteVideoPacket>{}(a), std::hash<RemoteVideoPacket>{}(b));
    b.payload.push_back(3);
    // Only the packets are compared here, not their hashes, since unequal packets may share a
    // hash.
    EXPECT_NE(a, b);
}

} // namespace
} // namespace quorvel::transport
