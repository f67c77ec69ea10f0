// What every ScreenCaptureStream does alike: run against X11's on an Xorg-dummy server and
// against mutter's in a headless GNOME session.
#include "capture_contract.h"

#include "desktop/display_title.h"

#include "runtime/monotonic_clock.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorvel::platform;
using namespace std::chrono_literals;
using quorvel::testing::runUntil;

constexpr std::uint32_t firstColour = 0xc02040;

// What a stream handed out, across its thread and the test's.
struct Handed {
    std::mutex mutex;
    int frames = 0;
    int framesAfterStop = 0;
    int width = 0, height = 0;
    std::uint32_t colour = 0;                                      // of the last frame, at (40, 40)
    std::vector<std::pair<CaptureError::Kind, std::string>> stops; // each stop's kind and display

    ScreenCaptureStream::FrameHandler frameHandler()
    {
        return [this](const CapturedFrame &frame) {
            std::lock_guard lock(mutex);
            ++frames;
            framesAfterStop += !stops.empty();
            width = frame.width;
            height = frame.height;
            const std::uint8_t *p = frame.pixels + std::size_t(40) * frame.stride + 40 * 4;
            colour = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        };
    }
    ScreenCaptureStream::StopHandler stopHandler()
    {
        return [this](const CaptureError &error) {
            std::lock_guard lock(mutex);
            stops.emplace_back(error.kind(), quorvel::desktop::displayTitle(error.detail().display));
        };
    }
    int frameCount()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::uint32_t lastColour()
    {
        std::lock_guard lock(mutex);
        return colour;
    }
    std::vector<std::pair<CaptureError::Kind, std::string>> stopsSeen()
    {
        std::lock_guard lock(mutex);
        return stops;
    }
};

// The error of a start or stop, "" when it succeeded; none when it did not end.
std::optional<std::string> outcomeOf(QCoro::Task<> task)
{
    return quorvel::testing::runTask([](QCoro::Task<> task) -> QCoro::Task<std::string> {
        try {
            co_await std::move(task);
        } catch (const CaptureError &error) {
            co_return std::string(error.what());
        }
        co_return std::string();
    }(std::move(task)));
}

class ScreenCaptureContract : public ::testing::Test {
protected:
    std::unique_ptr<ScreenCaptureStream> stream(std::uint32_t display, std::chrono::nanoseconds interval = 33'333'333ns)
    {
        return subject->system().makeStream({.displayId = display, .frameInterval = interval, .showsCursor = false},
                                            handed.frameHandler(), handed.stopHandler());
    }

    // Starts the stream and waits for its first frame.
    void startAndTakeTheFirstFrame(ScreenCaptureStream &s)
    {
        ASSERT_EQ(outcomeOf(s.startCapture()), "");
        ASSERT_TRUE(runUntil([&] { return handed.frameCount() >= 1; })) << "no first frame";
    }

    // How many frames come over many frame intervals of 33 ms.
    int framesWhileStill()
    {
        const int seen = handed.frameCount();
        runUntil([] { return false; }, 500ms);
        return handed.frameCount() - seen;
    }

    std::unique_ptr<quorvel::testing::CaptureSubject> subject = quorvel::testing::makeCaptureSubject();
    Handed handed; // after the subject, so that a stream made in a test goes before its handlers
};

// Each binary names the suite after its backend, so that the test names differ.
using CAPTURE_CONTRACT = ScreenCaptureContract;

TEST_F(CAPTURE_CONTRACT, TheFirstFrameComesAtOnceWithTheWholeDisplay)
{
    subject->paintMain(firstColour);
    auto capture = stream(subject->mainDisplay());
    ASSERT_NO_FATAL_FAILURE(startAndTakeTheFirstFrame(*capture));
    EXPECT_EQ(handed.width, 1920);
    EXPECT_EQ(handed.height, 1080);
    EXPECT_EQ(handed.lastColour(), firstColour);
    EXPECT_EQ(outcomeOf(capture->stopCapture()), "");
    EXPECT_TRUE(handed.stopsSeen().empty()) << "a requested stop is no stop of the stream's own";
}

// A still screen costs nothing: after the first frame, a frame comes for a change and only for
// one, however long the screen stays still.
TEST_F(CAPTURE_CONTRACT, FramesComeOnChangesOnly)
{
    subject->paintMain(firstColour);
    auto capture = stream(subject->mainDisplay());
    ASSERT_NO_FATAL_FAILURE(startAndTakeTheFirstFrame(*capture));
    EXPECT_EQ(framesWhileStill(), 0) << "the screen did not change";

    for (const std::uint32_t colour : {0x10a0e0u, 0x30e050u}) {
        subject->paintMain(colour);
        EXPECT_TRUE(runUntil([&] { return handed.lastColour() == colour; })) << std::hex << colour;
        EXPECT_EQ(framesWhileStill(), 0) << "nothing changed after " << std::hex << colour;
    }
    EXPECT_EQ(outcomeOf(capture->stopCapture()), "");
}

// However fast the picture changes, a stream hands out at most one frame per frame interval, and
// the last frame shows the newest picture. Counted against the intervals that passed, so a slow
// machine only makes fewer frames.
TEST_F(CAPTURE_CONTRACT, HandsOutAtMostOneFramePerIntervalAndTheNewestLast)
{
    constexpr auto interval = 100ms;
    subject->paintMain(firstColour);
    auto capture = stream(subject->mainDisplay(), interval);
    ASSERT_NO_FATAL_FAILURE(startAndTakeTheFirstFrame(*capture));
    ASSERT_EQ(framesWhileStill(), 0);

    const int before = handed.frameCount();
    const auto started = std::chrono::steady_clock::now();
    std::uint32_t colour = 0x000100;
    int changes = 0;
    while (std::chrono::steady_clock::now() - started < 1500ms || handed.frameCount() - before < 5) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, quorvel::testing::generousWait)
            << "changes stopped making frames";
        subject->paintMain(colour += 0x000101);
        ++changes;
        runUntil([] { return false; }, 3ms); // lets the stream's thread run between changes
    }
    const int frames = handed.frameCount() - before;
    const auto intervals = (std::chrono::steady_clock::now() - started) / interval + 1;
    EXPECT_LE(frames, intervals + 1) << changes << " changes";
    EXPECT_LT(frames, changes) << "changes faster than the interval share frames";
    EXPECT_TRUE(runUntil([&] { return handed.lastColour() == colour; })) << "the newest picture came last";
    EXPECT_EQ(outcomeOf(capture->stopCapture()), "");
}

// A key frame needs a frame, even of a still screen; a held stream hands out nothing, and let go
// it hands out the newest picture once.
TEST_F(CAPTURE_CONTRACT, AFrameAskedForComesOnAStillScreenAndNoneWhileHeld)
{
    subject->paintMain(firstColour);
    auto capture = stream(subject->mainDisplay());
    ASSERT_NO_FATAL_FAILURE(startAndTakeTheFirstFrame(*capture));
    ASSERT_EQ(framesWhileStill(), 0);
    capture->requestFrame();
    ASSERT_TRUE(runUntil([&] { return handed.frameCount() == 2; }));
    EXPECT_EQ(framesWhileStill(), 0) << "one frame for one request";

    capture->setHeld(true);
    subject->paintMain(0x2040f0);
    capture->requestFrame();
    subject->paintMain(0x40f020);
    EXPECT_EQ(framesWhileStill(), 0) << "held";
    capture->setHeld(false);
    ASSERT_TRUE(runUntil([&] { return handed.lastColour() == 0x40f020; }));
    EXPECT_EQ(framesWhileStill(), 0);
    EXPECT_EQ(handed.frameCount(), 3) << "one frame for everything that came while held";
    EXPECT_EQ(outcomeOf(capture->stopCapture()), "");
}

TEST_F(CAPTURE_CONTRACT, NoHandlerRunsAfterTheStop)
{
    subject->paintMain(firstColour);
    auto capture = stream(subject->mainDisplay());
    ASSERT_NO_FATAL_FAILURE(startAndTakeTheFirstFrame(*capture));
    subject->paintMain(0x2060a0);
    ASSERT_EQ(outcomeOf(capture->stopCapture()), "");
    const int atStop = handed.frameCount();
    for (const std::uint32_t colour : {0x102030u, 0x405060u, 0x708090u})
        subject->paintMain(colour);
    capture->requestFrame();
    EXPECT_EQ(framesWhileStill(), 0);
    EXPECT_EQ(handed.frameCount(), atStop);
    EXPECT_TRUE(handed.stopsSeen().empty());
}

// The helper's left display coming and going moves the main display right and back: its stream
// follows it, showing what the main display shows, and does not stop.
TEST_F(CAPTURE_CONTRACT, AStreamFollowsItsDisplayWhenTheLayoutMovesIt)
{
    subject->paintMain(firstColour);
    auto capture = stream(subject->mainDisplay());
    ASSERT_NO_FATAL_FAILURE(startAndTakeTheFirstFrame(*capture));
    subject->addExtensionDisplay("left");
    subject->paintMain(0x3080c0);
    EXPECT_TRUE(runUntil([&] { return handed.lastColour() == 0x3080c0; })) << "after the display came";
    subject->removeExtensionDisplay("left");
    subject->paintMain(0xc08030);
    EXPECT_TRUE(runUntil([&] { return handed.lastColour() == 0xc08030; })) << "after the display went";
    EXPECT_EQ(handed.width, 1920);
    EXPECT_TRUE(handed.stopsSeen().empty());
    EXPECT_EQ(outcomeOf(capture->stopCapture()), "");
}

TEST_F(CAPTURE_CONTRACT, RefusesToStartOnADisplayThatIsNotThere)
{
    const std::uint32_t main = subject->mainDisplay();
    for (const std::uint32_t id : {main ^ 0x5a5au, 0x7fffffu}) {
        SCOPED_TRACE(id);
        auto capture = stream(id);
        const auto refusal = quorvel::testing::runTask([](ScreenCaptureStream &s) -> QCoro::Task<int> {
            try {
                co_await s.startCapture();
            } catch (const CaptureError &error) {
                co_return int(error.kind());
            }
            co_return -1;
        }(*capture));
        EXPECT_EQ(refusal, int(CaptureError::Kind::displayNotFound));
        outcomeOf(capture->stopCapture());
    }
    EXPECT_EQ(handed.frameCount(), 0);
    EXPECT_TRUE(handed.stopsSeen().empty());
}

// The helper takes the display away under the stream: the stream ends on its own, tells its owner
// once, naming the display as the user knows it, and hands out nothing after.
TEST_F(CAPTURE_CONTRACT, ADisplayThatGoesStopsItsStreamOnce)
{
    const std::uint32_t extension = subject->addExtensionDisplay("right");
    auto capture = stream(extension);
    ASSERT_NO_FATAL_FAILURE(startAndTakeTheFirstFrame(*capture));
    subject->removeExtensionDisplay("right");
    ASSERT_TRUE(runUntil([&] { return !handed.stopsSeen().empty(); })) << "the stream did not stop";
    // Long enough for a second stop to show, had the stream one to give.
    runUntil([] { return false; }, 1s);
    const auto stops = handed.stopsSeen();
    ASSERT_EQ(stops.size(), 1u);
    EXPECT_EQ(stops[0].first, CaptureError::Kind::displayGone);
    EXPECT_EQ(stops[0].second, "右扩展屏") << "named as the user knows it";
    EXPECT_EQ(handed.framesAfterStop, 0);
    const auto stopped = outcomeOf(capture->stopCapture());
    EXPECT_TRUE(stopped.has_value()) << "the owner's stop of a stream that stopped on its own ended";
    EXPECT_EQ(handed.stopsSeen().size(), 1u);
}

} // namespace
