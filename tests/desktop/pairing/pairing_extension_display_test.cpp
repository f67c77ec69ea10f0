/*
 * Drives the pairing service through creating, closing and losing extension displays, with a
 * scripted helper and capture in place of the real ones. A test delivers a peer command, lets
 * virtual time pass where an answer is delayed, then checks the statuses sent to the peer, the
 * calls made on the doubles and the service's own status text. The order of those calls matters as
 * much as the end state: captures stop before displays go, and input and windows come home first.
 * Several tests write a slot's status directly to reach states that commands alone would not hold
 * still.
 */
#include "pairing_fixture.h"

#include <gmock/gmock.h>

namespace quorvel::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using transport::ExtensionDisplayAvailability;
using transport::ExtensionDisplaySlot;
using transport::ExtensionDisplayStatus;
using transport::RemoteInputTarget;
using A = ExtensionDisplayAvailability;

constexpr auto left = ExtensionDisplaySlot::left;
constexpr auto right = ExtensionDisplaySlot::right;

class ExtensionDisplaySessionTest : public PairingServiceTest {
protected:
    // The service is created and paired before the two screens are added, so it has to look
    // displays up when a command needs them. The left screen covers x from -1920 to -1 and the
    // right one from 1920 to 3839, so a negative x means a window is still on the left screen.
    void SetUp() override
    {
        PairingServiceTest::SetUp();
        pair();
        // Two screens beside the main one, as the helper lays them out.
        displays.displays.push_back({11, {-1920, 0, 1920, 1080}, 0x5156, 1, false, "DUMMY1"});
        displays.displays.push_back({12, {1920, 0, 1920, 1080}, 0x5156, 2, false, "DUMMY2"});
    }

    // The availability and display of `slot` in each statuses message sent.
    std::vector<std::pair<A, std::optional<std::uint32_t>>> sequence(ExtensionDisplaySlot slot) const
    {
        std::vector<std::pair<A, std::optional<std::uint32_t>>> seen;
        // The slot's numeric value is its index in the statuses, left being 0.
        for (const auto &message : sentOf<msg::ExtensionDisplayStatus>())
            seen.emplace_back(message.statuses.at(std::size_t(slot)).availability, message.statuses.at(std::size_t(slot)).displayID);
        return seen;
    }

    // With no answer delay the whole create finishes inside deliver(). Only the sent messages are
    // forgotten; the doubles keep their calls, which is why later expectations still begin with
    // "enable left".
    void activate(ExtensionDisplaySlot slot)
    {
        deliver(msg::ExtensionDisplayCommand{slot, true});
        clearSent();
    }
};

TEST_F(ExtensionDisplaySessionTest, CreateShowsCreatingThenActiveOnceCaptureRuns)
{
    deliver(msg::ExtensionDisplayCommand{left, true});
    // The first status has no display yet; the id 11 appears only with active, after the helper
    // has answered and capture has started.
    EXPECT_THAT(sequence(left), ElementsAre(std::pair{A::creating, std::optional<std::uint32_t>{}},
                                            std::pair{A::active, std::optional<std::uint32_t>{11}}));
    EXPECT_THAT(capture.calls, ::testing::Contains("startExtension left 11"));
    EXPECT_EQ(service->status(), "正在将左扩展屏传输到 Vision Pro");
}

TEST_F(ExtensionDisplaySessionTest, CaptureFailureRollsTheDisplayBack)
{
    capture.extensionStartResult = false;
    deliver(msg::ExtensionDisplayCommand{right, true});
    // The helper did create display 12, so the rollback passes through closing, with the id still
    // set, before failed drops it. Going straight to failed would leave the display in the layout.
    EXPECT_THAT(sequence(right), ElementsAre(std::pair{A::creating, std::optional<std::uint32_t>{}},
                                             std::pair{A::closing, std::optional<std::uint32_t>{12}},
                                             std::pair{A::failed, std::optional<std::uint32_t>{}}));
    EXPECT_EQ(extensionDisplays.status(right).message, "右扩展屏已创建，但无法开始屏幕采集；请重试。");
    EXPECT_THAT(extensionDisplays.calls, ElementsAre("enable right", "disable right"));
    EXPECT_EQ(service->status(), "右扩展屏未能开始屏幕采集");
}

TEST_F(ExtensionDisplaySessionTest, HelperRefusalIsShownAsItsAnswer)
{
    // The scripted answer replaces the double's usual success. Its message becomes the status text
    // as it stands; the second answer below has none, so the service falls back on its own
    // wording.
    extensionDisplays.scriptedAnswers[left] = {{left, A::unavailable, std::nullopt, "虚拟显示器不可用"}};
    deliver(msg::ExtensionDisplayCommand{left, true});
    EXPECT_THAT(sequence(left), ElementsAre(std::pair{A::creating, std::optional<std::uint32_t>{}},
                                            std::pair{A::unavailable, std::optional<std::uint32_t>{}}));
    EXPECT_EQ(service->status(), "虚拟显示器不可用");

    extensionDisplays.scriptedAnswers[left] = {{left, A::failed, std::nullopt, std::nullopt}};
    deliver(msg::ExtensionDisplayCommand{left, true}); // `unavailable` may be enabled again
    EXPECT_EQ(service->status(), "无法创建左扩展屏");
}

TEST_F(ExtensionDisplaySessionTest, CommandsThatDoNotFitTheStateOnlyGetTheStatuses)
{
    struct Case {
        A stored;
        bool enable;
    };
    // An enable is turned down while the slot is creating, active or closing, and a disable while
    // it is inactive, failed or unavailable. The peer still gets one statuses message, which
    // corrects a view that has gone stale.
    for (const auto &c : {Case{A::creating, true}, Case{A::active, true}, Case{A::closing, true},
                          Case{A::inactive, false}, Case{A::failed, false}, Case{A::unavailable, false}}) {
        SCOPED_TRACE(std::string(transport::toRaw(c.stored)) + (c.enable ? " enable" : " disable"));
        extensionDisplays.storeStatus({left, c.stored, 11, std::nullopt});
        // Calls and messages pile up across cases, so both are cleared for the exact matches below
        // to see this case alone.
        extensionDisplays.calls.clear();
        clearSent();
        deliver(msg::ExtensionDisplayCommand{left, c.enable});
        EXPECT_THAT(sentCases(), ElementsAre("extensionDisplayStatus"));
        EXPECT_THAT(extensionDisplays.calls, IsEmpty());
    }
}

TEST_F(ExtensionDisplaySessionTest, SecondCommandWhileOneRunsIsAnsweredWithTheStatuses)
{
    // The delay keeps the first enable unanswered while the next two commands arrive. The double
    // logs a call when it is made, not when it is answered, so the duplicate would show up as a
    // second "enable left".
    extensionDisplays.answerDelay = std::chrono::seconds(1);
    deliver(msg::ExtensionDisplayCommand{left, true});
    deliver(msg::ExtensionDisplayCommand{left, true});
    deliver(msg::ExtensionDisplayCommand{right, true}); // the other slot is independent
    EXPECT_THAT(extensionDisplays.calls, ElementsAre("enable left", "enable right"));
    EXPECT_EQ(sentOf<msg::ExtensionDisplayStatus>().size(), 3u); // creating, duplicate, creating
    advance(std::chrono::seconds(1));
    EXPECT_EQ(extensionDisplays.status(left).availability, A::active);
    EXPECT_EQ(extensionDisplays.status(right).availability, A::active);
}

TEST_F(ExtensionDisplaySessionTest, CloseMovesTheInputTargetHomeBeforeTheClosingStatus)
{
    activate(left);
    input.target = RemoteInputTarget::leftExtension;
    deliver(msg::ExtensionDisplayCommand{left, false});

    // The peer learns that input is back on the main display before it hears that the left one is
    // closing, so it never aims input at a display on its way out.
    EXPECT_THAT(sentCases(), ElementsAre("inputTargetChanged", "extensionDisplayStatus", "extensionDisplayStatus"));
    EXPECT_THAT(input.selected, ElementsAre(RemoteInputTarget::mainDisplay));
    EXPECT_THAT(sequence(left), ElementsAre(std::pair{A::closing, std::optional<std::uint32_t>{11}},
                                            std::pair{A::inactive, std::optional<std::uint32_t>{}}));
    EXPECT_EQ(service->status(), "已关闭左扩展屏");
}

TEST_F(ExtensionDisplaySessionTest, CloseCountsTheWindowsItMovedHome)
{
    activate(left);
    // The three windows sit at x = -1790, -1780 and -1770, all on the left screen. With the fourth
    // already at home, the count must be 3 rather than the 4 windows managed.
    for (platform::WindowId id : {1u, 2u, 3u})
        windows.managed[id] = {100 + id, {-1800.0 + id * 10, 100, 600, 400}};
    windows.managed[4] = {104, {100, 100, 600, 400}}; // already on the main display
    deliver(msg::ExtensionDisplayCommand{left, false});
    EXPECT_EQ(service->status(), "已关闭左扩展屏，并移回 3 个窗口");
    for (platform::WindowId id : {1u, 2u, 3u})
        EXPECT_GE(windows.managed[id].frame.x, 0);
}

TEST_F(ExtensionDisplaySessionTest, CloseWithoutADisplayIdMovesNothing)
{
    // Without an id there is no display whose windows could be looked up, so the window keeps its
    // x of -1800. The close itself still goes to the helper, whose message is shown in place of
    // the usual closing text.
    extensionDisplays.storeStatus({left, A::active, std::nullopt, std::nullopt});
    windows.managed[1] = {101, {-1800, 100, 600, 400}};
    extensionDisplays.scriptedAnswers[left] = {{left, A::inactive, std::nullopt, "已移除"}};
    deliver(msg::ExtensionDisplayCommand{left, false});
    EXPECT_EQ(service->status(), "已移除");
    EXPECT_EQ(windows.managed[1].frame.x, -1800);
}

TEST_F(ExtensionDisplaySessionTest, CloseThatTheHelperFailsIsNotReportedClosed)
{
    activate(right);
    windows.managed[1] = {101, {2000, 100, 600, 400}};
    // The helper's failed answer keeps id 12, since the display is still there. The status text
    // puts the service's own wording before the helper's reason.
    extensionDisplays.scriptedAnswers[right] = {{right, A::failed, 12, "无法移除虚拟显示器"}};
    deliver(msg::ExtensionDisplayCommand{right, false});
    EXPECT_EQ(service->status(), "未能关闭右扩展屏：无法移除虚拟显示器");
    EXPECT_EQ(sequence(right).back().first, A::failed);
}

TEST_F(ExtensionDisplaySessionTest, StopStreamingClosesActiveDisplaysAndEndsACreateInFlight)
{
    activate(left);
    // Set after the left display is active, so only the right create is left waiting when the stop
    // arrives.
    extensionDisplays.answerDelay = std::chrono::seconds(2);
    deliver(msg::ExtensionDisplayCommand{right, true});
    deliver(msg::StopStreaming{});
    EXPECT_THAT(sentOf<msg::StreamingState>(), IsEmpty()); // waits for the create to end
    advance(std::chrono::seconds(5));

    EXPECT_EQ(extensionDisplays.status(left).availability, A::inactive);
    EXPECT_EQ(extensionDisplays.status(right).availability, A::inactive);
    EXPECT_THAT(extensionDisplays.calls, ElementsAre("enable left", "enable right", "disable left", "disable right"));
    // The create sees the stop once the helper answers and goes on to removal without starting a
    // capture on display 12.
    EXPECT_THAT(capture.calls, ::testing::Not(::testing::Contains("startExtension right 12")));
    // The stop's final statuses and `idle` come after both displays are gone.
    const auto statuses = sentOf<msg::ExtensionDisplayStatus>();
    EXPECT_EQ(statuses.back().statuses, extensionDisplays.statuses());
    EXPECT_EQ(sentCases().back(), "streamingState");

    // The slot can be used again afterwards.
    extensionDisplays.answerDelay = {};
    // The delay was cleared above, so this create finishes within deliver() and needs no
    // advance().
    deliver(msg::ExtensionDisplayCommand{right, true});
    EXPECT_EQ(extensionDisplays.status(right).availability, A::active);
}

// Removing one display moves the others, so a capture still running then would report its
// display lost; on a stop or a disconnect every capture ends before the first display goes.
TEST_F(ExtensionDisplaySessionTest, EveryCaptureStopsBeforeAnyDisplayIsRemoved)
{
    const std::vector<std::pair<const char *, TessaroConnectionMessage>> endings{{"stop", msg::StopStreaming{}},
                                                                {"disconnect", msg::Disconnect{}}};
    for (const auto &[name, ending] : endings) {
        SCOPED_TRACE(name);
        deliver(msg::StartStreaming{});
        activate(left);
        activate(right);
        capture.calls.clear();
        extensionDisplays.calls.clear();
        std::vector<std::vector<std::string>> stopsAtEachRemoval;
        // The hook runs while the call is being made, so each entry is a copy of the capture calls
        // up to that removal. Checking capture.calls at the end would not show which came first.
        extensionDisplays.onCall = [&](const std::string &call) {
            if (call.starts_with("disable"))
                stopsAtEachRemoval.push_back(capture.calls);
        };

        deliver(ending);
        advance(std::chrono::seconds(3));
        // Without this count, an ending that removed nothing would pass, as the loop below would
        // have no entries to check.
        ASSERT_EQ(stopsAtEachRemoval.size(), 2u);
        for (const auto &stops : stopsAtEachRemoval)
            EXPECT_THAT(stops, ::testing::IsSupersetOf({"stop", "stopExtension left", "stopExtension right"}));
        // The hook refers to a vector local to this pass, so it must be gone before the next pass
        // begins.
        extensionDisplays.onCall = nullptr;
        // Both endings are followed by a fresh hello, since the disconnect ends the session and
        // the next pass needs a paired peer.
        pair();
    }
}

// ---- The helper dying: its displays stay in the layout until a new helper clears them.

TEST_F(ExtensionDisplaySessionTest, HelperDeathEndsTheCaptureBringsWindowsAndInputHomeThenClears)
{
    deliver(msg::StartStreaming{});
    activate(left);
    input.target = RemoteInputTarget::leftExtension;
    windows.managed[1] = {101, {-1800, 100, 600, 400}};
    capture.calls.clear();
    extensionDisplays.calls.clear();
    std::vector<std::string> captureCallsAtClear;
    std::optional<double> windowXAtClear;
    // Copies the state at the moment of clearing, to prove that the capture had stopped and the
    // window had moved while the display was still in the layout.
    extensionDisplays.onCall = [&](const std::string &call) {
        if (call == "clear leftovers") {
            captureCallsAtClear = capture.calls;
            windowXAtClear = windows.managed[1].frame.x;
        }
    };

    extensionDisplays.helperDies(9);
    // The death does not come through deliver(), so the work it posts has to be run by hand.
    drainEvents();
    EXPECT_THAT(extensionDisplays.calls, ElementsAre("clear leftovers"));
    EXPECT_THAT(captureCallsAtClear, ElementsAre("stopExtension left")); // the main capture goes on
    // Empty if the clearing never happened, so this guards the dereference that follows.
    ASSERT_TRUE(windowXAtClear);
    EXPECT_GE(*windowXAtClear, 0);
    EXPECT_THAT(input.selected, ElementsAre(RemoteInputTarget::mainDisplay));
    // The headset hears of it unasked: input home first, then the statuses.
    EXPECT_THAT(sentCases(), ElementsAre("inputTargetChanged", "extensionDisplayStatus"));
    const auto told = sentOf<msg::ExtensionDisplayStatus>().back().statuses;
    // The failed status carries no display id, and its message includes the exit status given to
    // helperDies().
    EXPECT_EQ(told.at(0), (ExtensionDisplayStatus{left, A::failed, std::nullopt, "虚拟扩展屏辅助组件已退出（状态 9）。"}));
    EXPECT_EQ(service->status(), "虚拟扩展屏辅助组件已退出（状态 9）。");

    // Failed may be enabled again.
    deliver(msg::ExtensionDisplayCommand{left, true});
    EXPECT_EQ(extensionDisplays.status(left).availability, A::active);
}

TEST_F(ExtensionDisplaySessionTest, HelperDeathWithoutDisplaysOnlyUpdatesTheHeadset)
{
    const auto statusBefore = service->status();
    extensionDisplays.helperDies(1);
    drainEvents();
    EXPECT_THAT(sentCases(), ElementsAre("extensionDisplayStatus"));
    EXPECT_THAT(extensionDisplays.calls, IsEmpty()); // no helper is started for nothing
    EXPECT_THAT(capture.calls, IsEmpty());
    // No display was lost, so the text shown on the desktop stays as it was.
    EXPECT_EQ(service->status(), statusBefore);
}

TEST_F(ExtensionDisplaySessionTest, HelperDeathDuringTheCaptureStartOfACreateEndsThatCapture)
{
    // Holds the create between the helper's answer and the end of the capture start, so the helper
    // dies with display 11 made but the slot not yet active.
    capture.extensionStartDelay = std::chrono::seconds(1);
    deliver(msg::ExtensionDisplayCommand{left, true});
    extensionDisplays.helperDies(9);
    advance(std::chrono::seconds(2));
    // The capture start completes after the death, so the create has to stop that capture itself
    // instead of reporting the slot active.
    EXPECT_EQ(capture.calls.back(), "stopExtension left");
    EXPECT_EQ(extensionDisplays.status(left).availability, A::failed);
    EXPECT_EQ(sequence(left).back().first, A::failed);
    EXPECT_EQ(service->status(), "虚拟扩展屏辅助组件已退出（状态 9）。");
    // There is no "disable left": the display goes with the clearing, and the create does not also
    // try to roll it back.
    EXPECT_THAT(extensionDisplays.calls, ElementsAre("enable left", "clear leftovers"));
}

// ---- Close-all: a display may exist whatever its slot's status says.

TEST_F(ExtensionDisplaySessionTest, StopStreamingClosesEverySlotWhoseDisplayMayExist)
{
    struct Case {
        A stored;
        bool closed;
    };
    // A failed or closing slot may still have a display behind it, so the stop removes it as it
    // would an active one. Inactive and unavailable slots are left alone, and their stored status
    // does not change.
    for (const auto &c : {Case{A::failed, true}, Case{A::closing, true}, Case{A::active, true},
                          Case{A::inactive, false}, Case{A::unavailable, false}}) {
        SCOPED_TRACE(transport::toRaw(c.stored));
        extensionDisplays.storeStatus({left, c.stored, 11, std::nullopt});
        // Put back for each case, because a close in the previous one moved it to the main
        // display.
        windows.managed[1] = {101, {-1800, 100, 600, 400}};
        extensionDisplays.calls.clear();
        deliver(msg::StopStreaming{});
        advance(std::chrono::seconds(1));
        EXPECT_EQ(extensionDisplays.calls, c.closed ? std::vector<std::string>{"disable left"} : std::vector<std::string>{});
        EXPECT_EQ(windows.managed[1].frame.x >= 0, c.closed);
        EXPECT_EQ(extensionDisplays.status(left).availability, c.closed ? A::inactive : c.stored);
    }
}

TEST_F(ExtensionDisplaySessionTest, StopStreamingWaitsForACloseUnderWayInsteadOfRemovingTwice)
{
    activate(left);
    extensionDisplays.answerDelay = std::chrono::seconds(1);
    // The close is still waiting for its answer when the stop arrives. The stop joins it rather
    // than sending a second disable, and reports idle once, after the slot is inactive.
    deliver(msg::ExtensionDisplayCommand{left, false});
    deliver(msg::StopStreaming{});
    EXPECT_THAT(sentOf<msg::StreamingState>(), IsEmpty());
    advance(std::chrono::seconds(3));
    EXPECT_THAT(extensionDisplays.calls, ElementsAre("enable left", "disable left"));
    EXPECT_EQ(extensionDisplays.status(left).availability, A::inactive);
    EXPECT_THAT(sentOf<msg::StreamingState>(), ElementsAre(msg::StreamingState{transport::RemoteDesktopState::idle}));
}

TEST_F(ExtensionDisplaySessionTest, DisconnectDuringCaptureStartOfACreateRemovesTheDisplay)
{
    // The delay is on the helper's answer, so the disconnect arrives while the enable is still
    // unanswered. The display that the late answer brings is removed even though the peer has
    // gone.
    extensionDisplays.answerDelay = std::chrono::seconds(1);
    deliver(msg::ExtensionDisplayCommand{left, true});
    deliver(msg::Disconnect{});
    advance(std::chrono::seconds(3));
    EXPECT_EQ(extensionDisplays.status(left).availability, A::inactive);
    EXPECT_THAT(extensionDisplays.calls, ElementsAre("enable left", "disable left"));
}

} // namespace
} // namespace quorvel::testing
