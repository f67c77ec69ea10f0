/*
 * Drives one WindowCaptureService against scripted displays, capture, encoders and permissions,
 * with a clock that moves when a test moves it. A start reads the display list, sets up an encoder
 * and then a stream. Frames that a test delivers on a scripted stream pass through the scripted
 * encoder, and the packets reach the harness's list through the service's sink. That last step
 * runs from the event loop, so a test has to drain events before it looks at what arrived. Status
 * texts are compared whole, and several tests read one before draining because later work replaces
 * it.
 */
#include "desktop/window_capture_service.h"
#include "support/capture_doubles.h"
#include "support/event_loop.h"
#include "support/settable_permission_probe.h"
#include "support/virtual_clock.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace quorvel::desktop;
using namespace quorvel::testing;
using namespace std::chrono_literals;
using quorvel::platform::DisplayInfo;
using quorvel::runtime::VirtualClock;
using quorvel::transport::ExtensionDisplaySlot;
using quorvel::transport::RemoteVideoPacket;
using quorvel::transport::RemoteVideoSource;

namespace {

// Status while the main display streams. It is compared whole, so a change of wording in the
// service has to be made here too.
const QString streamingText = QStringLiteral("正在以低延迟 H.264 镜像这台电脑的整个主显示器到 Vision Pro");
// Status of a start refused because an earlier main stream is still held, be it one still starting
// or one the system has stopped.
const QString heldText = QStringLiteral("正在结束上一次屏幕采集，请稍后重新连接");

// Each display made here sits at the origin, so tests tell displays apart by id, size and the main
// flag, not by position.
DisplayInfo display(std::uint32_t id, double width, double height, bool isMain)
{
    return {id, {0, 0, width, height}, 0, 0, isMain, "DUMMY"};
}

// Kept apart from the fixture so that a test can build a fresh one for each case or destroy one
// halfway. The doubles are declared before the service, so they exist when it is constructed and
// are still there while it is destroyed.
struct ServiceHarness {
    ListedDisplays displays;
    ScriptedCaptureSystem capture;
    ScriptedEncoderFactory encoders;
    SettablePermissionProbe permissions;
    VirtualClock clock;
    WindowCaptureService service{{displays, capture, encoders, permissions, clock}};
    std::vector<RemoteVideoPacket> received;

    ServiceHarness()
    {
        // The main display is second on purpose: code that simply took the first entry would pick
        // 7 and its 1512 x 982 instead of 41.
        displays.displays = {display(7, 1512, 982, false), display(41, 2560, 1440, true)};
        // Packets are decoded on arrival so that tests can compare kind, source and sequence
        // instead of bytes. The closure holds this, so a harness must stay where it was built.
        service.setOnFrame([this](const quorvel::transport::Bytes &bytes) {
            received.push_back(*RemoteVideoPacket::fromEncoded(bytes));
        });
    }

    // An empty result from runTask counts as a refusal here, which is why the tests that expect
    // false also check the status.
    bool startMain() { return runTask(service.startPrimaryDisplayCapture()).value_or(false); }
    // A failing ASSERT leaves just this function; the calling test goes on.
    void stopMain() { ASSERT_TRUE(runTask(service.stopCapture())); }
    bool startExtension(ExtensionDisplaySlot slot, std::uint32_t id)
    {
        return runTask(service.startExtensionDisplayCapture(slot, id)).value_or(false);
    }
    // Advances virtual time in small steps, letting the woken tasks run.
    void advance(std::chrono::milliseconds total)
    {
        // A total that is no multiple of 50 ms is rounded up: 120 ms takes three steps and moves
        // the clock by 150 ms. A caller that passes a whole spacing is therefore sure to have
        // covered it.
        for (auto done = 0ms; done < total; done += 50ms) {
            clock.advance(50ms);
            drainEvents();
        }
    }
    // The packets show up in the received list with the drain at the end, not with each deliver
    // call. Tests that need packets still under way call deliver on the stream themselves.
    void deliverFrames(ScriptedStream &stream, int count)
    {
        for (int i = 0; i < count; ++i)
            stream.deliver({});
        drainEvents();
    }
};

// Inheriting the harness lets test bodies name its members directly; GoogleTest builds a new
// fixture for each test, so no state carries over.
struct ServiceFixture : ::testing::Test, ServiceHarness {};

} // namespace

// Constructing the service must neither read the display list nor make a stream. The name
// therefore has no size in it until the first refresh or start.
TEST_F(ServiceFixture, StartsWithItsInitialTexts)
{
    EXPECT_EQ(service.displayName(), QStringLiteral("主显示器"));
    EXPECT_EQ(service.status(), QStringLiteral("准备投送这台电脑的主显示器"));
    EXPECT_TRUE(capture.streams.empty());
    EXPECT_EQ(displays.reads, 0);
}

TEST_F(ServiceFixture, RefreshNamesTheMainDisplayOrSaysWhyNot)
{
    struct Case {
        const char *name;
        std::vector<DisplayInfo> listed;
        std::optional<std::string> failure;
        QString displayName, status;
    };
    // The cases share one service, and their order matters: the last two expect the 1512 x 982
    // name that the second case left behind.
    const Case cases[] = {
        {"main display listed",
         {display(7, 1512, 982, false), display(41, 2560, 1440, true)},
         {},
         QStringLiteral("主显示器（2560 × 1440）"),
         QStringLiteral("将镜像这台电脑的整个主屏幕，等待 Vision Pro 发起投屏")},
        {"no main display: the first listed",
         {display(7, 1512, 982, false), display(8, 800, 600, false)},
         {},
         QStringLiteral("主显示器（1512 × 982）"),
         QStringLiteral("将镜像这台电脑的整个主屏幕，等待 Vision Pro 发起投屏")},
        {"nothing listed",
         {},
         {},
         QStringLiteral("主显示器（1512 × 982）"),
         QStringLiteral("未找到可共享显示器。请确认“屏幕录制”权限已允许。")},
        {"the list cannot be read",
         {},
         std::string("X 服务器无响应"),
         QStringLiteral("主显示器（1512 × 982）"),
         QStringLiteral("无法读取主显示器：X 服务器无响应")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        displays.displays = c.listed;
        displays.failure = c.failure;
        service.refreshDisplay();
        // Checked before the drain: the refresh sets this text at once, and the outcome replaces
        // it from the event loop.
        EXPECT_EQ(service.status(), QStringLiteral("正在读取这台电脑的主显示器…"));
        drainEvents();
        EXPECT_EQ(service.displayName(), c.displayName) << "a failed refresh keeps the last name";
        EXPECT_EQ(service.status(), c.status);
    }
}

TEST_F(ServiceFixture, AsksForScreenRecordingAndReadsTheDisplayASecondLater)
{
    // The permission stays refused through this first half, and the display is read all the same:
    // the read depends on the delay, not on the answer.
    permissions.setScreenRecordingGranted(false);
    service.requestScreenCaptureAccess();
    EXPECT_EQ(service.status(), QStringLiteral("请在Oribel的授权对话框中允许“屏幕录制”权限"));
    EXPECT_EQ(permissions.screenRecordingRequests(), 1);
    // The two advances bracket the one second: no read at 900 ms, done by 1100 ms.
    advance(900ms);
    EXPECT_EQ(displays.reads, 0);
    advance(200ms);
    EXPECT_EQ(service.displayName(), QStringLiteral("主显示器（2560 × 1440）"));

    permissions.setScreenRecordingGranted(true);
    const int reads = displays.reads;
    service.requestScreenCaptureAccess();
    EXPECT_EQ(service.status(), QStringLiteral("正在读取这台电脑的主显示器…"));
    // With access granted there is no delay, so draining is enough and the clock stays put.
    drainEvents();
    EXPECT_EQ(displays.reads, reads + 1);
    EXPECT_EQ(permissions.screenRecordingRequests(), 1) << "no prompt when access is granted";
}

TEST_F(ServiceFixture, StreamsTheMainDisplayInPacketOrder)
{
    QSignalSpy statusChanges(&service, &WindowCaptureService::statusChanged);
    ASSERT_TRUE(startMain());
    EXPECT_EQ(service.status(), streamingText);
    EXPECT_EQ(statusChanges.count(), 2); // starting, then streaming
    EXPECT_EQ(service.displayName(), QStringLiteral("主显示器（2560 × 1440）"));
    ASSERT_EQ(capture.streams.size(), 1u);
    // Display 41 is the one flagged main, though it is listed second.
    EXPECT_EQ(capture.streams[0]->configuration.displayId, 41u);
    // The 2560 x 1440 display is encoded smaller, both sides scaled by 0.75: 2560 becomes 1920 and
    // 1440 becomes 1080.
    EXPECT_EQ(encoders.encoders.back()->settings.width, 1920);
    EXPECT_EQ(encoders.encoders.back()->settings.height, 1080);

    deliverFrames(*capture.streams[0], 3);
    // Three frames make four packets, because the parameter sets go out ahead of the first frame.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[0].kind, RemoteVideoPacket::Kind::h264Configuration);
    EXPECT_EQ(received[0].sequence, 1u);
    // The configuration and the first frame both carry 1, so from index 1 on a packet's index
    // equals its frame number.
    for (std::size_t i = 1; i < received.size(); ++i) {
        EXPECT_EQ(received[i].kind, RemoteVideoPacket::Kind::h264Frame);
        EXPECT_EQ(received[i].sequence, i);
        EXPECT_EQ(received[i].source, RemoteVideoSource::mainDisplay);
    }

    stopMain();
    EXPECT_EQ(service.status(), QStringLiteral("投屏已停止"));
    EXPECT_EQ(capture.streams[0]->stopCalls, 1);
    deliverFrames(*capture.streams[0], 1);
    EXPECT_EQ(received.size(), 4u) << "a stopped capture's relay has no encoder";
}

// Packets still on their way to the main thread when their capture's stop begins are nobody's:
// whoever is served next would get them ahead of its own capture's first packet.
TEST_F(ServiceFixture, PacketsOnTheirWayWhenTheStopBeginsAreDropped)
{
    // A second capture is needed to show that the dropping holds for an extension display as well
    // as for the main one.
    displays.displays.push_back(display(90, 2560, 1600, false));
    ASSERT_TRUE(startMain());
    ASSERT_TRUE(startExtension(ExtensionDisplaySlot::left, 90));
    received.clear();
    // Deliberately without a drain: the packets must still be queued when the stops below begin,
    // otherwise they would arrive as ordinary packets.
    for (const auto &stream : capture.streams) {
        stream->deliver({});
        stream->deliver({});
    }
    capture.streams[0]->holdStop = true; // the main display's stop is still awaited meanwhile
    // Both stops begin before the drain lets the queued packets through. The main one then hangs
    // on its held stream, so the check below covers a stop in progress and not just one that has
    // ended.
    auto stoppingMain = service.stopCapture();
    auto stoppingLeft = service.stopExtensionDisplayCapture(ExtensionDisplaySlot::left);
    drainEvents();
    EXPECT_TRUE(received.empty()) << received.size() << " packets of stopping captures went out";
    // Releasing the hold lets the main stop finish. The list is checked again afterwards, because
    // the packets must be dropped for good and not merely kept back until the stop is over.
    capture.streams[0]->holdStop = false;
    ASSERT_TRUE(runTask(std::move(stoppingMain)));
    ASSERT_TRUE(runTask(std::move(stoppingLeft)));
    EXPECT_TRUE(received.empty());

    // The next capture's packets go out from its parameter sets on.
    ASSERT_TRUE(startMain());
    // The new capture's stream is the last in the list; the two stopped ones stay at indices 0 and
    // 1.
    deliverFrames(*capture.streams.back(), 1);
    // One frame gives two packets, the parameter sets and the frame, both numbered 1: counting
    // starts over with the capture.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].kind, RemoteVideoPacket::Kind::h264Configuration);
    EXPECT_EQ(received[0].sequence, 1u);
    EXPECT_EQ(received[1].sequence, 1u);
}

TEST_F(ServiceFixture, RefusesToStartAndSaysWhy)
{
    struct Case {
        const char *name;
        // Puts the cause of the failure into a harness whose service has not been started yet.
        std::function<void(ServiceHarness &)> arrange;
        QString status;
        // Tells how far the start got: a stream exists when the stream itself failed, and none
        // when an earlier step did.
        bool streamMade;
    };
    using Stage = quorvel::platform::VideoEncoderSetupError::Stage;
    // The cases follow the steps of a start. The encoder is set up before the stream, so an
    // encoder failure leaves no stream behind, while a failing stream start leaves one in the
    // list.
    const Case cases[] = {
        {"no Screen Recording", [](ServiceHarness &f) { f.permissions.setScreenRecordingGranted(false); },
         QStringLiteral("未获得“屏幕录制”权限"), false},
        {"no display", [](ServiceHarness &f) { f.displays.displays.clear(); },
         QStringLiteral("未找到可共享显示器。请确认“屏幕录制”权限已允许。"), false},
        {"displays unreadable", [](ServiceHarness &f) { f.displays.failure = "连接已断开"; },
         QStringLiteral("无法读取主显示器：连接已断开"), false},
        {"encoder fails",
         [](ServiceHarness &f) {
             // The -12 has to turn up in the status text; the "x" does not.
             f.encoders.failure = quorvel::platform::VideoEncoderSetupError(Stage::creation, "x", -12);
         },
         QStringLiteral("无法开始窗口采集：无法创建硬件 H.264 编码器（-12）"), false},
        {"stream fails", [](ServiceHarness &f) { f.capture.nextStartFailure = "找不到要采集的显示器 41"; },
         QStringLiteral("无法开始窗口采集：找不到要采集的显示器 41"), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a harness of its own, so the stream count starts at zero and no earlier
        // failure carries over.
        ServiceHarness f;
        c.arrange(f);
        EXPECT_FALSE(f.startMain());
        EXPECT_EQ(f.service.status(), c.status);
        EXPECT_EQ(f.capture.streams.size(), c.streamMade ? 1u : 0u);
        // Nothing is left held: the next start, with the cause gone, goes ahead.
        f.permissions.setScreenRecordingGranted(true);
        // The failure for the stream start needs no reset here, because it applies to a single
        // start.
        f.displays.displays = {display(41, 1920, 1080, true)};
        f.displays.failure.reset();
        f.encoders.failure.reset();
        EXPECT_TRUE(f.startMain());
    }
}

TEST_F(ServiceFixture, StopWithoutAStreamChangesNothing)
{
    // The spy tells a status that was left alone from one that was set again to the same text.
    QSignalSpy statusChanges(&service, &WindowCaptureService::statusChanged);
    stopMain();
    EXPECT_EQ(statusChanges.count(), 0);
    EXPECT_EQ(service.status(), QStringLiteral("准备投送这台电脑的主显示器"));
}

TEST_F(ServiceFixture, AFailedStopKeepsItsErrorAndForgetsTheStream)
{
    capture.nextStopFailure = "线程未响应";
    ASSERT_TRUE(startMain());
    // The stop task still runs to its end, so the failure shows up in the status and not as a
    // hanging or failed task.
    stopMain();
    EXPECT_EQ(service.status(), QStringLiteral("停止采集时出错：线程未响应"));
    EXPECT_TRUE(startMain()) << "the stream is forgotten all the same";
}

// After the system stops the main stream the dead stream stays held: the next start stops it
// and fails; the one after that starts afresh.
TEST_F(ServiceFixture, RecoversFromASystemStopOfTheMainStream)
{
    ASSERT_TRUE(startMain());
    capture.streams[0]->stopBySystem("显示器 41 已断开");
    drainEvents();
    EXPECT_EQ(service.status(), QStringLiteral("窗口采集已停止：显示器 41 已断开"));

    // This start fails although permission, display and encoder are in order: the dead stream is
    // still held and has to be ended first.
    EXPECT_FALSE(startMain());
    // Read before the drain, since the background stop replaces this text with the stopped one
    // when it ends.
    EXPECT_EQ(service.status(), heldText);
    drainEvents();
    EXPECT_EQ(capture.streams[0]->stopCalls, 1) << "the dead stream is stopped in the background";
    EXPECT_EQ(service.status(), QStringLiteral("投屏已停止"));

    EXPECT_TRUE(startMain());
    EXPECT_EQ(capture.streams.size(), 2u);
}

TEST_F(ServiceFixture, RefusesASecondStartWhileOneIsInFlight)
{
    // The first start makes its stream and then waits there until releaseStart, which leaves time
    // for a second start in between.
    capture.holdNextStart = true;
    bool firstResult = false, firstDone = false;
    // The closure must outlive its coroutine, which reads the captures through it.
    auto firstStart = [&]() -> QCoro::Task<> {
        firstResult = co_await service.startPrimaryDisplayCapture();
        firstDone = true;
    };
    auto first = firstStart();
    drainEvents();
    // One stream shows that the first start got past the display and encoder steps and is now
    // waiting for the stream.
    ASSERT_EQ(capture.streams.size(), 1u);
    EXPECT_FALSE(startMain());
    EXPECT_EQ(service.status(), heldText);
    drainEvents();
    // Unlike a stream the system has stopped, one that is still starting must not be stopped by
    // the refused start.
    EXPECT_EQ(capture.streams[0]->stopCalls, 0) << "the earlier start is left to finish";
    capture.streams[0]->releaseStart();
    ASSERT_TRUE(runUntil([&] { return firstDone; }));
    EXPECT_TRUE(firstResult);
    // The refusal had put its own text in the status; the first start overwrites it when it
    // completes.
    EXPECT_EQ(service.status(), streamingText);
    EXPECT_EQ(capture.streams.size(), 1u);
}

TEST_F(ServiceFixture, CapturesExtensionDisplaysWithTheirOwnSourceAndNumbers)
{
    displays.displays.push_back(display(90, 2560, 1600, false));
    displays.displays.push_back(display(91, 1920, 1080, false));
    ASSERT_TRUE(startMain());
    const QString status = service.status();
    ASSERT_TRUE(startExtension(ExtensionDisplaySlot::left, 90));
    ASSERT_TRUE(startExtension(ExtensionDisplaySlot::right, 91));
    ASSERT_EQ(capture.streams.size(), 3u);
    // Encoders are listed in the order of the starts, so index 1 is the left extension. Its
    // display is 16:10 at 2560 x 1600, yet the encoder gets the same 1920 x 1080 as the 16:9 main
    // display.
    EXPECT_EQ(encoders.encoders[1]->settings.width, 1920);
    EXPECT_EQ(encoders.encoders[1]->settings.height, 1080);
    // A start for the display the slot already captures answers true without doing the work again.
    EXPECT_TRUE(startExtension(ExtensionDisplaySlot::left, 90)) << "already running";
    EXPECT_EQ(capture.streams.size(), 3u) << "and no second stream";

    deliverFrames(*capture.streams[0], 2);
    deliverFrames(*capture.streams[1], 1);
    deliverFrames(*capture.streams[2], 2);
    // Comparing whole tuples checks order and content together. The five frames delivered give
    // eight packets, one configuration more for each of the three sources, and each source counts
    // from 1.
    std::vector<std::tuple<RemoteVideoSource, RemoteVideoPacket::Kind, std::uint64_t>> seen;
    for (const auto &p : received)
        seen.emplace_back(p.source, p.kind, p.sequence);
    using K = RemoteVideoPacket::Kind;
    using S = RemoteVideoSource;
    EXPECT_EQ(seen, (decltype(seen){{S::mainDisplay, K::h264Configuration, 1},
                                    {S::mainDisplay, K::h264Frame, 1},
                                    {S::mainDisplay, K::h264Frame, 2},
                                    {S::leftExtension, K::h264Configuration, 1},
                                    {S::leftExtension, K::h264Frame, 1},
                                    {S::rightExtension, K::h264Configuration, 1},
                                    {S::rightExtension, K::h264Frame, 1},
                                    {S::rightExtension, K::h264Frame, 2}}));
    EXPECT_EQ(service.status(), status) << "extension captures leave the status alone";

    // For the main display this same failure would become the status; for an extension it must
    // leave the status as it was.
    capture.streams[1]->stopFailure = "线程未响应";
    ASSERT_TRUE(runTask(service.stopExtensionDisplayCapture(ExtensionDisplaySlot::left)));
    EXPECT_EQ(capture.streams[1]->stopCalls, 1);
    EXPECT_TRUE(startExtension(ExtensionDisplaySlot::left, 90)) << "a failed stop still forgets the capture";
    EXPECT_EQ(capture.streams.size(), 4u);
    EXPECT_EQ(service.status(), status);
}

// A display the directory never lists: polled about every 200 ms, given up at 5 s.
TEST_F(ServiceFixture, GivesUpOnAnExtensionDisplayThatIsNeverListed)
{
    // The result starts as true so that a false at the end can only have come from the task.
    bool done = false, result = true;
    auto startRight = [&]() -> QCoro::Task<> {
        result = co_await service.startExtensionDisplayCapture(ExtensionDisplaySlot::right, 4242);
        done = true;
    };
    auto start = startRight();
    drainEvents();
    // The two advances bracket the limit: still polling at 4900 ms, given up by 5100 ms.
    advance(4900ms);
    EXPECT_FALSE(done);
    advance(200ms);
    ASSERT_TRUE(done);
    EXPECT_FALSE(result);
    // One read at once and one for each 200 ms of the 5 s make 26; the range allows one either way
    // for where the last poll falls.
    EXPECT_GE(displays.reads, 25);
    EXPECT_LE(displays.reads, 27);
    EXPECT_TRUE(capture.streams.empty());

    // Listed in time: found on a later poll.
    done = false;
    auto late = startRight();
    drainEvents();
    advance(1000ms);
    displays.displays.push_back(display(4242, 1920, 1080, false));
    // 400 ms is two poll intervals, so at least one poll comes after the display was added.
    advance(400ms);
    // Finding the display is not the end: the rest of the start runs from the event loop, not from
    // the clock. The result was false from the first attempt, so true is news from this one.
    ASSERT_TRUE(runUntil([&] { return done; }));
    EXPECT_TRUE(result);
}

// A slot whose stream the system stopped no longer counts as running: its next start makes
// a new stream instead of answering true for the dead one.
TEST_F(ServiceFixture, StartsAnExtensionAfreshAfterItsStreamDied)
{
    displays.displays.push_back(display(90, 1920, 1080, false));
    ASSERT_TRUE(startExtension(ExtensionDisplaySlot::left, 90));
    capture.streams[0]->stopBySystem("显示器 90 已断开");
    drainEvents();
    // An ordinary extension start or stop leaves the status alone, but a stream the system stopped
    // is reported there.
    EXPECT_EQ(service.status(), QStringLiteral("窗口采集已停止：显示器 90 已断开"));
    // The main display's dead stream waits for the next start to end it; an extension's is ended
    // right away, which is why the next start succeeds at the first try.
    EXPECT_EQ(capture.streams[0]->stopCalls, 1) << "the dead stream is ended";
    ASSERT_TRUE(startExtension(ExtensionDisplaySlot::left, 90));
    ASSERT_EQ(capture.streams.size(), 2u);
    deliverFrames(*capture.streams[1], 1);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].sequence, 1u);

    // Extension captures need the same permission as the main one.
    permissions.setScreenRecordingGranted(false);
    EXPECT_FALSE(startExtension(ExtensionDisplaySlot::right, 90));
}

TEST_F(ServiceFixture, DropsPacketsWhileNoSinkIsSet)
{
    service.setOnFrame({});
    ASSERT_TRUE(startMain());
    deliverFrames(*capture.streams[0], 2);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(encoders.encoders.back()->frames, 2) << "the frames were still encoded";
}

// Key frames are large: a display gets at most one per spacing, and a request that comes
// sooner is served once the spacing is up, with a frame even on a still screen.
TEST_F(ServiceFixture, ServesKeyFrameRequestsOfEachDisplaySpacedOut)
{
    ASSERT_TRUE(startMain());
    // The references are to the stream and encoder themselves, not to the list entries, so they
    // stay good when the next start makes the lists grow.
    ScriptedStream &main = *capture.streams.back();
    ScriptedEncoder &mainEncoder = *encoders.encoders.back();
    ASSERT_TRUE(startExtension(ExtensionDisplaySlot::right, 7));
    ScriptedStream &right = *capture.streams.back();
    deliverFrames(main, 1);

    service.requestKeyFrame(RemoteVideoSource::mainDisplay);
    // No request came before this one, so it is passed on at once.
    EXPECT_EQ(main.frameRequests, 1);
    deliverFrames(main, 2);
    // The first frame of a capture is asked for as a key frame anyway, the second because of the
    // request, and the third is an ordinary one: a request counts for a single frame.
    EXPECT_EQ(mainEncoder.keyFramesAsked, (std::vector<bool>{true, true, false}));

    service.requestKeyFrame(RemoteVideoSource::mainDisplay);
    service.requestKeyFrame(RemoteVideoSource::mainDisplay);
    service.requestKeyFrame(RemoteVideoSource::rightExtension);
    EXPECT_EQ(main.frameRequests, 1) << "too soon after the last";
    EXPECT_EQ(right.frameRequests, 1) << "another display has its own spacing";
    advance(WindowCaptureService::keyFrameRequestSpacing);
    EXPECT_EQ(main.frameRequests, 2) << "the waiting requests, served once";
    deliverFrames(main, 1);
    EXPECT_EQ(mainEncoder.keyFramesAsked.back(), true);
    // Two requests were waiting, and the second must not be served a spacing later.
    advance(1s);
    EXPECT_EQ(main.frameRequests, 2);

    service.requestKeyFrame(RemoteVideoSource::leftExtension); // not captured: nothing to ask
    // After the stop neither the passing of time nor a new request may reach the old stream, so
    // its count stays at 2.
    stopMain();
    advance(1s);
    service.requestKeyFrame(RemoteVideoSource::mainDisplay);
    EXPECT_EQ(main.frameRequests, 2);
}

// What the link delivers sets the rate of that display's encoder, from its next frame; each
// new capture of a display starts again at the ceiling.
TEST_F(ServiceFixture, EncodesEachDisplayAtTheRateItsLinkDelivers)
{
    const quorvel::transport::MediaDeliverySample heldBack{375'000, 1s, 1s}; // 3 Mbit/s, never idle
    ASSERT_TRUE(startMain());
    ScriptedEncoder &mainEncoder = *encoders.encoders.back();
    ASSERT_TRUE(startExtension(ExtensionDisplaySlot::right, 7));
    ScriptedEncoder &rightEncoder = *encoders.encoders.back();
    EXPECT_EQ(mainEncoder.settings.averageBitRate, BitRateController::ceiling);

    service.reportDelivery(RemoteVideoSource::mainDisplay, heldBack);
    service.reportDelivery(RemoteVideoSource::leftExtension, heldBack); // not captured: nothing to set
    EXPECT_TRUE(mainEncoder.bitRates.empty()) << "applied with the next frame, on the capture thread";
    // Each display gets a frame, so the right encoder has had its chance to take on a new rate
    // before it is checked for none.
    deliverFrames(*capture.streams[0], 1);
    deliverFrames(*capture.streams[1], 1);
    // 375,000 bytes in one second are 3,000,000 bits, and the new rate is 70 % of that.
    EXPECT_EQ(mainEncoder.bitRates, std::vector<std::int64_t>{2'100'000});
    EXPECT_TRUE(rightEncoder.bitRates.empty()) << "another display keeps its own rate";

    stopMain();
    ASSERT_TRUE(startMain());
    ScriptedEncoder &restarted = *encoders.encoders.back();
    // The 2.1 Mbit/s learned before the stop must not carry over into the new capture.
    EXPECT_EQ(restarted.settings.averageBitRate, BitRateController::ceiling);
    service.reportDelivery(RemoteVideoSource::mainDisplay, heldBack);
    deliverFrames(*capture.streams.back(), 1);
    EXPECT_EQ(restarted.bitRates, std::vector<std::int64_t>{2'100'000}) << "the new capture learns the link afresh";
}

TEST_F(ServiceFixture, HoldsTheFramesOfTheDisplayWhosePacketsAreLeaving)
{
    ASSERT_TRUE(startMain());
    ASSERT_TRUE(startExtension(ExtensionDisplaySlot::right, 7));
    // Holds reach the stream at once, with neither a drain nor a clock step. The stream records
    // them in order, so the check below also shows that the release came after the hold.
    service.holdFrames(RemoteVideoSource::rightExtension, true);
    service.holdFrames(RemoteVideoSource::leftExtension, true); // not captured: nothing to hold
    service.holdFrames(RemoteVideoSource::rightExtension, false);
    EXPECT_TRUE(capture.streams[0]->holds.empty());
    EXPECT_EQ(capture.streams[1]->holds, (std::vector<bool>{true, false}));
}

// The service may go while a stream starts or stops (the application quitting): the stream is
// closed as the service goes, so no capture thread outlives it, and what was waiting ends
// without touching the service.
TEST(WindowCaptureServiceLifetime, AStartOrStopInFlightOutlivesTheService)
{
    enum class InFlight { mainStart, mainStop, extensionStart };
    for (const InFlight inFlight : {InFlight::mainStart, InFlight::mainStop, InFlight::extensionStart}) {
        SCOPED_TRACE(int(inFlight));
        // Held by pointer so that the service and its doubles can be destroyed while the task is
        // still waiting.
        auto harness = std::make_unique<ServiceHarness>();
        ScriptedCaptureSystem &capture = harness->capture;
        bool ended = false;
        // The closure must outlive its coroutine, which reads the captures through it.
        const auto awaitEnd = [&](auto task) -> QCoro::Task<> {
            co_await std::move(task);
            ended = true;
        };
        // Declared outside the switch so that the waiting task lives on past the harness.
        std::optional<QCoro::Task<>> waiting;
        switch (inFlight) {
        case InFlight::mainStop:
            ASSERT_TRUE(harness->startMain());
            capture.streams.back()->holdStop = true;
            waiting.emplace(awaitEnd(harness->service.stopCapture()));
            break;
        case InFlight::mainStart:
            capture.holdNextStart = true;
            waiting.emplace(awaitEnd(harness->service.startPrimaryDisplayCapture()));
            break;
        case InFlight::extensionStart:
            capture.holdNextStart = true;
            waiting.emplace(awaitEnd(harness->service.startExtensionDisplayCapture(ExtensionDisplaySlot::left, 7)));
            break;
        }
        drainEvents();
        ASSERT_FALSE(capture.streams.empty());
        // The harness takes its list of streams with it, so the test needs its own share in this
        // one to look at it afterwards.
        const std::shared_ptr<ScriptedStream> stream = capture.streams.back();
        // Makes sure that the closing seen below is the work of the harness going away.
        ASSERT_FALSE(stream->closed);
        harness.reset();
        EXPECT_TRUE(stream->closed);
        // Let go after the service is gone: the waiting coroutine resumes now and must reach its
        // end without using anything from the harness.
        stream->holdStop = false;
        stream->releaseStart();
        EXPECT_TRUE(runUntil([&] { return ended; }));
        // The held operation itself must have gone through, so that the coroutine was really
        // resumed by it.
        EXPECT_TRUE(inFlight == InFlight::mainStop ? stream->stopped : stream->started);
    }
}
