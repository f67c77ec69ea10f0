#include "platform/h264_test_decoder.h"
#include "platform/linux/video_encoder_factory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

using namespace quorvel::platform;
using quorvel::testing::colourNear;
using quorvel::testing::DecodedPicture;
using quorvel::testing::H264TestDecoder;

namespace {

constexpr std::uint32_t red = 0xd02020, green = 0x20c040, blue = 0x2040d0, white = 0xf0f0f0;

// A BGRX picture of four solid quadrants: red, green / blue, white.
struct QuadrantPicture {
    int width, height;
    std::vector<std::uint8_t> pixels;
    QuadrantPicture(int width, int height) : width(width), height(height), pixels(std::size_t(width) * height * 4)
    {
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t rgb = y < height / 2 ? (x < width / 2 ? red : green) : (x < width / 2 ? blue : white);
                std::uint8_t *p = &pixels[(std::size_t(y) * width + x) * 4];
                p[0] = rgb & 0xff;
                p[1] = (rgb >> 8) & 0xff;
                p[2] = (rgb >> 16) & 0xff;
                p[3] = 0;
            }
        }
    }
    CapturedFrame frame() const { return {pixels.data(), width, height, width * 4, 0}; }
};

void expectQuadrants(const DecodedPicture &picture)
{
    const int w = picture.width, h = picture.height;
    EXPECT_TRUE(colourNear(picture.at(w / 4, h / 4), red)) << std::hex << picture.at(w / 4, h / 4);
    EXPECT_TRUE(colourNear(picture.at(3 * w / 4, h / 4), green)) << std::hex << picture.at(3 * w / 4, h / 4);
    EXPECT_TRUE(colourNear(picture.at(w / 4, 3 * h / 4), blue)) << std::hex << picture.at(w / 4, 3 * h / 4);
    EXPECT_TRUE(colourNear(picture.at(3 * w / 4, 3 * h / 4), white)) << std::hex << picture.at(3 * w / 4, 3 * h / 4);
}

struct EncodedFrames {
    std::vector<EncodedPicture> pictures;
    std::vector<int> picturesPerCall;
};

// `keyFrames`: the frames to ask key frames for.
EncodedFrames encodeFrames(VideoEncoder &encoder, const CapturedFrame &frame, int count, std::set<int> keyFrames = {})
{
    EncodedFrames out;
    for (int i = 0; i < count; ++i) {
        const std::size_t before = out.pictures.size();
        EXPECT_EQ(encoder.encode(frame, keyFrames.contains(i), [&](const EncodedPicture &p) { out.pictures.push_back(p); }),
                  0);
        out.picturesPerCall.push_back(int(out.pictures.size() - before));
    }
    return out;
}

std::unique_ptr<VideoEncoder> softwareEncoder(int width, int height)
{
    LinuxVideoEncoderFactory factory(LinuxVideoEncoderFactory::Hardware::never);
    return factory.makeEncoder({.width = width, .height = height});
}

} // namespace

// Frames of the encoder's own size and frames that must be scaled decode to the same colours.
TEST(X264VideoEncoder, EncodesPicturesThatDecodeToTheSourceColours)
{
    struct Case {
        int sourceWidth, sourceHeight;
    };
    for (const Case c : {Case{640, 360}, Case{1280, 720}, Case{1000, 500}}) {
        SCOPED_TRACE(std::to_string(c.sourceWidth) + "x" + std::to_string(c.sourceHeight));
        auto encoder = softwareEncoder(640, 360);
        EXPECT_EQ(encoder->name(), "libx264");
        const QuadrantPicture source(c.sourceWidth, c.sourceHeight);
        const EncodedFrames encoded = encodeFrames(*encoder, source.frame(), 3);
        ASSERT_EQ(encoded.pictures.size(), 3u);

        H264TestDecoder decoder;
        std::vector<DecodedPicture> decoded;
        for (std::size_t i = 0; i < encoded.pictures.size(); ++i) {
            std::vector<std::uint8_t> unit = i == 0 ? encoder->parameterSets() : std::vector<std::uint8_t>{};
            unit.insert(unit.end(), encoded.pictures[i].annexB.begin(), encoded.pictures[i].annexB.end());
            for (auto &picture : decoder.decode(unit))
                decoded.push_back(std::move(picture));
        }
        ASSERT_EQ(decoded.size(), 3u) << "every frame decodes at once: no reordering delay";
        for (const auto &picture : decoded) {
            EXPECT_EQ(picture.width, 640);
            EXPECT_EQ(picture.height, 360);
            expectQuadrants(picture);
        }
    }
}

// The parameter sets live in the global header, so the key frames themselves carry none.
TEST(X264VideoEncoder, PutsTheParameterSetsInTheGlobalHeader)
{
    auto encoder = softwareEncoder(320, 240);
    const auto &sets = encoder->parameterSets();
    std::vector<int> types;
    for (std::size_t i = 0; i + 3 < sets.size(); ++i) {
        if (sets[i] == 0 && sets[i + 1] == 0 && sets[i + 2] == 1)
            types.push_back(sets[i + 3] & 0x1f);
    }
    EXPECT_EQ(types, (std::vector<int>{7, 8}));
}

std::vector<int> keyFrameIndices(const EncodedFrames &encoded)
{
    std::vector<int> keyFrames;
    for (std::size_t i = 0; i < encoded.pictures.size(); ++i) {
        if (encoded.pictures[i].keyFrame)
            keyFrames.push_back(int(i));
    }
    return keyFrames;
}

// Zero latency: one picture per frame, in order; a key frame opens the stream and comes back
// every second (30 frames).
TEST(X264VideoEncoder, GivesOnePicturePerFrameWithAKeyFrameEverySecond)
{
    auto encoder = softwareEncoder(320, 240);
    const QuadrantPicture source(320, 240);
    const EncodedFrames encoded = encodeFrames(*encoder, source.frame(), 65);
    EXPECT_EQ(encoded.picturesPerCall, std::vector<int>(65, 1));
    EXPECT_EQ(keyFrameIndices(encoded), (std::vector<int>{0, 30, 60}));
}

// A key frame asked for is an IDR picture that decodes alone, and the interval counts on from it.
TEST(X264VideoEncoder, MakesAKeyFrameWhenAsked)
{
    auto encoder = softwareEncoder(320, 240);
    const QuadrantPicture source(320, 240);
    const EncodedFrames encoded = encodeFrames(*encoder, source.frame(), 45, {7});
    EXPECT_EQ(keyFrameIndices(encoded), (std::vector<int>{0, 7, 37}));
    H264TestDecoder decoder;
    std::vector<std::uint8_t> unit = encoder->parameterSets();
    unit.insert(unit.end(), encoded.pictures[7].annexB.begin(), encoded.pictures[7].annexB.end());
    const auto decoded = decoder.decode(unit);
    ASSERT_EQ(decoded.size(), 1u);
    expectQuadrants(decoded.front());
}

TEST(X264VideoEncoder, RefusesSizesTheCodecCannotEncode)
{
    for (const auto &[width, height] : {std::pair{0, 240}, std::pair{320, 0}, std::pair{321, 240}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        try {
            softwareEncoder(width, height);
            ADD_FAILURE() << "made an encoder";
        } catch (const VideoEncoderSetupError &error) {
            EXPECT_EQ(error.stage, VideoEncoderSetupError::Stage::creation);
            EXPECT_LT(error.status, 0);
        }
    }
}

TEST(X264VideoEncoder, ReportsAFrameItCannotTakeAndGoesOn)
{
    auto encoder = softwareEncoder(320, 240);
    int outputs = 0;
    const CapturedFrame empty{};
    EXPECT_LT(encoder->encode(empty, false, [&](const EncodedPicture &) { ++outputs; }), 0);
    EXPECT_EQ(outputs, 0);
    const QuadrantPicture source(320, 240);
    EXPECT_EQ(encoder->encode(source.frame(), false, [&](const EncodedPicture &p) { outputs += p.keyFrame ? 1 : 100; }), 0);
    EXPECT_EQ(outputs, 1) << "the first frame that is encoded is still a key frame";
}

// A lower rate set while the encoder runs shrinks the frames that follow, without a new stream.
TEST(X264VideoEncoder, FollowsARateChangedWhileItRuns)
{
    constexpr int width = 320, height = 240, framesPerSecond = 30;
    auto encoder = softwareEncoder(width, height);
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    std::uint32_t seed = 1;
    // Small tiles of faint shades of grey that all change every frame: fine detail that costs
    // what the rate allows at a fine quantiser and little at a coarse one, as a photograph does.
    constexpr int tile = 8;
    const auto bytesOverASecond = [&] {
        std::size_t bytes = 0;
        for (int i = 0; i < framesPerSecond; ++i) {
            for (int y = 0; y < height; y += tile) {
                for (int x = 0; x < width; x += tile) {
                    seed = seed * 1103515245u + 12345u;
                    const std::uint8_t shade = std::uint8_t(96 + (seed >> 24) % 64);
                    for (int row = y; row < y + tile; ++row)
                        for (int column = x; column < x + tile; ++column)
                            std::memset(&pixels[(std::size_t(row) * width + column) * 4], shade, 4);
                }
            }
            const CapturedFrame frame{pixels.data(), width, height, width * 4, 0};
            EXPECT_EQ(encoder->encode(frame, false, [&](const EncodedPicture &p) { bytes += p.annexB.size(); }), 0);
        }
        return bytes;
    };
    bytesOverASecond(); // the rate control settles
    const std::size_t atFullRate = bytesOverASecond();
    encoder->setAverageBitRate(500'000);
    bytesOverASecond();
    const std::size_t atLowRate = bytesOverASecond();
    EXPECT_GT(atFullRate, 4 * atLowRate) << atFullRate << " bytes a second at 14 Mbit/s, " << atLowRate << " at 0.5";
    EXPECT_LT(atLowRate * 8, 2 * 500'000u) << "about the rate asked for";
}

// Far below the rate a picture needs, tiles that change colour still decode whole: the
// encoder may code a frame coarsely, but never leaves parts of the last picture standing in
// it. Tiles 90 pixels high straddle the 16-pixel macroblock rows, as a screen's windows do.
TEST(X264VideoEncoder, LeavesNoPartOfTheLastPictureAtALowRate)
{
    constexpr int width = 640, height = 360, columns = 8, rows = 4;
    constexpr int tileWidth = width / columns, tileHeight = height / rows;
    auto encoder = softwareEncoder(width, height);
    encoder->setAverageBitRate(300'000);
    std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
    std::vector<std::uint32_t> colours(columns * rows);
    std::uint32_t seed = 7;
    H264TestDecoder decoder;
    int staleTiles = 0, checkedTiles = 0;
    for (int frame = 0; frame < 90; ++frame) {
        for (auto &colour : colours) {
            seed = seed * 1103515245u + 12345u;
            colour = (seed >> 8) & 0xffffff;
        }
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint32_t rgb = colours[std::size_t(y / tileHeight * columns + x / tileWidth)];
                std::uint8_t *p = &pixels[(std::size_t(y) * width + x) * 4];
                p[0] = rgb & 0xff;
                p[1] = (rgb >> 8) & 0xff;
                p[2] = (rgb >> 16) & 0xff;
                p[3] = 0;
            }
        }
        std::vector<std::uint8_t> unit = frame == 0 ? encoder->parameterSets() : std::vector<std::uint8_t>{};
        ASSERT_EQ(encoder->encode({pixels.data(), width, height, width * 4, 0}, false,
                                  [&](const EncodedPicture &p) { unit.insert(unit.end(), p.annexB.begin(), p.annexB.end()); }),
                  0);
        const auto decoded = decoder.decode(unit);
        ASSERT_EQ(decoded.size(), 1u);
        if (frame < 30)
            continue; // the rate control settles
        for (int tile = 0; tile < columns * rows; ++tile) {
            const int left = tile % columns * tileWidth, top = tile / columns * tileHeight;
            bool whole = true;
            for (int y = top + 4; y < top + tileHeight - 4 && whole; y += 2)
                for (int x = left + 4; x < left + tileWidth - 4 && whole; x += 2)
                    whole = colourNear(decoded.front().at(x, y), colours[std::size_t(tile)], 48);
            ++checkedTiles;
            staleTiles += whole ? 0 : 1;
        }
    }
    EXPECT_EQ(staleTiles, 0) << "of " << checkedTiles << " tiles";
}

// The codec takes its frame rate and key-frame interval from its settings: the key frames come
// every so many frames, and the rate holds in bits a second, so frames at half the rate are
// twice the size.
TEST(X264VideoEncoder, KeepsTheFrameRateAndKeyFrameIntervalItIsGiven)
{
    struct Case {
        int framesPerSecond, keyFrameIntervalFrames;
        std::vector<int> keyFrames; // of the first two seconds
    };
    const Case cases[] = {{30, 30, {0, 30}}, {15, 10, {0, 10, 20}}};
    constexpr int width = 320, height = 240, tile = 8;
    constexpr std::int64_t rate = 1'000'000;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.framesPerSecond) + " a second, a key frame every "
                     + std::to_string(c.keyFrameIntervalFrames));
        LinuxVideoEncoderFactory factory(LinuxVideoEncoderFactory::Hardware::never);
        auto encoder = factory.makeEncoder({.width = width,
                                            .height = height,
                                            .framesPerSecond = c.framesPerSecond,
                                            .averageBitRate = rate,
                                            .keyFrameIntervalFrames = c.keyFrameIntervalFrames});
        // Faint tiles that all change every frame, so every frame costs what the rate allows.
        std::vector<std::uint8_t> pixels(std::size_t(width) * height * 4);
        std::uint32_t seed = 3;
        std::vector<int> keyFrames;
        std::size_t lastSecondBytes = 0;
        for (int i = 0; i < 2 * c.framesPerSecond; ++i) {
            for (int y = 0; y < height; y += tile) {
                for (int x = 0; x < width; x += tile) {
                    seed = seed * 1103515245u + 12345u;
                    const std::uint8_t shade = std::uint8_t(96 + (seed >> 24) % 64);
                    for (int row = y; row < y + tile; ++row)
                        std::memset(&pixels[(std::size_t(row) * width + x) * 4], shade, 4 * tile);
                }
            }
            ASSERT_EQ(encoder->encode({pixels.data(), width, height, width * 4, 0}, false,
                                      [&](const EncodedPicture &p) {
                                          if (p.keyFrame)
                                              keyFrames.push_back(i);
                                          if (i >= c.framesPerSecond)
                                              lastSecondBytes += p.annexB.size();
                                      }),
                      0);
        }
        EXPECT_EQ(keyFrames, c.keyFrames);
        EXPECT_NEAR(double(lastSecondBytes * 8) / double(rate), 1.0, 0.25) << lastSecondBytes << " bytes in a second";
    }
}
