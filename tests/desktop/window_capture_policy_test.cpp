#include "desktop/window_capture_service.h"
#include "support/capture_doubles.h"
#include "support/event_loop.h"
#include "support/settable_permission_probe.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace quorvel::desktop;
using namespace quorvel::testing;
using namespace std::chrono_literals;
using quorvel::platform::StreamPolicy;
using quorvel::runtime::VirtualClock;
using quorvel::transport::ExtensionDisplaySlot;
using quorvel::transport::MediaDeliverySample;
using quorvel::transport::RemoteVideoSource;

namespace {

// A service built with one policy, capturing a main display and a display for the left slot.
struct PolicyHarness {
    ListedDisplays displays;
    ScriptedCaptureSystem capture;
    ScriptedEncoderFactory encoders;
    SettablePermissionProbe permissions;
    VirtualClock clock;
    WindowCaptureService service;

    explicit PolicyHarness(const StreamPolicy &policy)
        : service({displays, capture, encoders, permissions, clock}, policy)
    {
        displays.displays = {{41, {0, 0, 2560, 1440}, 0, 0, true, "DUMMY"},
                             {7, {0, 0, 1280, 720}, 0, 0, false, "DUMMY"}};
    }
    bool start(RemoteVideoSource source)
    {
        if (source == RemoteVideoSource::mainDisplay)
            return runTask(service.startPrimaryDisplayCapture()).value_or(false);
        return runTask(service.startExtensionDisplayCapture(ExtensionDisplaySlot::left, 7)).value_or(false);
    }
};

StreamPolicy slowPolicy()
{
    StreamPolicy policy;
    policy.framesPerSecond = 15;
    policy.keyFrameIntervalFrames = 45; // every 3 s
    policy.bitRate.ceiling = 6'000'000;
    policy.bitRate.busyShare = 0.8;
    policy.bitRate.headroom = 0.5;
    return policy;
}

StreamPolicy fastPolicy()
{
    StreamPolicy policy;
    policy.framesPerSecond = 60;
    policy.keyFrameIntervalFrames = 30; // every half second
    return policy;
}

} // namespace

// The service's policy reaches every consumer of each display's stream: the capture's frame
// interval, the codec's frame rate, key-frame interval and opening rate, the key frames that the
// encoder asks for by time, and the cut of the rate when the link holds the display back.
TEST(WindowCaptureServicePolicy, HandsItsPolicyToEachDisplaysCaptureEncoderAndRate)
{
    struct Case {
        const char *name;
        StreamPolicy policy;
        std::chrono::nanoseconds frameInterval;
        std::int64_t openingRate;
        // For frames grabbed 0, 0.5, 1, 2, 2.9 and 3 s after the first.
        std::vector<bool> keyFramesAsked;
        std::int64_t rateOnANarrowLink;
    };
    const Case cases[] = {
        {"the standard policy",
         StreamPolicy{},
         33'333'333ns,
         14'000'000,
         {true, false, true, true, false, true},
         2'100'000},
        {"15 a second, a key frame every 45, cut to half of 3 Mbit/s",
         slowPolicy(),
         66'666'666ns,
         6'000'000,
         {true, false, false, false, false, true},
         1'500'000},
        {"60 a second, a key frame every 30",
         fastPolicy(),
         16'666'666ns,
         14'000'000,
         {true, true, true, true, true, false},
         2'100'000},
    };
    const double grabSeconds[] = {0, 0.5, 1, 2, 2.9, 3};
    // 3 Mbit/s delivered with the sender busy 90% of the time.
    const MediaDeliverySample narrow{337'500, 900ms, 1s};
    for (const Case &c : cases) {
        for (const RemoteVideoSource source : {RemoteVideoSource::mainDisplay, RemoteVideoSource::leftExtension}) {
            SCOPED_TRACE(std::string(c.name) + (source == RemoteVideoSource::mainDisplay ? ", main" : ", left"));
            PolicyHarness harness(c.policy);
            ASSERT_TRUE(harness.start(source));
            ScriptedStream &stream = *harness.capture.streams.back();
            ScriptedEncoder &encoder = *harness.encoders.encoders.back();
            EXPECT_EQ(stream.configuration.frameInterval, c.frameInterval);
            EXPECT_EQ(encoder.settings.framesPerSecond, c.policy.framesPerSecond);
            EXPECT_EQ(encoder.settings.keyFrameIntervalFrames, c.policy.keyFrameIntervalFrames);
            EXPECT_EQ(encoder.settings.averageBitRate, c.openingRate);

            // A codec that makes a key frame whenever one is asked for.
            encoder.pictures.clear();
            for (const bool key : c.keyFramesAsked)
                encoder.pictures.push_back(key ? keyPicture() : deltaPicture());
            for (const double seconds : grabSeconds) {
                quorvel::platform::CapturedFrame frame;
                frame.grabTimeNanoseconds = std::int64_t((10 + seconds) * 1e9);
                stream.deliver(frame);
            }
            EXPECT_EQ(encoder.keyFramesAsked, c.keyFramesAsked);

            harness.service.reportDelivery(source, narrow);
            stream.deliver({});
            EXPECT_EQ(encoder.bitRates, std::vector<std::int64_t>{c.rateOnANarrowLink});
            drainEvents();
        }
    }
}
