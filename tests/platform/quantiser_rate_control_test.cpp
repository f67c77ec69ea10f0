#include "platform/quantiser_rate_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using quorvel::platform::QuantiserRateControl;

namespace {

constexpr int framesPerSecond = 30;

// A codec as the rate control models it: a frame of hardness h at quantiser q takes
// h / 2^(q/6) bits, and a key frame costs `keyFactor` times a predicted one.
struct ModelCodec {
    double keyFactor = 3;
    // Hardness of each frame by its index.
    std::function<double(int)> hardness;
    int keyFrameInterval = 30;
};

struct RateControlRun {
    std::vector<double> bits;
    std::vector<int> quantisers;
    // Bits per second over frames [from, to).
    double rate(int from, int to) const
    {
        double sum = 0;
        for (int i = from; i < to; ++i)
            sum += bits[std::size_t(i)];
        return sum * framesPerSecond / (to - from);
    }
};

RateControlRun run(QuantiserRateControl &control, const ModelCodec &codec, int frames, int firstIndex = 0)
{
    RateControlRun out;
    for (int i = firstIndex; i < firstIndex + frames; ++i) {
        const bool key = i % codec.keyFrameInterval == 0;
        const int quantiser = control.quantiserFor(key);
        const double bits = codec.hardness(i) * (key ? codec.keyFactor : 1) / std::exp2(quantiser / 6.0);
        control.frameEncoded(key, quantiser, std::size_t(bits / 8));
        out.bits.push_back(bits);
        out.quantisers.push_back(quantiser);
    }
    return out;
}

double hardnessFor(double bitsPerFrameAtQuantiser, int quantiser)
{
    return bitsPerFrameAtQuantiser * std::exp2(quantiser / 6.0);
}

} // namespace

// Once settled, the stream keeps to the rate, for easy and hard pictures, steady or varying
// from frame to frame, with a key frame every second.
TEST(QuantiserRateControl, KeepsTheAverageRate)
{
    struct Case {
        std::string name;
        std::int64_t bitsPerSecond;
        std::function<double(int)> hardness;
    };
    const double tiles = hardnessFor(120'000, 30); // about 15 KB a frame at quantiser 30
    const double text = hardnessFor(200'000, 24);
    const Case cases[] = {
        {"tiles at 14 Mbit/s", 14'000'000, [=](int) { return tiles; }},
        {"tiles at 3 Mbit/s", 3'000'000, [=](int) { return tiles; }},
        {"text at 2 Mbit/s", 2'000'000, [=](int) { return text; }},
        {"varying at 6 Mbit/s", 6'000'000, [=](int i) { return tiles * (1 + 0.5 * std::sin(i * 0.7)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QuantiserRateControl control(c.bitsPerSecond, framesPerSecond);
        const RateControlRun encoded = run(control, {.hardness = c.hardness}, 5 * framesPerSecond);
        for (int second = 1; second < 5; ++second) {
            const double rate = encoded.rate(second * framesPerSecond, (second + 1) * framesPerSecond);
            EXPECT_NEAR(rate / double(c.bitsPerSecond), 1.0, 0.1) << "second " << second;
        }
    }
}

// A lower rate counts from the next frame: within a third of a second the frames fit it.
TEST(QuantiserRateControl, FollowsARateCut)
{
    const double tiles = hardnessFor(120'000, 30);
    const ModelCodec codec{.hardness = [=](int) { return tiles; }};
    QuantiserRateControl control(14'000'000, framesPerSecond);
    run(control, codec, 2 * framesPerSecond);
    control.setBitRate(3'000'000);
    EXPECT_EQ(control.bitRate(), 3'000'000);
    const RateControlRun after = run(control, codec, 2 * framesPerSecond, 2 * framesPerSecond + 1);
    EXPECT_LT(after.rate(10, 40), 3'000'000 * 1.1);
    EXPECT_GT(after.rate(10, 40), 3'000'000 * 0.8);
}

// A large change after a spell of tiny ones (a cursor blink, then a window opening) costs
// one large frame, which the frames after it pay back within a second. The quantiser falls
// only a few steps a frame in the quiet spell, so that frame is not huge.
TEST(QuantiserRateControl, PaysBackALargeChange)
{
    constexpr std::int64_t rate = 6'000'000;
    const double budget = double(rate) / framesPerSecond;
    const double quiet = hardnessFor(budget, 30) / 1000, busy = hardnessFor(budget, 30);
    const int quietFrom = framesPerSecond + 5, change = quietFrom + 3;
    const ModelCodec codec{.hardness = [=](int i) { return i < quietFrom || i >= change ? busy : quiet; }};
    QuantiserRateControl control(rate, framesPerSecond);
    const RateControlRun encoded = run(control, codec, 4 * framesPerSecond);
    for (int i = quietFrom + 1; i <= change; ++i)
        EXPECT_GE(encoded.quantisers[std::size_t(i)], encoded.quantisers[std::size_t(i - 1)] - 3) << "frame " << i;
    EXPECT_LT(encoded.bits[change], 4 * budget) << "quantiser " << encoded.quantisers[change];
    EXPECT_GT(encoded.quantisers[change + 1], encoded.quantisers[change]);
    EXPECT_LT(encoded.rate(change, change + framesPerSecond), 1.3 * double(rate));
    EXPECT_NEAR(encoded.rate(change + framesPerSecond, change + 2 * framesPerSecond) / double(rate), 1.0, 0.1);
}

// The quantiser stays within H.264's range and above the finest worth the bits, however easy
// or hard the pictures and the rate.
TEST(QuantiserRateControl, KeepsTheQuantiserInItsRange)
{
    struct Case {
        std::string name;
        std::int64_t bitsPerSecond;
        double hardness;
        int expected;
    };
    const Case cases[] = {
        {"a still picture at 14 Mbit/s", 14'000'000, 1000, QuantiserRateControl::lowestQuantiser},
        {"noise at 0.5 Mbit/s", 500'000, hardnessFor(2'000'000, 30), QuantiserRateControl::highestQuantiser},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QuantiserRateControl control(c.bitsPerSecond, framesPerSecond);
        const RateControlRun encoded = run(control, {.hardness = [&](int) { return c.hardness; }}, 2 * framesPerSecond);
        for (const int quantiser : encoded.quantisers) {
            EXPECT_GE(quantiser, QuantiserRateControl::lowestQuantiser);
            EXPECT_LE(quantiser, QuantiserRateControl::highestQuantiser);
        }
        EXPECT_EQ(encoded.quantisers.back(), c.expected);
    }
}

// Key frames take their own measure: one costing several predicted frames gets a coarser
// quantiser than they do, and spends a few frames' budget, not a second's.
TEST(QuantiserRateControl, GivesKeyFramesTheirOwnMeasure)
{
    constexpr std::int64_t rate = 14'000'000;
    const double budget = double(rate) / framesPerSecond;
    const double text = hardnessFor(budget / 4, 34);
    QuantiserRateControl control(rate, framesPerSecond);
    const RateControlRun encoded =
        run(control, {.keyFactor = 8, .hardness = [=](int) { return text; }}, 4 * framesPerSecond);
    for (int second = 2; second < 4; ++second) {
        const std::size_t key = std::size_t(second * framesPerSecond);
        EXPECT_GT(encoded.quantisers[key], encoded.quantisers[key + 1]) << "second " << second;
        EXPECT_LT(encoded.bits[key], 4 * budget) << "second " << second;
        EXPECT_NEAR(encoded.rate(int(key), int(key) + framesPerSecond) / double(rate), 1.0, 0.1);
    }
}

namespace {

// The share of a large change's overspending still owed `seconds` after it, at a frame rate:
// calm pictures, then from the third second on pictures so much harder (by whole quantiser
// steps, so that rounding treats every rate alike) that the first of them overspends about a
// fifteenth of a second's bits.
double owedAfterALargeChange(int framesPerSecond, double seconds)
{
    constexpr std::int64_t rate = 6'000'000;
    const double budget = double(rate) / framesPerSecond;
    const double calm = hardnessFor(budget, 18);
    const double harder = std::exp2(std::round(6 * std::log2(1 + framesPerSecond / 15.0)) / 6);
    const int change = 2 * framesPerSecond;
    const ModelCodec codec{.hardness = [=](int i) { return i < change ? calm : harder * calm; },
                           .keyFrameInterval = 1 << 30};
    QuantiserRateControl control(rate, framesPerSecond);
    const RateControlRun encoded = run(control, codec, 4 * framesPerSecond);
    const int frames = 1 + int(std::lround(seconds * framesPerSecond));
    double spent = 0;
    for (int i = change; i < change + frames; ++i)
        spent += encoded.bits[std::size_t(i)];
    return (spent - frames * budget) / (encoded.bits[std::size_t(change)] - budget);
}

} // namespace

// The debt is paid back over the same time at every frame rate, so a policy of another rate
// keeps the picture coarse for no longer, and pays it back no more abruptly, than 30 a second.
TEST(QuantiserRateControl, PaysBackOverTheSameTimeAtEveryFrameRate)
{
    for (const double seconds : {0.2, 1.0 / 3}) {
        const double standard = owedAfterALargeChange(30, seconds);
        EXPECT_LT(standard, 0.6) << seconds << " s on, at 30 a second";
        for (const int fps : {15, 60}) {
            EXPECT_NEAR(owedAfterALargeChange(fps, seconds), standard, 0.05)
                << seconds << " s on, at " << fps << " a second";
        }
    }
}
