/*
 * Checks the path from a captured frame to the packets handed out: the capture size, the splitting
 * of the codec's Annex B stream, the length-prefixed frame with its parameter sets taken out, and
 * the numbering of packets. The plain functions are tested with tables, the encoder with scripted
 * codecs that return queued pictures and statuses. EncoderFixture collects packets through the
 * encoder's callback, and its tests call make() before they queue pictures, because make() creates
 * the session and empties its queue. The last tests use other factory setups to control the
 * codec's header or to make the setup fail.
 */
#include "desktop/annex_b.h"
#include "desktop/capture_size.h"
#include "desktop/h264_video_encoder.h"
#include "desktop/window_capture_service.h"
#include "support/capture_doubles.h"

#include <gtest/gtest.h>

using namespace quorvel::desktop;
using namespace quorvel::testing;
using quorvel::platform::EncodedPicture;
using quorvel::platform::VideoEncoderSetupError;
using quorvel::transport::Bytes;
using quorvel::transport::RemoteVideoPacket;
using quorvel::transport::RemoteVideoSource;
using Kind = RemoteVideoPacket::Kind;

TEST(CaptureSize, FollowsTheSizeRuleOfEachKindOfDisplay)
{
    struct Case {
        bool main;
        double width, height;
        CaptureSize expected;
    };
    // A main display keeps its shape and is limited by width: 2560x1600 shrinks by 0.75 to
    // 1920x1200, taller than 1080. An extension display is cut on each axis by itself, so the same
    // size gives 1920x1080. Both round down to even numbers, 1107 to 1106 and 540.5 to 540, and go
    // no lower than 2.
    const Case cases[] = {
        {true, 2560, 1440, {1920, 1080}}, {true, 2560, 1600, {1920, 1200}}, {true, 1512, 982, {1512, 982}},
        {true, 1710, 1107, {1710, 1106}}, {true, 1, 1, {2, 2}},             {true, 1920, 1080, {1920, 1080}},
        {true, 3840, 1081, {1920, 540}},  {false, 2560, 1600, {1920, 1080}}, {false, 1920, 1080, {1920, 1080}},
        {false, 1281, 3, {1280, 2}},      {false, 1, 2000, {2, 1080}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE((c.main ? "main " : "extension ") + std::to_string(c.width) + "x" + std::to_string(c.height));
        const CaptureSize size =
            c.main ? mainDisplayCaptureSize(c.width, c.height) : extensionDisplayCaptureSize(c.width, c.height);
        EXPECT_EQ(size, c.expected);
    }
}

TEST(AnnexB, SplitsAtThreeAndFourByteStartCodes)
{
    struct Case {
        const char *name;
        Bytes stream;
        std::vector<Bytes> units;
    };
    // A four-byte code is a three-byte code with a zero in front, so zeros before a code can't be
    // part of the unit that precedes it. Two zeros inside a unit followed by 2 are no code and
    // must stay.
    const Case cases[] = {
        {"four-byte codes", {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x68, 3}, {{0x67, 1, 2}, {0x68, 3}}},
        {"three-byte codes", {0, 0, 1, 0x65, 9, 0, 0, 1, 0x41, 7}, {{0x65, 9}, {0x41, 7}}},
        {"bytes before the first code are no unit", {0x12, 0x34, 0, 0, 1, 0x09, 0xf0}, {{0x09, 0xf0}}},
        {"trailing zeros belong to no unit", {0, 0, 1, 0x65, 5, 0, 0, 0, 0, 1, 0x41, 6, 0, 0}, {{0x65, 5}, {0x41, 6}}},
        {"empty units are skipped", {0, 0, 1, 0, 0, 1, 0x41, 1}, {{0x41, 1}}},
        {"zeros inside a unit stay", {0, 0, 1, 0x41, 0, 0, 2, 0, 3}, {{0x41, 0, 0, 2, 0, 3}}},
        {"no start code", {0x65, 1, 2, 3}, {}},
        {"empty", {}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Bytes> units;
        // Units are copied into their own Bytes to make them comparable with the table.
        for (auto unit : splitAnnexB(c.stream))
            units.emplace_back(unit.begin(), unit.end());
        EXPECT_EQ(units, c.units);
    }
}

// Parameter sets go to the configuration (SPS before PPS); delimiters vanish; the rest is
// length-prefixed in order.
TEST(AnnexB, ConvertsAnAccessUnitToLengthPrefixedUnits)
{
    // The PPS comes before the SPS here, so the expected order below shows sorting by type and not
    // by arrival. The last unit has a three-byte code, to mix both lengths in one stream.
    const Bytes stream = concat({withStartCode({0x09, 0xf0}), withStartCode({0x68, 0xce}),
                                 withStartCode({0x67, 0x42, 0x1f}), withStartCode({0x06, 0x05, 0x01}),
                                 {0, 0, 1, 0x65, 0x88, 0x84, 0x21}});
    const LengthPrefixedAccessUnit unit = toLengthPrefixed(stream);
    EXPECT_EQ(unit.parameterSets, (std::vector<Bytes>{{0x67, 0x42, 0x1f}, {0x68, 0xce}}));
    // Start codes give way to four-byte big-endian lengths: the unit 06 05 01 gets 0, 0, 0, 3 in
    // front. The length counts the unit alone, without its own four bytes.
    EXPECT_EQ(unit.frame, (Bytes{0, 0, 0, 3, 0x06, 0x05, 0x01, 0, 0, 0, 4, 0x65, 0x88, 0x84, 0x21}));
    // The NAL type is the low five bits: 0x27 is an SPS too, 0x28 a PPS.
    EXPECT_EQ(toLengthPrefixed(concat({withStartCode({0x27, 1}), withStartCode({0x28, 2})})).parameterSets,
              (std::vector<Bytes>{{0x27, 1}, {0x28, 2}}));
}

TEST(AnnexB, BuildsTheConfigurationPayload)
{
    const auto payload = configurationPayload({fixtureSps(), fixturePps()}, 4);
    // The payload is optional and is dereferenced below, so the test must stop here if there is
    // none.
    ASSERT_TRUE(payload);
    // One byte for the length size, then two length bytes before each set: 1 + 2 + 25 + 2 + 4 =
    // 34. The SPS length 25 is the 0x19 checked below, and the PPS length starts at offset 1 + 2 +
    // 25 = 28.
    ASSERT_EQ(payload->size(), 34u);
    EXPECT_EQ((Bytes(payload->begin(), payload->begin() + 4)), (Bytes{4, 0x00, 0x19, 0x67}));
    EXPECT_EQ((Bytes(payload->begin() + 28, payload->end())), (Bytes{0x00, 0x04, 0x68, 0xce, 0x3c, 0x80}));

    // A set's length has 16 bits, so 65535 bytes still fit and 65536 do not. The result is then
    // empty instead of a payload with a wrapped length.
    const Bytes largest(65535, 0x67), tooLarge(65536, 0x67);
    EXPECT_EQ(configurationPayload({largest, fixturePps()}, 4)->size(), 1 + 2 + 65535 + 2 + 4u);
    EXPECT_FALSE(configurationPayload({fixtureSps(), tooLarge}, 4));
}

namespace {

// The encoder is declared after the factory and the packets, so it is destroyed first and its
// callback can't outlive the vector it writes to. The session is a plain pointer that the fixture
// doesn't own; it is valid after make().
struct EncoderFixture : ::testing::Test {
    ScriptedEncoderFactory factory;
    std::vector<RemoteVideoPacket> packets;
    std::unique_ptr<H264VideoEncoder> encoder;
    ScriptedEncoder *session = nullptr;

    void make(RemoteVideoSource source = RemoteVideoSource::mainDisplay)
    {
        factory.deltaFrames = 0;
        encoder = std::make_unique<H264VideoEncoder>(factory, 640, 360, source,
                                                     [this](RemoteVideoPacket p) { packets.push_back(std::move(p)); });
        // The encoder's constructor asks the factory for its codec, so the session can be looked
        // up just after construction. Clearing its pictures leaves the queue to the test.
        session = factory.encoders.back();
        session->pictures.clear();
    }
    void encode(int frames = 1)
    {
        for (int i = 0; i < frames; ++i)
            encoder->encode({});
    }
    // Reduces the packets to the two fields that describe their order, so that a whole run can be
    // compared at once.
    std::vector<std::pair<Kind, std::uint64_t>> kindsAndSequences() const
    {
        std::vector<std::pair<Kind, std::uint64_t>> out;
        for (const auto &p : packets)
            out.emplace_back(p.kind, p.sequence);
        return out;
    }
};

} // namespace

TEST_F(EncoderFixture, PrecedesEachKeyFrameWithItsConfigurationAndCountsFromOne)
{
    make(RemoteVideoSource::rightExtension);
    EXPECT_EQ(session->settings.width, 640);
    EXPECT_EQ(session->settings.height, 360);
    session->pictures = {keyPicture(), deltaPicture(), deltaPicture(), keyPicture()};
    encode(4);
    using P = std::pair<Kind, std::uint64_t>;
    // A configuration shares the number of the key frame it precedes and uses up none: four
    // pictures give 1, 1, 2, 3, 4, 4. A receiver can therefore pair the two by number.
    EXPECT_EQ(kindsAndSequences(), (std::vector<P>{{Kind::h264Configuration, 1}, {Kind::h264Frame, 1},
                                                   {Kind::h264Frame, 2}, {Kind::h264Frame, 3},
                                                   {Kind::h264Configuration, 4}, {Kind::h264Frame, 4}}));
    // The configuration also carries its key frame's capture time. Between frames equality is
    // allowed, since two quick encodes may get the same time.
    EXPECT_EQ(packets[0].captureTimeNanoseconds, packets[1].captureTimeNanoseconds);
    EXPECT_LE(packets[1].captureTimeNanoseconds, packets[2].captureTimeNanoseconds);
    EXPECT_GT(packets[0].captureTimeNanoseconds, 0u);
    for (const auto &p : packets)
        EXPECT_EQ(p.source, RemoteVideoSource::rightExtension);
    // keyPicture() brings no parameter sets of its own, so these come from the codec's header.
    EXPECT_EQ(packets[0].payload, *configurationPayload({fixtureSps(), fixturePps()}, 4));
    EXPECT_EQ(packets[1].payload, (Bytes{0, 0, 0, 3, 0x65, 0x88, 0x84}));
    EXPECT_EQ(packets[2].payload, (Bytes{0, 0, 0, 3, 0x41, 0x9a, 0x02}));
}

// Lost frames take no number: the next frame follows without a gap.
TEST_F(EncoderFixture, NumbersOnlyTheFramesItHandsOut)
{
    make();
    // Statuses are used per submission, pictures per successful one. The failed second call takes
    // no picture, the third gets two zero bytes without a start code and yields no packet, and the
    // fourth gets the delta picture, which becomes number 2.
    session->statuses = {0, -11, 0, 0};
    session->pictures = {keyPicture(), {{0x00, 0x00}, false}, deltaPicture()};
    encode(4); // a picture, a failed submission, one without NAL units, a picture
    using P = std::pair<Kind, std::uint64_t>;
    EXPECT_EQ(kindsAndSequences(),
              (std::vector<P>{{Kind::h264Configuration, 1}, {Kind::h264Frame, 1}, {Kind::h264Frame, 2}}));
}

// The screen may stay still for long, so key frames are due by time, not by count; a request
// (after a frame was lost on the way) makes the next frame one.
TEST_F(EncoderFixture, AsksForAKeyFrameASecondAfterTheLastOrWhenRequested)
{
    make();
    session->pictures = {keyPicture(), deltaPicture(), deltaPicture(), keyPicture(), deltaPicture(), deltaPicture()};
    // The interval is measured by the frame's own grab time, so the test can jump through seconds
    // without waiting.
    const auto encodeAt = [&](double seconds) {
        quorvel::platform::CapturedFrame frame;
        frame.grabTimeNanoseconds = std::int64_t(seconds * 1e9);
        encoder->encode(frame);
    };
    encodeAt(10.0); // the first
    encodeAt(10.5);
    encodeAt(11.0); // a second later, but the codec made no key frame
    encodeAt(11.1); // so it is still due
    encodeAt(11.5);
    encoder->requestKeyFrame();
    // The key frame at 11.1 is just half a second old, so by time alone none would be due; the
    // request makes this one true. The false at 11.5 shows that the interval restarted at 11.1,
    // when a key frame really arrived, and not when one was asked for.
    encodeAt(11.6);
    EXPECT_EQ(session->keyFramesAsked, (std::vector<bool>{true, false, true, true, false, true}));
}

namespace {
// Makes encoders with one given header and one queued picture.
struct HeaderFactory final : quorvel::platform::VideoEncoderFactory {
    Bytes header;
    EncodedPicture picture;
    // The settings are ignored. Each call makes a new codec with the header and picture set
    // beforehand, so a test must fill both before it constructs the encoder.
    std::unique_ptr<quorvel::platform::VideoEncoder> makeEncoder(const quorvel::platform::VideoEncoderSettings &) override
    {
        auto encoder = std::make_unique<ScriptedEncoder>();
        encoder->header = header;
        encoder->pictures = {picture};
        return encoder;
    }
};
} // namespace

TEST(H264VideoEncoder, SendsAKeyFrameWithoutConfigurationWhenItsSetsCannotBeWritten)
{
    struct Case {
        const char *name;
        Bytes header;
        EncodedPicture picture;
        std::optional<Bytes> firstSet; // of the configuration packet, when one is sent
    };
    // The type byte and 65535 more make 65536, one byte over what a 16-bit length can hold.
    const Bytes bigSps = concat({{0x67}, Bytes(65535, 1)});
    const Bytes header = concat({withStartCode(fixtureSps()), withStartCode(fixturePps())});
    // A configuration needs both an SPS and a PPS that fit their length fields; otherwise the key
    // frame goes out alone. Sets inside the frame replace those of the header, so a codec that
    // changes them midway is described by the newer ones.
    const Case cases[] = {
        {"no sets at all", {}, keyPicture(), std::nullopt},
        {"only an SPS", withStartCode(fixtureSps()), keyPicture(), std::nullopt},
        {"a set too long for its length field", concat({withStartCode(bigSps), withStartCode(fixturePps())}),
         keyPicture(), std::nullopt},
        {"sets in the frame win over the header", header,
         {concat({withStartCode({0x67, 9}), withStartCode({0x68, 8}), keyPicture().annexB}), true}, Bytes{0x67, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HeaderFactory factory;
        factory.header = c.header;
        factory.picture = c.picture;
        std::vector<RemoteVideoPacket> out;
        H264VideoEncoder encoder(factory, 64, 64, RemoteVideoSource::mainDisplay,
                                 [&](RemoteVideoPacket p) { out.push_back(std::move(p)); });
        encoder.encode({});
        // Two packets when a configuration is expected, else the frame alone. It stops here on a
        // mismatch because the packets are read below.
        ASSERT_EQ(out.size(), c.firstSet ? 2u : 1u);
        EXPECT_EQ(out.back().kind, Kind::h264Frame);
        EXPECT_EQ(out.back().sequence, 1u);
        // The same payload in all four cases: sets that came inside the frame have been taken out
        // of it.
        EXPECT_EQ(out.back().payload, (Bytes{0, 0, 0, 3, 0x65, 0x88, 0x84}));
        if (c.firstSet) {
            // The first set starts after one byte of length size and two of its own length, so
            // bytes 3 and 4 are the two bytes of the expected SPS.
            EXPECT_EQ(Bytes(out[0].payload.begin() + 3, out[0].payload.begin() + 5), *c.firstSet);
        }
    }
}

TEST(VideoEncoderError, DescribesSetupFailuresWithTheCodecStatus)
{
    struct Case {
        std::optional<VideoEncoderSetupError> failure;
        std::string text;
    };
    using Stage = VideoEncoderSetupError::Stage;
    // A creation failure leaves the name out of its text, while a configuration failure shows
    // which setting was refused. The status is printed as it is, even when it is 0.
    const Case cases[] = {
        {VideoEncoderSetupError(Stage::creation, "libx264", -22), "无法创建硬件 H.264 编码器（-22）"},
        {VideoEncoderSetupError(Stage::creation, "libx264", 0), "无法创建硬件 H.264 编码器（0）"},
        {VideoEncoderSetupError(Stage::configuration, "tune", -1414092869), "无法配置视频编码器 tune（-1414092869）"},
    };
    for (const Case &c : cases) {
        ScriptedEncoderFactory factory;
        factory.failure = c.failure;
        try {
            // The constructor has to throw, so reaching the next line is itself a failure. Without
            // it, a constructor that succeeded would let the case pass with nothing compared.
            H264VideoEncoder encoder(factory, 64, 64, RemoteVideoSource::mainDisplay, [](RemoteVideoPacket) {});
            ADD_FAILURE() << "made an encoder";
        } catch (const VideoEncoderError &error) {
            EXPECT_EQ(error.description(), c.text);
        }
    }
    EXPECT_EQ(ExtensionDisplayCaptureError(4242).description(), "虚拟显示器 4242 未在显示器列表中就绪。");
}
