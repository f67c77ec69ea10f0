#pragma once

#include <chrono>
#include <cstdint>

namespace quorvel::platform {

// How a display's encoder rate follows the link (see desktop/bit_rate_controller.h). Every
// capture opens its encoder at the ceiling and the rate starts there: an encoder never rises
// above the rate it opened with.
struct BitRateSteps {
    std::int64_t ceiling = 14'000'000; // bits a second
    std::int64_t floor = 500'000;
    // The link holds the display back when its sender was busy for at least this share of a
    // sample and delivered less than the current rate...
    double busyShare = 0.5;
    // ...and the rate is cut at once to this share of what it delivered.
    double headroom = 0.7;
    // After this long without being held back, the rate rises by raiseStep at most every
    // raiseInterval, up to the ceiling.
    std::chrono::nanoseconds holdAfterCut = std::chrono::seconds(5);
    double raiseStep = 1.25;
    std::chrono::nanoseconds raiseInterval = std::chrono::seconds(1);
};

// What every display's stream is made at: its frame rate, how often it carries a key frame, and
// its bit rate. The capture service owns one and hands it to the capture streams, the encoders
// and the bit-rate controllers, so each of these values is set here and nowhere else.
struct StreamPolicy {
    int framesPerSecond = 30; // at most; positive
    // A key frame at least every this many frames, or as long as they would take at the frame
    // rate: a still screen hands out few frames. Positive.
    int keyFrameIntervalFrames = 30;
    BitRateSteps bitRate;

    constexpr std::chrono::nanoseconds frameInterval() const
    {
        return std::chrono::nanoseconds(1'000'000'000 / framesPerSecond);
    }
    constexpr std::chrono::nanoseconds keyFrameInterval() const
    {
        return std::chrono::nanoseconds(std::int64_t(keyFrameIntervalFrames) * 1'000'000'000 / framesPerSecond);
    }
};

} // namespace quorvel::platform
