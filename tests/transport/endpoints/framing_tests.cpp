/*
 * Drives the control and media framing code with hand-built byte streams and checks what comes out
 * of it. The first tests encode values, cut the stream into pieces and feed them to a reader,
 * which calls back once for each completed frame; the next ones probe length limits, streams that
 * end early and the choice of a media source. The last test goes one layer up, to the control
 * stream reader that passes messages to a sink and reports how the stream ended.
 */
#include "transport/control_framing.h"
#include "transport/endpoint_state.h"
#include "transport/media_framing.h"

#include <gtest/gtest.h>

namespace quorvel::transport {
namespace {

using Frames = std::vector<Bytes>;

// Stops at the first error, leaving the rest of the stream unread, and returns the frames
// completed until then. `error` must come in empty, or nothing is fed at all.
Frames readAll(FrameReader &reader, const Bytes &stream, std::size_t chunk, std::optional<FramingError> &error)
{
    Frames frames;
    for (std::size_t at = 0; at < stream.size() && !error; at += chunk) {
        // The last piece may be shorter: a control stream of 70020 bytes in chunks of 4097 gives
        // 17 full pieces and one of 371.
        const auto piece = std::span(stream).subspan(at, std::min(chunk, stream.size() - at));
        error = reader.feed(piece, [&](auto, std::span<const std::uint8_t> value) {
            frames.emplace_back(value.begin(), value.end());
        });
    }
    return frames;
}

TEST(FramingTest, FramesSurviveAnySplitOfTheStream)
{
    // An empty value has a header and nothing after it, and 70000 bytes outlast the 4097-byte
    // chunk; the short value behind them shows that the reader finds the next header again.
    const Frames values = {Bytes{}, Bytes{'{', '}'}, Bytes(70000, 'x'), Bytes{'[', ']'}};
    Bytes control, media;
    for (const auto &value : values) {
        auto c = encodeControlFrame(std::string(value.begin(), value.end()));
        auto m = encodeMediaFrame(value);
        control.insert(control.end(), c->begin(), c->end());
        media.insert(media.end(), m->begin(), m->end());
    }
    // The first media value is empty, so its frame is the header alone: the type word 1, then the
    // length word 0.
    EXPECT_EQ(Bytes(media.begin(), media.begin() + 8), (Bytes{0, 0, 0, 1, 0, 0, 0, 0}));
    for (std::size_t chunk : {std::size_t(1), std::size_t(3), std::size_t(4097), control.size()}) {
        for (auto [reader, stream] : {std::pair{makeControlFrameReader(), control}, std::pair{makeMediaFrameReader(), media}}) {
            std::optional<FramingError> error;
            EXPECT_EQ(readAll(reader, stream, chunk, error), values) << "chunk " << chunk;
            EXPECT_FALSE(error);
            EXPECT_TRUE(reader.atFrameBoundary());
            EXPECT_FALSE(reader.finish());
        }
    }
}

TEST(FramingTest, LengthLimitsAreInclusiveAndCheckedBeforeAnyValueByte)
{
    struct Case {
        FrameReader reader;
        Bytes header;
        bool accepted;
    };
    auto header = [](std::initializer_list<std::uint32_t> words) {
        Bytes bytes;
        for (auto w : words)
            appendBigEndian32(bytes, w);
        return bytes;
    };
    std::vector<Case> cases;
    cases.push_back({makeControlFrameReader(), header({maxControlFrameLength}), true});
    cases.push_back({makeControlFrameReader(), header({maxControlFrameLength + 1}), false});
    // Adding a 4-byte header to this length in 32 bits would wrap round to 3, so the limit has to
    // hold for the announced length itself.
    cases.push_back({makeControlFrameReader(), header({0xffffffffu}), false});
    cases.push_back({makeMediaFrameReader(), header({1, maxMediaFrameLength}), true});
    cases.push_back({makeMediaFrameReader(), header({1, maxMediaFrameLength + 1}), false});
    for (auto &c : cases) {
        auto error = c.reader.feed(c.header, [](auto, auto) { FAIL() << "no frame is complete"; });
        EXPECT_EQ(!error, c.accepted);
        if (!c.accepted) { // a failed reader stays failed
            EXPECT_TRUE(c.reader.feed(Bytes{1}, [](auto, auto) {}));
        }
    }
    EXPECT_FALSE(encodeControlFrame(std::string(maxControlFrameLength + 1, ' ')));
    EXPECT_TRUE(encodeControlFrame(std::string(maxControlFrameLength, ' ')));
}

TEST(FramingTest, AStreamEndingInsideAFrameIsAnError)
{
    // The input breaks off inside the header, right after it, and two bytes into a value of five.
    // feed() takes each as merely incomplete; only finish() turns it into an error.
    for (const Bytes &partial : {Bytes{0}, Bytes{0, 0, 0, 5}, Bytes{0, 0, 0, 5, 'a', 'b'}}) {
        auto reader = makeControlFrameReader();
        EXPECT_FALSE(reader.feed(partial, [](auto, auto) {}));
        EXPECT_TRUE(reader.finish()) << partial.size() << " bytes";
    }
}

TEST(FramingTest, MediaSourceComesFromVersionTwoPacketsOnly)
{
    struct Case {
        Bytes packet;
        std::uint8_t source;
    };
    // The fifth byte counts only after 'Q', 'X' and version 2; the fourth may differ. Anything
    // else, including a packet too short to have a fifth byte, gives source 0.
    const std::vector<Case> cases = {
        {{'Q', 'X', 2, 2, 1}, 1},    {{'Q', 'X', 2, 1, 2, 9, 9}, 2}, {{'Q', 'X', 2, 2}, 0},
        {{'Q', 'X', 1, 2, 2}, 0},    {{'Q', 'Y', 2, 2, 2}, 0},       {{}, 0},
        {{'Q', 'X', 2, 2, 200}, 200}, // unknown sources still get a stream of their own
    };
    for (const auto &c : cases)
        EXPECT_EQ(mediaSource(c.packet), c.source);
}

TEST(FramingTest, TheControlReaderTellsAMessageMarkedLastFromABrokenStream)
{
    using Outcome = endpoint_detail::ControlStreamReader::Outcome;
    auto frame = *encodeControlFrame(R"({"a":1})");
    std::vector<std::string> delivered;
    ControlMessageSink sink = [&](ChannelId channel, std::span<const std::uint8_t> json) -> std::optional<std::string> {
        EXPECT_EQ(channel, 3u) << "each message is told its channel";
        std::string text(json.begin(), json.end());
        if (text == "bad")
            return "undecodable";
        delivered.push_back(text);
        return std::nullopt;
    };
    endpoint_detail::ControlStreamReader clean;
    EXPECT_EQ(clean.consume(3, frame, true, sink).outcome, Outcome::endedCleanly);
    EXPECT_EQ(delivered, std::vector<std::string>{R"({"a":1})"});

    endpoint_detail::ControlStreamReader truncated;
    // Five bytes are the 4-byte length and one of the seven JSON bytes, so the end mark falls
    // inside a frame.
    EXPECT_EQ(truncated.consume(3, std::span(frame).first(5), true, sink).outcome, Outcome::failed);

    endpoint_detail::ControlStreamReader undecodable;
    auto bad = *encodeControlFrame("bad");
    // A good frame follows the bad one in the same piece, so the unchanged delivery count proves
    // that reading stopped at the rejection.
    bad.insert(bad.end(), frame.begin(), frame.end());
    const auto result = undecodable.consume(3, bad, false, sink);
    EXPECT_EQ(result.outcome, Outcome::failed);
    EXPECT_EQ(result.error->domain, NetworkError::Domain::protocol);
    EXPECT_EQ(delivered.size(), 1u) << "nothing after the bad message is delivered";
}

} // namespace
} // namespace quorvel::transport
