#include "desktop/capture_failure_text.h"
#include "platform/linux/x11/x11_screen_capture.h"
#include "platform/randr_test_layout.h"
#include "platform/virtual_display_tag.h"
#include "platform/x_test_client.h"
#include "runtime/monotonic_clock.h"
#include "support/event_loop.h"
#include "support/thread_census.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>

using namespace quorvel::platform;
using namespace std::chrono_literals;
using quorvel::testing::PixelRect;
using quorvel::testing::runTask;
using quorvel::testing::runUntil;
using quorvel::testing::XorgDummyServer;
using quorvel::testing::XTestClient;

namespace {

constexpr std::uint32_t red = 0xff0000, blue = 0x0000ff, green = 0x00ff00, grey = 0x808080;

std::uint32_t pixelAt(const std::vector<std::uint8_t> &bgrx, int width, int x, int y)
{
    const std::uint8_t *p = &bgrx[(std::size_t(y) * width + x) * 4];
    return std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
}

// Collects what a stream hands out, across threads.
struct Recorder {
    std::mutex mutex;
    int frames = 0;
    int blackFrames = 0; // wholly black, padding aside
    int width = 0, height = 0, stride = 0;
    std::int64_t lastGrabTime = 0;
    std::vector<std::uint8_t> lastPixels;
    std::vector<std::string> stops;
    std::atomic<bool> framesAfterStop = false;

    ScreenCaptureStream::FrameHandler frameHandler()
    {
        return [this](const CapturedFrame &frame) {
            std::lock_guard lock(mutex);
            if (!stops.empty())
                framesAfterStop = true;
            ++frames;
            lastGrabTime = frame.grabTimeNanoseconds;
            width = frame.width;
            height = frame.height;
            stride = frame.stride;
            lastPixels.assign(frame.pixels, frame.pixels + std::size_t(frame.stride) * frame.height);
            blackFrames +=
                std::all_of(lastPixels.begin(), lastPixels.end(),
                            [&, i = std::size_t(0)](std::uint8_t byte) mutable { return i++ % 4 == 3 || byte == 0; });
        };
    }
    ScreenCaptureStream::StopHandler stopHandler()
    {
        return [this](const CaptureError &error) {
            std::lock_guard lock(mutex);
            stops.push_back(quorvel::desktop::captureFailureText(error));
        };
    }
    int blackFrameCount()
    {
        std::lock_guard lock(mutex);
        return blackFrames;
    }
    int frameCount()
    {
        std::lock_guard lock(mutex);
        return frames;
    }
    std::vector<std::string> stopTexts()
    {
        std::lock_guard lock(mutex);
        return stops;
    }
    // Waits for a frame grabbed after `since` (a monotonicNanoseconds() reading).
    bool waitForFrameSince(std::int64_t since)
    {
        return runUntil([&] {
            std::lock_guard lock(mutex);
            return lastGrabTime > since;
        });
    }
    // Waits for a frame of that width: the display's new rectangle after a layout change.
    bool waitForWidth(int wanted)
    {
        return runUntil([&] {
            std::lock_guard lock(mutex);
            return width == wanted;
        });
    }
    // Whether no frame comes for a while: long enough for several frame intervals.
    bool staysStill()
    {
        const int seen = frameCount();
        runUntil([] { return false; }, 400ms);
        return frameCount() == seen;
    }
    std::uint32_t pixel(int x, int y)
    {
        std::lock_guard lock(mutex);
        return pixelAt(lastPixels, width, x, y);
    }
};

struct CaptureFixture : ::testing::Test {
    XorgDummyServer server;
    XTestClient client{server.display()};
    X11ScreenCaptureSystem system{server.display()};
    Recorder recorder;

    std::unique_ptr<ScreenCaptureStream> stream(std::uint32_t displayId, bool showsCursor = true)
    {
        ScreenCaptureConfiguration configuration;
        configuration.displayId = displayId;
        configuration.showsCursor = showsCursor;
        return system.makeStream(configuration, recorder.frameHandler(), recorder.stopHandler());
    }

    bool start(ScreenCaptureStream &s) { return runTask(s.startCapture()); }
    void stop(ScreenCaptureStream &s) { ASSERT_TRUE(runTask(s.stopCapture())); }
};

std::string startError(ScreenCaptureStream &stream)
{
    auto outcome = runTask([](ScreenCaptureStream &s) -> QCoro::Task<std::string> {
        try {
            co_await s.startCapture();
        } catch (const CaptureError &error) {
            co_return quorvel::desktop::captureFailureText(error);
        }
        co_return std::string();
    }(stream));
    return outcome.value_or("did not finish");
}

} // namespace

TEST_F(CaptureFixture, GrabsTheWholeDisplayWithItsPaintedColours)
{
    client.paint({0, 0, 960, 1080}, red);
    client.paint({960, 0, 960, 1080}, blue);
    client.warpPointer(1900, 1070); // out of the way of the sampled pixels
    auto capture = stream(client.output("DUMMY0"));
    const std::int64_t before = std::int64_t(quorvel::runtime::monotonicNanoseconds());
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(recorder.waitForFrameSince(before));
    EXPECT_EQ(recorder.width, 1920);
    EXPECT_EQ(recorder.height, 1080);
    EXPECT_EQ(recorder.stride, 1920 * 4);
    EXPECT_EQ(recorder.pixel(100, 100), red);
    EXPECT_EQ(recorder.pixel(959, 1079), red);
    EXPECT_EQ(recorder.pixel(960, 0), blue);
    EXPECT_EQ(recorder.pixel(1800, 500), blue);
    stop(*capture);
    EXPECT_TRUE(recorder.stopTexts().empty()) << "a requested stop is no system stop";
}

// A still screen costs nothing: after the first frame, frames come only when the display's
// picture changes, and no faster than 30 a second however fast it changes.
TEST_F(CaptureFixture, GrabsOnlyWhenTheDisplaysPictureChanges)
{
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    client.warpPointer(3500, 1000);
    const std::uint32_t tile = client.paint({100, 100, 200, 200}, red);
    const std::uint32_t elsewhere = client.paint({2500, 100, 200, 200}, red);
    auto capture = stream(client.output("DUMMY0"));
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(runUntil([&] { return recorder.frameCount() == 1; }));
    EXPECT_TRUE(recorder.staysStill()) << "nothing changed";

    client.recolour(elsewhere, blue);
    client.sync();
    EXPECT_TRUE(recorder.staysStill()) << "a change on another display";

    const std::int64_t changed = std::int64_t(quorvel::runtime::monotonicNanoseconds());
    client.recolour(tile, green);
    client.sync();
    ASSERT_TRUE(recorder.waitForFrameSince(changed));
    EXPECT_EQ(recorder.pixel(200, 200), green);

    // Changes about 500 times a second, for a second and until five frames have come; a loaded
    // machine only makes that take longer, and the cap holds over whatever time it took.
    const int before = recorder.frameCount();
    const auto started = std::chrono::steady_clock::now();
    std::uint32_t colour = 0;
    while (std::chrono::steady_clock::now() - started < 1s || recorder.frameCount() - before < 5) {
        ASSERT_LT(std::chrono::steady_clock::now() - started, quorvel::testing::generousWait)
            << "changes stopped making frames";
        client.recolour(tile, ++colour);
        client.sync();
        runUntil([] { return false; }, 2ms);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LE(recorder.frameCount() - before, 30 * seconds + 2);
    stop(*capture);
    const int afterStop = recorder.frameCount();
    client.recolour(tile, red);
    client.sync();
    runUntil([] { return false; }, 200ms);
    EXPECT_EQ(recorder.frameCount(), afterStop) << "no frame after stopCapture() returned";
}

// The cursor is drawn into the frames, so its moves over the display are changes too; moves
// far from it are not.
TEST_F(CaptureFixture, GrabsWhenThePointerMovesOverTheDisplay)
{
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    client.paint({0, 0, 1920, 1080}, grey);
    client.warpPointer(3500, 1000);
    auto capture = stream(client.output("DUMMY0"));
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(runUntil([&] { return recorder.frameCount() == 1; }));

    client.movePointer(3000, 200);
    EXPECT_TRUE(recorder.staysStill()) << "the pointer moved on another display";

    const std::int64_t moved = std::int64_t(quorvel::runtime::monotonicNanoseconds());
    client.movePointer(500, 500);
    ASSERT_TRUE(recorder.waitForFrameSince(moved));
    int changed = 0;
    for (int y = 490; y < 530; ++y)
        for (int x = 490; x < 530; ++x)
            changed += recorder.pixel(x, y) != grey;
    EXPECT_GT(changed, 20) << "the cursor at its new place";
    stop(*capture);
}

// A key frame needs a frame to encode, even when the screen is still.
TEST_F(CaptureFixture, HandsOutAFrameWhenAskedOnAStillScreen)
{
    auto capture = stream(client.output("DUMMY0"));
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(runUntil([&] { return recorder.frameCount() == 1; }));
    ASSERT_TRUE(recorder.staysStill());
    const std::int64_t asked = std::int64_t(quorvel::runtime::monotonicNanoseconds());
    capture->requestFrame();
    ASSERT_TRUE(recorder.waitForFrameSince(asked));
    EXPECT_EQ(recorder.frameCount(), 2);
    stop(*capture);
}

// A held stream hands out nothing, whatever changes or is asked for; let go, it grabs the
// newest picture at once.
TEST_F(CaptureFixture, HandsOutNothingWhileHeldAndTheNewestPictureOnRelease)
{
    const std::uint32_t tile = client.paint({100, 100, 200, 200}, red);
    auto capture = stream(client.output("DUMMY0"));
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(runUntil([&] { return recorder.frameCount() == 1; }));

    capture->setHeld(true);
    client.recolour(tile, blue);
    client.sync();
    capture->requestFrame();
    client.recolour(tile, green);
    client.sync();
    EXPECT_TRUE(recorder.staysStill());

    const std::int64_t released = std::int64_t(quorvel::runtime::monotonicNanoseconds());
    capture->setHeld(false);
    ASSERT_TRUE(recorder.waitForFrameSince(released));
    EXPECT_EQ(recorder.pixel(200, 200), green);
    EXPECT_EQ(recorder.frameCount(), 2) << "one frame for everything that changed while held";
    stop(*capture);
}

TEST_F(CaptureFixture, DrawsTheCursorIntoTheFrameWhenAsked)
{
    client.paint({0, 0, 1920, 1080}, grey);
    client.warpPointer(500, 500);
    for (const bool showsCursor : {true, false}) {
        SCOPED_TRACE(showsCursor ? "with cursor" : "without cursor");
        Recorder local;
        ScreenCaptureConfiguration configuration{client.output("DUMMY0"), std::chrono::nanoseconds(33'333'333),
                                                 showsCursor};
        auto capture = system.makeStream(configuration, local.frameHandler(), local.stopHandler());
        const std::int64_t before = std::int64_t(quorvel::runtime::monotonicNanoseconds());
        ASSERT_TRUE(start(*capture));
        ASSERT_TRUE(local.waitForFrameSince(before));
        int changed = 0;
        for (int y = 470; y < 530; ++y)
            for (int x = 470; x < 530; ++x)
                changed += local.pixel(x, y) != grey;
        if (showsCursor)
            EXPECT_GT(changed, 20);
        else
            EXPECT_EQ(changed, 0);
        EXPECT_EQ(local.pixel(100, 100), grey);
        stop(*capture);
    }
}

// Bounds follow the layout's change events: a display that moves is followed at once, with a
// frame of its new place even when nothing is drawn.
TEST_F(CaptureFixture, FollowsTheDisplaysCurrentRectangle)
{
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    client.paint({1920, 0, 1920, 1080}, green);
    client.paint({0, 1080, 1920, 1080}, red);
    auto capture = stream(client.output("DUMMY1"));
    const std::int64_t before = std::int64_t(quorvel::runtime::monotonicNanoseconds());
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(recorder.waitForFrameSince(before));
    EXPECT_EQ(recorder.pixel(960, 540), green);
    client.enableOutput("DUMMY1", 1280, 720, 0, 1080);
    // The layout change may damage the screen before its own event comes in; the frame of the
    // new place follows.
    ASSERT_TRUE(recorder.waitForWidth(1280));
    EXPECT_EQ(recorder.width, 1280);
    EXPECT_EQ(recorder.height, 720);
    EXPECT_EQ(recorder.pixel(640, 360), red);
    stop(*capture);
}

// A layout change moves the display first and the windows over it after: the bare screen in
// between is not the display's picture, and no frame of it goes out. A display that really
// shows the bare screen once the layout has settled is captured all the same.
TEST_F(CaptureFixture, HoldsBackTheBareScreenBetweenADisplaysMoveAndItsWindows)
{
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    const std::uint32_t window = client.paint({1920, 0, 1920, 1080}, green);
    auto capture = stream(client.output("DUMMY1"), false);
    const std::int64_t before = std::int64_t(quorvel::runtime::monotonicNanoseconds());
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(recorder.waitForFrameSince(before));

    client.enableOutput("DUMMY1", 1920, 1080, 3840, 0);
    client.sync();
    runUntil([] { return false; }, 200ms); // the window follows a moment later, as the helper moves it
    client.move(window, 3840, 0);
    client.sync();
    ASSERT_TRUE(runUntil([&] { return recorder.pixel(960, 540) == green && recorder.frameCount() > 1; }));
    EXPECT_EQ(recorder.blackFrameCount(), 0);

    // Nothing follows this move: the bare screen is what the display shows, within the limit.
    const int frames = recorder.frameCount();
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 1080);
    client.sync();
    EXPECT_TRUE(runUntil([&] { return recorder.blackFrameCount() > 0; }, 5s));
    EXPECT_GT(recorder.frameCount(), frames);
    stop(*capture);
}

// The helper's display on a server without a spare output: a monitor that no output backs.
TEST_F(CaptureFixture, GrabsAndFollowsAMonitorWithoutAnOutputUntilItGoes)
{
    quorvel::testing::RandrTestLayout layout(server.display());
    layout.addMonitor("QUORVEL-RIGHT", 1920, 0, 1920, 1080);
    client.paint({1920, 0, 1920, 1080}, green);
    client.paint({3840, 0, 1280, 720}, red);
    const std::uint32_t id = quorvel::virtual_display_tag::outputlessMonitorId(layout.atom("QUORVEL-RIGHT"));
    auto capture = stream(id);
    const std::int64_t before = std::int64_t(quorvel::runtime::monotonicNanoseconds());
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(recorder.waitForFrameSince(before));
    EXPECT_EQ(recorder.width, 1920);
    EXPECT_EQ(recorder.pixel(960, 540), green);

    layout.addMonitor("QUORVEL-RIGHT", 3840, 0, 1280, 720);
    ASSERT_TRUE(recorder.waitForWidth(1280));
    EXPECT_EQ(recorder.pixel(640, 360), red);

    // As the helper removes it: the screen shrinks to what is left.
    layout.removeMonitor("QUORVEL-RIGHT");
    layout.setScreenSize(1920, 1080);
    ASSERT_TRUE(runUntil([&] { return !recorder.stopTexts().empty(); }));
    // Named as the user knows it, never by its id.
    EXPECT_EQ(recorder.stopTexts(), std::vector<std::string>{"右扩展屏已断开"});
    stop(*capture);
}

// The segment is ours alone (0600) and already marked for removal while in use, so it cannot
// outlive the process.
TEST_F(CaptureFixture, KeepsItsSharedMemoryPrivateAndRemoved)
{
    auto capture = stream(client.output("DUMMY0"));
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(runUntil([&] { return recorder.frameCount() > 0; }));
    std::ifstream table("/proc/sysvipc/shm");
    std::string line;
    std::getline(table, line);
    int ours = 0;
    while (std::getline(table, line)) {
        std::istringstream row(line);
        long key = 0, id = 0, size = 0, creator = 0;
        std::string perms;
        row >> key >> id >> perms >> size >> creator;
        if (creator != getpid())
            continue;
        ++ours;
        EXPECT_EQ(perms, "1600") << "mode 0600 with the segment marked destroyed";
        EXPECT_GE(size, 1920 * 1080 * 4);
    }
    EXPECT_EQ(ours, 1);
    stop(*capture);
}

TEST_F(CaptureFixture, StopsWithAnErrorWhenTheDisplayGoesAway)
{
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    const std::uint32_t id = client.output("DUMMY1");
    auto capture = stream(id);
    ASSERT_TRUE(start(*capture));
    ASSERT_TRUE(runUntil([&] { return recorder.frameCount() > 0; }));
    client.disableOutput("DUMMY1");
    ASSERT_TRUE(runUntil([&] { return !recorder.stopTexts().empty(); }));
    EXPECT_EQ(recorder.stopTexts(), std::vector<std::string>{"显示器“DUMMY1”已断开"});
    EXPECT_FALSE(recorder.framesAfterStop);
    stop(*capture);
}

// A display whose picture is away as its capture begins (an extension display being placed
// beside it moves it) is waited for, as a captured one that loses its picture is.
TEST_F(CaptureFixture, StartsOnADisplayWhosePictureComesBackWithinTheGrace)
{
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    const std::uint32_t id = client.output("DUMMY1");
    client.disableOutput("DUMMY1");
    auto capture = stream(id);
    std::optional<std::string> failure;
    const auto starting = [](ScreenCaptureStream &s, std::optional<std::string> &failure) -> QCoro::Task<> {
        try {
            co_await s.startCapture();
            failure = "";
        } catch (const CaptureError &error) {
            failure = quorvel::desktop::captureFailureText(error);
        }
    }(*capture, failure);
    // Until well after the start has read the layout (a refusal comes at once), then back.
    runUntil([&] { return failure.has_value(); }, 300ms);
    client.enableOutput("DUMMY1", 1920, 1080, 1920, 0);
    ASSERT_TRUE(runUntil([&] { return failure.has_value(); }));
    EXPECT_EQ(*failure, "");
    EXPECT_TRUE(runUntil([&] { return recorder.frameCount() > 0; }));
    stop(*capture);
}

TEST_F(CaptureFixture, RefusesToStartOnADisplayThatIsNotOnline)
{
    const std::uint32_t offline = client.output("DUMMY5");
    for (const std::uint32_t id : {offline, 0x7fffffu}) {
        auto capture = stream(id);
        EXPECT_EQ(startError(*capture), "找不到要采集的显示器");
        stop(*capture);
    }
    EXPECT_TRUE(recorder.stopTexts().empty());
    EXPECT_EQ(recorder.frameCount(), 0);
}

// An owner that goes while the start is under way closes the stream: its thread ends there and
// then, nothing is handed out afterwards, and the start, resumed later, ends.
TEST_F(CaptureFixture, ClosingAStreamWhoseStartIsUnderWayEndsItsThread)
{
    auto capture = stream(client.output("DUMMY0"));
    bool ended = false;
    const auto starting = [](ScreenCaptureStream &s, bool &ended) -> QCoro::Task<> {
        try {
            co_await s.startCapture();
        } catch (const CaptureError &) {
        }
        ended = true;
    }(*capture, ended);
    ASSERT_FALSE(ended);
    ASSERT_EQ(quorvel::testing::threadsNamed("x11 capture"), 1u);

    capture->close();
    EXPECT_EQ(quorvel::testing::threadsNamed("x11 capture"), 0u);
    const int framesAtClose = recorder.frameCount();
    client.paint({0, 0, 1920, 1080}, green);
    EXPECT_TRUE(runUntil([&] { return ended; }));
    EXPECT_EQ(recorder.frameCount(), framesAtClose);
    EXPECT_NE(startError(*capture), "") << "a closed stream does not start again";
}

TEST(X11ScreenCapture, StopsWithAnErrorWhenTheXConnectionIsLost)
{
    auto server = std::make_unique<XorgDummyServer>();
    std::uint32_t output = 0;
    {
        XTestClient client(server->display());
        output = client.output("DUMMY0");
    }
    X11ScreenCaptureSystem system(server->display());
    Recorder recorder;
    auto capture = system.makeStream({output}, recorder.frameHandler(), recorder.stopHandler());
    ASSERT_TRUE(runTask(capture->startCapture()));
    ASSERT_TRUE(runUntil([&] { return recorder.frameCount() > 0; }));
    server.reset();
    ASSERT_TRUE(runUntil([&] { return !recorder.stopTexts().empty(); }));
    EXPECT_EQ(recorder.stopTexts(), std::vector<std::string>{"与 X 服务器的连接已断开"});
    EXPECT_TRUE(runTask(capture->stopCapture()));
}

TEST(X11ScreenCapture, CannotStartWithoutAServer)
{
    X11ScreenCaptureSystem system(":999");
    Recorder recorder;
    auto capture = system.makeStream({1}, recorder.frameHandler(), recorder.stopHandler());
    EXPECT_EQ(startError(*capture), "无法连接 X 服务器");
}
