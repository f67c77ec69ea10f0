/*
 * Takes the pairing service through whole sessions and checks what it sends, which calls reach its
 * recording collaborators and what status text it shows. Endpoint events and peer messages are fed
 * in through the fixture, and delayed outcomes are reached by advancing its clock. A session
 * begins with an accepted hello, on which input, streaming, media and published state depend; a
 * goodbye, the end of its connection or a restart closes it. The recorders keep growing, so tests
 * clear them or compare against an earlier count before the step they examine.
 */
#include "pairing_fixture.h"

#include "transport/video_packet.h"

#include <gmock/gmock.h>

namespace quorvel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using transport::ExtensionDisplayAvailability;
using transport::ExtensionDisplaySlot;
using transport::RemoteDesktopState;
using transport::RemoteInputTarget;
namespace event = transport::connection_event;
namespace input_event = transport::remote_input_event;

// Shared by the input tests, so that what was applied can be compared with what was sent.
const transport::RemoteInputEvent aClick = input_event::Click{transport::RemotePointerButton::left, 1};

// Reduces the messages to their states in sending order, so that a start or stop can be checked as
// one sequence.
std::vector<RemoteDesktopState> states(const std::vector<msg::StreamingState> &sent)
{
    std::vector<RemoteDesktopState> result;
    for (const auto &s : sent)
        result.push_back(s.state);
    return result;
}

// ---- Handshake

TEST_F(PairingServiceTest, AcceptedHelloGetsTheFiveRepliesInOrder)
{
    endpointReports(event::Connected{});
    // Whatever the connection itself sent is cleared, so the five cases below are replies to the
    // hello alone.
    clearSent();
    deliver(msg::ClientHello{5, "Vision Pro"});

    EXPECT_THAT(sentCases(), ElementsAre("pairingAccepted", "controlPermission", "screenCapturePermission",
                                         "extensionDisplayStatus", "shortcutApplications"));
    EXPECT_EQ(sentOf<msg::PairingAccepted>().at(0).hostName, "studio-desk");
    EXPECT_EQ(sentOf<msg::ExtensionDisplayStatus>().at(0).statuses, extensionDisplays.statuses());
    EXPECT_EQ(service->status(), "已安全连接 Vision Pro");
    EXPECT_THAT(service->connectedDevices(), ElementsAre("Vision Pro"));
    EXPECT_THAT(diagnosticMessages(), ::testing::Contains("收到 Vision Pro 的应用层握手"));
}

TEST_F(PairingServiceTest, HostWithoutANameIsThisComputer)
{
    hostName.reset();
    pair();
    endpointReports(event::Connected{});
    deliver(msg::ClientHello{5, "Vision Pro"});
    EXPECT_EQ(sentOf<msg::PairingAccepted>().at(0).hostName, "此电脑");
}

TEST_F(PairingServiceTest, OtherProtocolVersionsAreOnlyRejected)
{
    // Versions on both sides of 5, and zero, are refused alike. The rejection is the single
    // message sent, and the status, the device list and the timeline stay as they were.
    for (const std::int64_t version : {4, 6, 0}) {
        SCOPED_TRACE(version);
        clearSent();
        const auto status = service->status();
        const auto entries = diagnosticMessages().size();
        deliver(msg::ClientHello{version, "Old Headset"});
        EXPECT_THAT(sent(), ElementsAre(TessaroConnectionMessage{msg::PairingRejected{"设备协议版本不兼容。"}}));
        EXPECT_EQ(service->status(), status);
        EXPECT_THAT(service->connectedDevices(), IsEmpty());
        EXPECT_EQ(diagnosticMessages().size(), entries);
    }
}

TEST_F(PairingServiceTest, RepeatedHelloListsTheDeviceOnceAndRepliesEachTime)
{
    // pair() has said hello once and leaves the sent list empty, so the two replies counted below
    // belong to the two hellos that follow. The first of those repeats a listed name and adds no
    // second entry.
    pair("Vision Pro");
    deliver(msg::ClientHello{5, "Vision Pro"});
    deliver(msg::ClientHello{5, "Second"});
    EXPECT_THAT(service->connectedDevices(), ElementsAre("Vision Pro", "Second"));
    EXPECT_EQ(sentOf<msg::PairingAccepted>().size(), 2u);
    EXPECT_EQ(sentOf<msg::ShortcutApplications>().size(), 2u);
}

// ---- Permissions

TEST_F(PairingServiceTest, PollRecordsBothStatesFirstAndThenOnlyChanges)
{
    // The first poll ran at creation, before any peer.
    EXPECT_THAT(diagnosticMessages(), ElementsAre("辅助功能当前服务状态：可用", "屏幕录制当前服务状态：可用"));
    pair();
    // Nothing has changed since the first poll, so three seconds of polling send nothing. The
    // later change is sent within a second, and without the other permission, which stayed the
    // same.
    advance(std::chrono::seconds(3));
    EXPECT_THAT(sent(), IsEmpty());

    permissions.setScreenRecordingGranted(false);
    advance(std::chrono::seconds(1));
    EXPECT_THAT(sent(), ElementsAre(TessaroConnectionMessage{msg::ScreenCapturePermission{false}}));
    const auto &last = service->transport().diagnosticEvents().back();
    EXPECT_EQ(last.message, "屏幕录制当前服务状态：不可用");
    EXPECT_EQ(last.level, transport::TransportDiagnosticLevel::warning);
}

// ---- Input

TEST_F(PairingServiceTest, InputIsAppliedAfterAForcedPermissionPublish)
{
    pair();
    // The next applied event will report a crossing into the left extension. The service then has
    // to tell the headset its new target and name it in the status.
    input.nextCrossing = RemoteInputTarget::leftExtension;
    deliver(msg::Input{aClick});

    // Both permissions go out although neither changed, and they come before the target that the
    // click led to.
    EXPECT_THAT(sentCases(), ElementsAre("controlPermission", "screenCapturePermission", "inputTargetChanged"));
    EXPECT_EQ(sentOf<msg::InputTargetChanged>().at(0).target, RemoteInputTarget::leftExtension);
    EXPECT_THAT(input.applied, ElementsAre(aClick));
    EXPECT_EQ(service->status(), "鼠标已进入左扩展屏");
}

TEST_F(PairingServiceTest, InputWithoutAccessibilityAsksForItAndIsDropped)
{
    pair();
    permissions.setAccessibilityGranted(false);
    deliver(msg::Input{aClick});

    // The refusal still publishes both permissions, so the headset learns that control is off. The
    // click itself is not kept for later: nothing is applied, and the missing permission is asked
    // for once.
    EXPECT_THAT(sentCases(), ElementsAre("controlPermission", "screenCapturePermission"));
    EXPECT_THAT(input.applied, IsEmpty());
    EXPECT_EQ(service->status(), "Vision Pro 正在请求控制；请先授权“辅助功能”");
    EXPECT_EQ(service->transport().diagnosticEvents().back().level, transport::TransportDiagnosticLevel::error);
    EXPECT_THAT(permissionRequests, ElementsAre(platform::DesktopPermission::accessibility));
}

TEST_F(PairingServiceTest, CommandsFromAPeerWithoutAcceptedHelloAreDropped)
{
    // Four peers without a valid acceptance. The middle two had one and lost it, first to a newer
    // channel and then to the end of the connection, so an acceptance must not outlive the channel
    // it was given on.
    const std::vector<std::pair<std::string, std::function<void()>>> peers{
        {"never said hello", [&] { endpointReports(event::Connected{}); }},
        {"hello on an earlier channel", [&] { pair(); endpointReports(event::Connected{}); }},
        {"hello before the connection ended", [&] { pair(); endpointReports(event::ConnectionStopped{}); }},
        {"wrong version", [&] { endpointReports(event::Connected{}); deliver(msg::ClientHello{4, "Old"}); }},
    };
    const TessaroConnectionMessage commands[] = {
        msg::ExtensionDisplayCommand{transport::ExtensionDisplaySlot::left, true},
        msg::LaunchShortcut{"editor", RemoteInputTarget::mainDisplay},
        msg::StartStreaming{},
        msg::StopStreaming{},
        msg::Input{aClick},
        msg::InputTargetChanged{RemoteInputTarget::rightExtension},
        msg::Disconnect{},
    };
    const std::string dropped = "已忽略未完成应用层握手的设备发来的命令（extensionDisplayCommand）";
    for (const auto &[name, setUp] : peers) {
        SCOPED_TRACE(name);
        setUp();
        drainEvents(); // a session that ended has stopped its captures by now
        capture.calls.clear();
        clearSent();
        const auto status = service->status();
        const auto entriesBefore = diagnosticMessages().size();
        // Two rounds of seven commands make fourteen drops but a single timeline entry. It names
        // the first command dropped, which is why the expected text mentions
        // extensionDisplayCommand.
        for (int round = 0; round < 2; ++round)
            for (const auto &command : commands)
                deliver(command);
        // Eleven seconds outlast the ten-second wait for a capture start, so a start that slipped
        // through would also show itself by its timeout.
        advance(std::chrono::seconds(11));

        EXPECT_THAT(input.applied, IsEmpty());
        EXPECT_THAT(input.selected, IsEmpty());
        EXPECT_THAT(capture.calls, IsEmpty());
        EXPECT_THAT(extensionDisplays.calls, IsEmpty());
        EXPECT_THAT(workspace.calls, IsEmpty());
        EXPECT_THAT(sent(), IsEmpty());
        EXPECT_EQ(service->status(), status);
        const auto entries = diagnosticMessages();
        ASSERT_EQ(entries.size(), entriesBefore + 1) << "one entry for the connection, not one per command";
        EXPECT_EQ(entries.back(), dropped);
    }
}

// Events and messages reach the service by separate streams, so a channel's opening, its hello
// and the end of the channel before it come in any order. Whatever the order, the headset whose
// hello came on the newest channel is served, and its goodbye is obeyed.
TEST_F(PairingServiceTest, AcceptanceBelongsToTheChannelItsHelloCameOn)
{
    enum class Kind { opened, hello, ended };
    struct Step {
        Kind kind;
        transport::ChannelId channel; // from the case's first; 0: a connection without one
    };
    const struct {
        const char *name;
        std::vector<Step> steps; // the new headset's channel is the case's second
    } orders[] = {
        {"the last headset's end comes after the new hello",
         {{Kind::opened, 1}, {Kind::hello, 1}, {Kind::opened, 2}, {Kind::hello, 2}, {Kind::ended, 1}}},
        {"the new hello comes before its channel is told open",
         {{Kind::opened, 1}, {Kind::hello, 1}, {Kind::hello, 2}, {Kind::opened, 2}, {Kind::ended, 1}}},
        {"a skipper's end comes after the new hello", {{Kind::opened, 1}, {Kind::opened, 2}, {Kind::hello, 2}, {Kind::ended, 1}}},
        {"the end of a connection without a channel", {{Kind::opened, 2}, {Kind::hello, 2}, {Kind::ended, 0}}},
    };
    transport::ChannelId base = 0;
    for (const auto &order : orders) {
        SCOPED_TRACE(order.name);
        // Channels are numbered apart for each case: with base at 10, the second case's channels 1
        // and 2 become 11 and 12. Zero stays zero, because it stands for a connection without a
        // channel and must not turn into a real number.
        const auto channel = [&](transport::ChannelId relative) { return relative ? base + relative : 0; };
        // The manager is driven directly because each step needs a channel of its own choosing.
        // Draining after every step makes the service see the steps in the listed order.
        for (const auto &step : order.steps) {
            if (step.kind == Kind::opened)
                manager->emitEvent(event::Connected{channel(step.channel)});
            else if (step.kind == Kind::ended)
                manager->emitEvent(event::ConnectionStopped{std::nullopt, channel(step.channel)});
            else
                manager->deliverMessage(msg::ClientHello{5, "Vision Pro"}, channel(step.channel));
            drainEvents();
        }
        EXPECT_EQ(service->status(), "已安全连接 Vision Pro") << "a stale end does not end the session";
        // Earlier cases have already stopped captures, so the goodbye is checked by the count
        // growing by one.
        const auto stops = capture.count("stop");
        manager->deliverMessage(msg::Disconnect{}, channel(2));
        drainEvents();

        EXPECT_EQ(diagnosticMessages().back(), "Vision Pro 请求断开连接");
        // The release names the channel of the served headset, 12 in the second case. Releasing
        // the older channel would leave the served connection open.
        EXPECT_EQ(manager->calls().back(), "releaseChannel " + std::to_string(channel(2)));
        EXPECT_EQ(capture.count("stop"), stops + 1);
        base += 10;
    }
}

// A headset that says goodbye and closes at once: its end reaches the service before its last
// message has been handed on, and the goodbye still counts.
TEST_F(PairingServiceTest, AGoodbyeRightBeforeTheEndIsObeyed)
{
    pair();
    // Read before the end is emitted, so that the expected release names the channel on which the
    // goodbye came.
    const auto channel = manager->currentChannel();
    manager->deliverMessage(msg::Disconnect{});
    manager->emitEvent(event::ConnectionStopped{});
    drainEvents();

    EXPECT_THAT(diagnosticMessages(), ::testing::Contains("Vision Pro 请求断开连接"));
    EXPECT_EQ(manager->calls().back(), "releaseChannel " + std::to_string(channel));
    EXPECT_EQ(capture.count("stop"), 1) << "the session ends once";
}

TEST_F(PairingServiceTest, PublishedStateReachesOnlyAHandshakenPeer)
{
    // One default shortcut is configured, so the list to publish is not empty while the silence
    // before the hello is checked.
    service->setConfiguredShortcutsProvider([] { return std::vector<desktop::ConfiguredMacShortcut>{{}}; });
    endpointReports(event::Connected{});
    clearSent();
    // Passing true forces a publish without a change, but it does not get past the handshake:
    // nothing is sent here, while the same call after the hello sends both permissions.
    service->publishPermissionsIfNeeded(true);
    service->publishShortcutApplications();
    permissions.setScreenRecordingGranted(false);
    advance(std::chrono::seconds(2));
    EXPECT_THAT(sent(), IsEmpty());
    EXPECT_EQ(diagnosticMessages().back(), "屏幕录制当前服务状态：不可用") << "the change is still recorded";

    deliver(msg::ClientHello{5, "Vision Pro"});
    EXPECT_THAT(sentCases(), ElementsAre("pairingAccepted", "controlPermission", "screenCapturePermission",
                                         "extensionDisplayStatus", "shortcutApplications"));
    clearSent();
    service->publishPermissionsIfNeeded(true);
    service->publishShortcutApplications();
    advance(std::chrono::milliseconds(50));
    EXPECT_THAT(sentCases(), ElementsAre("controlPermission", "screenCapturePermission", "shortcutApplications"));
}

TEST_F(PairingServiceTest, InputTargetChangeFollowsAccessibility)
{
    pair();
    deliver(msg::InputTargetChanged{RemoteInputTarget::rightExtension});
    EXPECT_THAT(input.selected, ElementsAre(RemoteInputTarget::rightExtension));
    EXPECT_EQ(service->status(), "正在控制右扩展屏");

    permissions.setAccessibilityGranted(false);
    deliver(msg::InputTargetChanged{RemoteInputTarget::mainDisplay});
    // The refused change leaves the list with the first target alone, so control stays on the
    // right extension.
    EXPECT_THAT(input.selected, ElementsAre(RemoteInputTarget::rightExtension));
    EXPECT_EQ(service->status(), "Vision Pro 正在请求控制；请先授权“辅助功能”");
    EXPECT_THAT(permissionRequests, ElementsAre(platform::DesktopPermission::accessibility));
    // Unlike a click, a target change publishes no permissions, whether it is accepted or refused:
    // nothing has been sent since pair().
    EXPECT_THAT(sentCases(), IsEmpty());
}

// ---- Streaming

TEST_F(PairingServiceTest, StreamingStartsWithPreparingThenStreaming)
{
    pair();
    // No start delay is set, so the capture begins at once and both states follow from this one
    // message. With a delay, the headset would stay at preparing until the capture has started.
    deliver(msg::StartStreaming{});
    EXPECT_THAT(states(sentOf<msg::StreamingState>()), ElementsAre(RemoteDesktopState::preparing, RemoteDesktopState::streaming));
    EXPECT_EQ(capture.count("stop"), 0);
}

TEST_F(PairingServiceTest, StreamingWithoutScreenRecordingIsUnavailableAtOnce)
{
    pair();
    permissions.setScreenRecordingGranted(false);
    deliver(msg::StartStreaming{});
    // There is no preparing state before this one. The permission is checked before the capture is
    // asked to start, so the headset is not left waiting for a start that cannot come.
    EXPECT_THAT(states(sentOf<msg::StreamingState>()), ElementsAre(RemoteDesktopState::unavailable));
    EXPECT_EQ(service->status(), "屏幕录制未授权，请在Oribel的授权对话框中允许后重试");
    EXPECT_THAT(permissionRequests, ElementsAre(platform::DesktopPermission::screenCapture));
    EXPECT_EQ(capture.count("startPrimary"), 0);
}

TEST_F(PairingServiceTest, CaptureStartingAfterElevenSecondsTimesOutAndIsStoppedAgain)
{
    pair();
    capture.primaryStartDelays = {std::chrono::seconds(11)};
    deliver(msg::StartStreaming{});
    // The wait for a start ends ten seconds after the request. Stepping to 9.95 s and then to
    // 10.05 s brackets that limit, while the capture's own start is not due until 11 s.
    advance(std::chrono::milliseconds(9950));
    EXPECT_THAT(states(sentOf<msg::StreamingState>()), ElementsAre(RemoteDesktopState::preparing));

    advance(std::chrono::milliseconds(100));
    EXPECT_THAT(states(sentOf<msg::StreamingState>()), ElementsAre(RemoteDesktopState::preparing, RemoteDesktopState::unavailable));
    EXPECT_EQ(service->status(), "屏幕采集启动超时，请检查屏幕录制权限后重试");
    EXPECT_EQ(capture.count("stop"), 1);

    clearSent();
    // The clock goes from 10.05 s to 12.05 s, past the late start at 11 s. That start succeeds
    // with nobody waiting for it, so it gets the second stop; otherwise the screen would go on
    // being captured after the headset was told it is unavailable.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(capture.count("startedPrimary"), 1);
    EXPECT_EQ(capture.count("stop"), 2);
    EXPECT_THAT(sentOf<msg::StreamingState>(), IsEmpty());
}

TEST_F(PairingServiceTest, OnlyTheLatestOfTwoQuickStartsIsReported)
{
    pair();
    // The first start takes three seconds and the second takes one. At 2 s the second has finished
    // and the first has not, which gives two preparing states and one streaming state.
    capture.primaryStartDelays = {std::chrono::seconds(3), std::chrono::seconds(1)};
    deliver(msg::StartStreaming{});
    deliver(msg::StartStreaming{});
    advance(std::chrono::seconds(2));
    EXPECT_THAT(states(sentOf<msg::StreamingState>()),
                ElementsAre(RemoteDesktopState::preparing, RemoteDesktopState::preparing, RemoteDesktopState::streaming));
    EXPECT_EQ(capture.count("stop"), 0);

    // The first attempt's late success is stopped, and nothing more is said.
    advance(std::chrono::seconds(12));
    // The clock stands at 14 s, past the first start at 3 s and past both ten-second limits.
    // Neither an old success nor an old timeout may add a fourth state, since the headset would
    // take it for the running stream's.
    EXPECT_EQ(capture.count("stop"), 1);
    EXPECT_EQ(sentOf<msg::StreamingState>().size(), 3u);
}

TEST_F(PairingServiceTest, StopWhilePendingNeverReportsThatStart)
{
    pair();
    capture.primaryStartDelays = {std::chrono::seconds(4)};
    deliver(msg::StartStreaming{});
    deliver(msg::StopStreaming{});
    // The stop is answered while the start is still pending, with the display status ahead of the
    // idle state.
    EXPECT_THAT(sentCases(), ElementsAre("streamingState", "extensionDisplayStatus", "streamingState"));
    EXPECT_THAT(states(sentOf<msg::StreamingState>()), ElementsAre(RemoteDesktopState::preparing, RemoteDesktopState::idle));

    clearSent();
    // Twelve seconds cover both the late start at 4 s and the ten-second limit. Either would send
    // a state here if the stop had not ended the wait.
    advance(std::chrono::seconds(12));
    EXPECT_THAT(sentOf<msg::StreamingState>(), IsEmpty());
    EXPECT_EQ(capture.count("stop"), 2); // the stop, then the late start's own stop
}

// The input session waits for the stream's start, which the first screen cast of a fresh
// compositor makes slow enough; a start nobody waits for any more opens none.
TEST_F(PairingServiceTest, TheInputSessionOpensOnceTheStreamHasBegun)
{
    // Sharing is filled in before the service is made anew, so that the new service works with it.
    sharing.emplace();
    createService();
    pair();
    // One delay for each of the two starts below. The first start is stopped while pending, and
    // the second is left to finish.
    capture.primaryStartDelays = {std::chrono::seconds(4), std::chrono::seconds(4)};
    deliver(msg::StartStreaming{});
    deliver(msg::StopStreaming{});
    // At 5 s the stopped start has come due at 4 s, and it must not open an input session.
    advance(std::chrono::seconds(5));
    EXPECT_EQ(sharing->begun, 0);

    deliver(msg::StartStreaming{});
    // Three seconds into the second start's four, nothing is open yet. Two more pass its due time,
    // and the session begins together with the stream.
    advance(std::chrono::seconds(3));
    EXPECT_EQ(sharing->begun, 0);
    advance(std::chrono::seconds(2));
    EXPECT_EQ(sharing->begun, 1);
    EXPECT_EQ(states(sentOf<msg::StreamingState>()).back(), RemoteDesktopState::streaming);
}

// The user's stop in the desktop's top bar holds: the headset hears at once that nothing
// streams, no capture or input starts again on the headset's asking, and the resume from the
// window streams again for the headset that had asked.
TEST_F(PairingServiceTest, AStopFromTheDesktopIsToldAndHoldsUntilTheUserResumes)
{
    sharing.emplace();
    createService();
    pair();
    deliver(msg::StartStreaming{});
    EXPECT_EQ(sharing->begun, 1) << "the input session comes with the stream, so that the stop is seen";
    clearSent();

    sharing->stopFromTheTopBar();
    drainEvents();
    EXPECT_THAT(states(sentOf<msg::StreamingState>()), ElementsAre(RemoteDesktopState::idle));
    // The display status comes last here. When the headset asks for the stop, the idle state comes
    // last instead.
    EXPECT_EQ(sentCases().back(), "extensionDisplayStatus");
    EXPECT_EQ(capture.count("stop"), 1);
    EXPECT_TRUE(service->sharingStoppedFromDesktop());
    EXPECT_EQ(service->status(), "已在电脑上停止屏幕共享；如需继续投屏和控制，请点击“恢复共享”");

    clearSent();
    // The capture has started once already in this test, so the refusal is checked by this count
    // staying the same. Screen recording is still granted; what refuses the start is the user's
    // stop.
    const int startsBefore = capture.count("startPrimary");
    deliver(msg::StartStreaming{});
    deliver(msg::Input{transport::RemoteInputEvent{transport::remote_input_event::Scroll{0, -1}}});
    EXPECT_THAT(states(sentOf<msg::StreamingState>()), ElementsAre(RemoteDesktopState::unavailable));
    EXPECT_EQ(capture.count("startPrimary"), startsBefore);
    EXPECT_EQ(input.applied.size(), 0u);
    EXPECT_THAT(permissionRequests, IsEmpty()) << "a stop is not a missing permission";

    clearSent();
    service->resumeSharing();
    // No new start message is delivered before the states below: the resume alone brings preparing
    // and then streaming.
    drainEvents();
    EXPECT_EQ(sharing->resumed, 1);
    EXPECT_FALSE(service->sharingStoppedFromDesktop());
    EXPECT_THAT(states(sentOf<msg::StreamingState>()),
                ElementsAre(RemoteDesktopState::preparing, RemoteDesktopState::streaming));

    // The headset's goodbye ends the input session: nobody is there to send input.
    deliver(msg::Disconnect{});
    EXPECT_EQ(sharing->ended, 1);
}

// ---- Disconnect and loss of the connection

TEST_F(PairingServiceTest, DisconnectReleasesTheSessionAndKeepsTheCode)
{
    // A fresh service shows dashes in place of a code. The restart makes a real one, so that the
    // comparison at the end shows a usable code being kept.
    service->refreshCodeAndRestart();
    drainEvents();
    const auto code = service->pairingCode();
    pair();
    deliver(msg::Disconnect{});

    EXPECT_EQ(service->status(), "Vision Pro 已断开；配对码仍可继续使用");
    EXPECT_THAT(diagnosticMessages(), ::testing::Contains("Vision Pro 请求断开连接"));
    // The release is the manager's last call, so no restart follows the goodbye. A restart would
    // make a new code and break the promise in the status text.
    EXPECT_EQ(manager->calls().back(), "releaseChannel " + std::to_string(manager->currentChannel()));
    EXPECT_EQ(capture.count("stop"), 1);
    // Each slot's capture is stopped, again after its display is closed: a second stop is a no-op.
    EXPECT_GE(capture.count("stopExtension left"), 1);
    EXPECT_GE(capture.count("stopExtension right"), 1);
    EXPECT_EQ(input.releases, 1);
    EXPECT_EQ(service->pairingCode(), code);
    // The headset has gone, so it is not listed; the text stays while the service is ready.
    EXPECT_THAT(service->connectedDevices(), IsEmpty());
    endpointReports(event::ListenerRunning{});
    EXPECT_EQ(service->status(), "Vision Pro 已断开；配对码仍可继续使用");
}

// A headset that vanished (the endpoint counts it lost after its silence) or closed its
// connection without a disconnect is gone as surely as one that said goodbye.
TEST_F(PairingServiceTest, AServedPeerWhoseConnectionEndsTakesTheDisconnectPath)
{
    using transport::NetworkError;
    const std::vector<std::pair<const char *, event::ConnectionStopped>> endings{
        {"lost", {NetworkError{NetworkError::Domain::posix, ETIMEDOUT, std::string(transport::error_description::peerSilent)}}},
        {"reset", {NetworkError{NetworkError::Domain::posix, 54, "reset"}}},
        {"closed without a disconnect", {}},
    };
    for (const auto &[name, ending] : endings) {
        SCOPED_TRACE(name);
        pair();
        // One display is made active so that the teardown has something to close, and this is
        // repeated for each ending. The right slot is not set active here, so "disable left"
        // stands alone below although the captures of both slots are stopped.
        extensionDisplays.storeStatus({ExtensionDisplaySlot::left, ExtensionDisplayAvailability::active, 7, std::nullopt});
        capture.calls.clear();
        extensionDisplays.calls.clear();
        // Releases are not reset between the endings, so each one is checked by the count growing
        // by one.
        const int releasesBefore = input.releases;
        endpointReports(ending);
        // The counts are taken five seconds after the end, so a teardown repeated later would show
        // up as a second stop.
        advance(std::chrono::seconds(5));

        EXPECT_EQ(input.releases, releasesBefore + 1);
        EXPECT_EQ(capture.count("stop"), 1);
        EXPECT_GE(capture.count("stopExtension left"), 1);
        EXPECT_GE(capture.count("stopExtension right"), 1);
        EXPECT_THAT(extensionDisplays.calls, ElementsAre("disable left"));
    }

    // A connection whose peer never said hello ends nothing.
    endpointReports(event::Connected{});
    capture.calls.clear();
    endpointReports(event::ConnectionStopped{});
    advance(std::chrono::seconds(5));
    EXPECT_THAT(capture.calls, IsEmpty());
}

// How the served headset left is what the status says, with the reason when it was lost, and no
// failure of the service; the headset is no longer listed; the next connection's text replaces it.
TEST_F(PairingServiceTest, AHeadsetThatLeavesIsUnlistedAndItsEndIsTheStatusUntilTheNext)
{
    using transport::NetworkError;
    struct Case {
        const char *name;
        std::function<void()> leave;
        std::string status;
    };
    const NetworkError silent{NetworkError::Domain::posix, ETIMEDOUT, std::string(transport::error_description::peerSilent)};
    const std::vector<Case> cases{
        {"silent", [&] { endpointReports(event::ConnectionStopped{silent}); },
         "配对连接已断开：设备已停止响应"},
        {"closed without a goodbye", [this] { endpointReports(event::ConnectionStopped{}); },
         "Vision Pro 已断开；配对码仍可继续使用"},
        {"goodbye", [this] { deliver(msg::Disconnect{}); }, "Vision Pro 已断开；配对码仍可继续使用"},
    };
    // The service is started and reported ready first, so that the texts checked below are not
    // those of a service still starting up.
    service->refreshCodeAndRestart();
    endpointReports(event::ListenerRunning{});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pair("Headset");
        ASSERT_THAT(service->connectedDevices(), ElementsAre("Headset"));
        c.leave();
        EXPECT_THAT(service->connectedDevices(), IsEmpty());
        EXPECT_EQ(service->status(), c.status);
        // Later entries (a permission that changes) leave the text as it is.
        permissions.setScreenRecordingGranted(false);
        advance(std::chrono::seconds(1));
        // Puts the permission back for the next case, and gives the status a second recorded
        // change to survive.
        permissions.setScreenRecordingGranted(true);
        advance(std::chrono::seconds(1));
        EXPECT_EQ(service->status(), c.status);

        // The next headset's connection replaces it, and the lost one's error is no failure.
        pair("Next");
        EXPECT_THAT(service->connectedDevices(), ElementsAre("Next"));
        advance(std::chrono::seconds(2));
        EXPECT_EQ(service->status(), "已安全连接 Next");
        deliver(msg::Disconnect{});
        // An unrelated text is put in before the next round, so that a status left over from this
        // one cannot satisfy that round's checks.
        service->setStatus("其他");
        endpointReports(event::ConnectionStopped{});
    }

    // A failure of the service itself still says so.
    pair();
    endpointReports(event::ConnectionStopped{silent});
    // The headset's loss has just set a status of its own. The listener's failure concerns the
    // whole service, so it replaces that text, with the error shown by its number.
    endpointReports(event::ServiceStopped{NetworkError{NetworkError::Domain::posix, 1, "listener failed"}});
    EXPECT_EQ(service->status(), "配对服务异常：网络错误（错误码 1）");
}

// A hello on a newer connection stands for the headset now served; the earlier one's is gone.
TEST_F(PairingServiceTest, OnlyTheServedConnectionsHeadsetIsListed)
{
    pair("First");
    manager->emitEvent(event::Connected{});
    deliver(msg::ClientHello{5, "Second"}); // before its connection is told
    drainEvents();
    EXPECT_THAT(service->connectedDevices(), ElementsAre("Second"));
}

// ---- Media

TEST_F(PairingServiceTest, MediaGoesOnlyToAnAcceptedPeer)
{
    // One packet that parses as video, and below it three bytes that do not. The second kind must
    // still be passed on, since the service is not meant to filter what the capture hands it.
    const transport::Bytes frame =
        transport::RemoteVideoPacket{transport::RemoteVideoPacket::Kind::h264Frame, transport::RemoteVideoSource::mainDisplay, 1, 2, {9}}
            .encoded();
    const transport::Bytes garbage{1, 2, 3};

    endpointReports(event::Connected{});
    // A frame that comes before the hello is dropped and not saved up: after the hello the sent
    // list holds the frame once, from the later call.
    capture.sink(frame);
    drainEvents();
    EXPECT_THAT(manager->sentMedia(), IsEmpty());

    deliver(msg::ClientHello{5, "Vision Pro"});
    capture.sink(frame);
    drainEvents();
    capture.sink(garbage); // forwarded unchanged, without priority
    drainEvents();
    EXPECT_THAT(manager->sentMedia(), ElementsAre(frame, garbage));

    deliver(msg::Disconnect{});
    endpointReports(event::Connected{}); // a new peer that never says hello
    capture.sink(frame);
    drainEvents();
    // Still the two from the accepted session. The new connection does not inherit the acceptance
    // that ended with the goodbye.
    EXPECT_EQ(manager->sentMedia().size(), 2u);
}

// The headset cannot decode past a lost frame: its display's encoder is asked for a key frame.
TEST_F(PairingServiceTest, ADroppedFrameAsksItsDisplayForAKeyFrame)
{
    using Packet = transport::RemoteVideoPacket;
    const auto frame = [](std::uint64_t sequence) {
        return Packet{Packet::Kind::h264Frame, transport::RemoteVideoSource::leftExtension, sequence, 0, {1}}.encoded();
    };
    pair();
    manager->holdMediaSends(true);
    for (std::uint64_t sequence = 1; sequence <= 3; ++sequence) {
        capture.sink(frame(sequence)); // in flight, waiting, dropped
        drainEvents();
    }
    // Three frames lead to one request: a frame in flight or waiting asks for nothing. The request
    // names the source of the dropped packet, so the encoders of the other displays are left
    // alone.
    EXPECT_THAT(capture.keyFrameRequests, ElementsAre(transport::RemoteVideoSource::leftExtension));
    manager->holdMediaSends(false);
    // Releasing one send can let a waiting packet go out, so the loop drains after each release
    // and goes on until no send is left open.
    while (manager->mediaSendsInFlight()) {
        manager->releaseOneMediaSend();
        drainEvents();
    }
}

// How long each display's packets took to leave reaches the capture, which sets its encoder's
// rate and holds its frames meanwhile.
TEST_F(PairingServiceTest, WhatTheLinkDeliversReachesTheDisplaysCapture)
{
    using Packet = transport::RemoteVideoPacket;
    const transport::Bytes frame =
        Packet{Packet::Kind::h264Frame, transport::RemoteVideoSource::rightExtension, 1, 0, {1}}.encoded();
    pair();
    manager->holdMediaSends(true);
    capture.sink(frame);
    drainEvents();
    // The packet is in flight while the clock moves, so these 300 ms become its busy time. Moving
    // the clock before the frame is sent or after its release would not count.
    clock.advance(std::chrono::milliseconds(300));
    manager->releaseOneMediaSend();
    drainEvents();
    ASSERT_EQ(capture.deliveries.size(), 1u);
    EXPECT_EQ(capture.deliveries[0].first, transport::RemoteVideoSource::rightExtension);
    // The size reported is that of the whole encoded packet, not of its single payload byte.
    EXPECT_EQ(capture.deliveries[0].second.bytes, frame.size());
    EXPECT_EQ(capture.deliveries[0].second.busy, std::chrono::milliseconds(300));
    using Hold = std::pair<transport::RemoteVideoSource, bool>;
    EXPECT_THAT(capture.holds, ElementsAre(Hold{transport::RemoteVideoSource::rightExtension, true},
                                           Hold{transport::RemoteVideoSource::rightExtension, false}))
        << "the display's frames wait while its packets leave";
}

TEST_F(PairingServiceTest, ConfigurationPacketsOvertakeQueuedFrames)
{
    using Packet = transport::RemoteVideoPacket;
    const auto packet = [](Packet::Kind kind, std::uint64_t sequence) {
        return Packet{kind, transport::RemoteVideoSource::mainDisplay, sequence, 0, {1}}.encoded();
    };
    pair();
    manager->holdMediaSends(true);
    capture.sink(packet(Packet::Kind::h264Frame, 1)); // goes out and is held
    drainEvents();
    capture.sink(packet(Packet::Kind::h264Frame, 2));
    capture.sink(packet(Packet::Kind::h264Configuration, 3));
    drainEvents();
    manager->releaseOneMediaSend();
    drainEvents();
    ASSERT_GE(manager->sentMedia().size(), 2u);
    // Index 0 is frame 1, which left before the others arrived. The release frees the link for one
    // more, and that is configuration 3, although frame 2 was queued before it.
    EXPECT_EQ(manager->sentMedia()[1], packet(Packet::Kind::h264Configuration, 3));
    manager->holdMediaSends(false);
    while (manager->mediaSendsInFlight()) {
        manager->releaseOneMediaSend();
        drainEvents();
    }
}

// ---- Pairing code, restart and the transport snapshot

TEST_F(PairingServiceTest, RestartMakesASixDigitCodeAndChecksReadinessTenSecondsLater)
{
    // A service that has not been restarted has no code, so the six digits matched below must come
    // from the restart.
    EXPECT_EQ(service->pairingCode(), "------");
    pair();
    service->refreshCodeAndRestart();
    EXPECT_THAT(service->pairingCode(), ::testing::MatchesRegex("[0-9]{6}"));
    EXPECT_THAT(service->connectedDevices(), IsEmpty());
    // Both texts are checked before the events are drained, so they are set by the restart itself
    // and do not wait for the endpoint to answer.
    EXPECT_EQ(service->transportStatus(), "正在启动局域网（DNS-SD）配对服务");
    EXPECT_EQ(service->status(), "正在发布局域网配对服务…");
    drainEvents();
    EXPECT_EQ(manager->calls().back(), "start " + service->pairingCode());

    advance(std::chrono::seconds(5));
    service->refreshCodeAndRestart();
    drainEvents();
    // The restarts were at 0 s and 5 s and the clock now stands at 10.05 s, so this is the first
    // restart's check. The second restart has not cancelled it.
    advance(std::chrono::seconds(5) + std::chrono::milliseconds(50));
    EXPECT_EQ(service->status(), "配对服务尚未就绪；请打开“连接诊断”查看原因");

    // The second restart's own check comes 10 s after it, and finds the service ready.
    endpointReports(event::ListenerRunning{});
    service->setStatus("其他");
    // Brings the clock to 15.05 s, just past ten seconds after the second restart. The unrelated
    // text set before it makes the check's own writing visible.
    advance(std::chrono::seconds(5));
    EXPECT_TRUE(service->localServiceReady());
    EXPECT_EQ(service->status(), "已发布本地安全配对服务");
}

TEST_F(PairingServiceTest, EachNewEntryTakesASnapshot)
{
    service->refreshCodeAndRestart();
    endpointReports(event::ListenerRunning{});
    EXPECT_EQ(service->status(), "已发布本地安全配对服务");
    // The service keeps its own copy of the timeline. Equal length and the same last id show that
    // the newest entry is already in that copy.
    ASSERT_EQ(service->diagnosticEvents().size(), service->transport().diagnosticEvents().size());
    EXPECT_EQ(service->diagnosticEvents().back().id, service->transport().diagnosticEvents().back().id);

    deliver(msg::StartStreaming{}); // its entry's snapshot replaces the request's text
    EXPECT_EQ(service->status(), "已发布本地安全配对服务");

    endpointReports(event::ServiceStopped{transport::NetworkError{transport::NetworkError::Domain::posix, 1, "listener failed"}});
    // One failure feeds both texts: the error alone here, and the same words behind a prefix in
    // the status. The description "listener failed" appears in neither.
    EXPECT_EQ(service->transportError(), std::optional<std::string>("网络错误（错误码 1）"));
    EXPECT_EQ(service->status(), "配对服务异常：网络错误（错误码 1）");
}

} // namespace
} // namespace quorvel::testing
