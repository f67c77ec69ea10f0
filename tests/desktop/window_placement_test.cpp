/*
 * Checks how application windows are placed on a chosen display and how windows are brought back
 * from an extension display, using a fake window system that logs each request. Placement tasks
 * run in virtual time, so both the requests and the exact waiting time can be compared. Recovery
 * is a plain call that returns its counts at once and needs no clock. Expected positions are
 * worked out from display bounds that do not start at the origin, so a forgotten offset shows.
 */
#include "desktop/window_placement.h"
#include "support/fake_display_directory.h"
#include "support/fake_window_system.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace quorvel;
using desktop::ExtensionDisplayWindowRecoveryService;
using desktop::ShortcutApplicationWindowPlacementService;
using platform::Rect;
using runtime::Clock;
using Log = std::vector<std::string>;
using Placement = ShortcutApplicationWindowPlacementService;

namespace {

// The value stays empty if the task did not end, which is how a timeout shows in the tests.
template <typename T>
struct Outcome {
    std::optional<T> value;
    Clock::Duration took{};
};

// The task is taken by value so that the coroutine frame keeps it alive. The clock and the outcome
// are the caller's and must live until the task has ended.
template <typename T>
QCoro::Task<> record(QCoro::Task<T> task, runtime::VirtualClock *clock, Outcome<T> *outcome)
{
    const auto start = clock->now();
    T value = co_await std::move(task);
    outcome->took = clock->now() - start;
    outcome->value.emplace(std::move(value));
}

// Runs the task to its end, moving virtual time a millisecond at a time.
template <typename T>
Outcome<T> runInVirtualTime(runtime::VirtualClock &clock, QCoro::Task<T> task)
{
    Outcome<T> outcome;
    auto running = record(std::move(task), &clock, &outcome);
    // Stops after one virtual minute, so a task that hangs fails its test instead of blocking it;
    // the longest wait expected here is under 3 s. A task that ends without waiting leaves the
    // clock where it was and reports 0 ms.
    for (int i = 0; i < 60'000 && !outcome.value; ++i)
        clock.advance(1ms);
    return outcome;
}

const Rect display{1920, 0, 1920, 1080};

class PlacementTest : public ::testing::Test {
protected:
    quorvel::testing::FakeWindowSystem windows;
    runtime::VirtualClock clock;
    Placement placement{windows, clock};

    Outcome<Placement::Result> place(platform::WindowId id, Rect bounds = display, bool activated = true)
    {
        return runInVirtualTime(clock, placement.place(id, bounds, activated));
    }
};

} // namespace

TEST_F(PlacementTest, SizesTheWindowToFitAndCentresItOnTheDisplay)
{
    // The usable area is the display less 44 on each side, here 1832 x 992. Sizes are raised to at
    // least 480 x 320 and then cut to that area, so a display 488 wide gives 400, below the
    // minimum. The default 1120 x 760 is centred at 1920 + (1920 - 1120) / 2 = 2320 and (1080 -
    // 760) / 2 = 160.
    const struct {
        const char *name;
        std::optional<Rect> frame;
        Rect bounds;
        Log expected;
    } cases[] = {
        {"unreadable frame: the default size", std::nullopt, display, {"size 1 1120x760", "position 1 2320,160"}},
        {"a small window is enlarged", Rect{0, 0, 300, 200}, display, {"size 1 480x320", "position 1 2640,380"}},
        {"a narrow display limits the width", Rect{0, 0, 300, 200}, Rect{0, 0, 488, 1000},
         {"size 1 400x320", "position 1 44,340"}},
        {"a fitting window keeps its size", Rect{0, 0, 800, 600}, display, {"size 1 800x600", "position 1 2480,240"}},
        {"a huge window fits the inset area", Rect{0, 0, 5000, 5000}, display,
         {"size 1 1832x992", "position 1 1964,44"}},
    };
    for (const auto &c : cases) {
        // The fake carries out the changes it is asked for, so each case needs its window put
        // back.
        windows.windowsById = {{1, {.frame = c.frame}}};
        windows.log.clear();
        const auto outcome = place(1, c.bounds);
        Log expected{"activate 1"};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        EXPECT_EQ(windows.log, expected) << c.name;
        EXPECT_EQ(outcome.value, (Placement::Result{true, true, Placement::movedMessage})) << c.name;
        // A single attempt: the frame is checked 90 ms after the request and found in place.
        EXPECT_EQ(outcome.took, 90ms) << c.name;
    }
}

TEST_F(PlacementTest, GivesUpAfterEightAttemptsWhenTheMoveIsNotSeen)
{
    const struct {
        const char *name;
        quorvel::testing::FakeWindowSystem::Window window;
        Clock::Duration took;
    } cases[] = {
        // Each attempt checks after 90 ms; all but the last wait 150 ms more.
        {"a window that stays where it is", {.frame = Rect{0, 0, 800, 600}, .ignoresChanges = true}, 8 * 90ms + 7 * 150ms},
        // Nothing to check: only the waits between attempts.
        {"a window that refuses every change", {.frame = Rect{0, 0, 800, 600}, .refusesChanges = true}, 7 * 150ms},
    };
    for (const auto &c : cases) {
        windows.windowsById = {{1, c.window}};
        windows.log.clear();
        const auto outcome = place(1, display, false);
        EXPECT_EQ(outcome.value, (Placement::Result{false, false, Placement::notConfirmedMessage})) << c.name;
        EXPECT_EQ(outcome.took, c.took) << c.name;
        // Refused requests are logged too, so both cases show the eight attempts.
        EXPECT_EQ(std::count(windows.log.begin(), windows.log.end(), "size 1 800x600"), 8) << c.name;
    }
    // Elsewhere the messages are compared through these constants, so this is where their wording
    // is pinned down.
    EXPECT_STREQ(Placement::notConfirmedMessage,
                 "应用已置顶，但窗口管理器未确认窗口已移到目标屏幕。请确认该应用不是全屏或受保护窗口。");
    EXPECT_STREQ(Placement::movedMessage, "已置顶并移到目标屏幕。");
}

TEST_F(PlacementTest, WaitingForAWindowPrefersTheFocusedOneAndRestoresItIfMinimized)
{
    windows.windowsById = {{1, {.pid = 42, .frame = Rect{0, 0, 100, 100}}},
                           {2, {.pid = 42, .frame = Rect{0, 0, 100, 100}, .minimized = true}},
                           {3, {.pid = 7, .frame = Rect{0, 0, 100, 100}}}};
    windows.focused = 2;
    // Window 1 could be used as it stands, but the focused window wins although it is minimized.
    // The first check comes at once, hence no time taken.
    auto outcome = runInVirtualTime(clock, placement.waitForWindow({.pid = 42}));
    EXPECT_EQ(outcome.value, std::optional<platform::WindowId>(2));
    EXPECT_EQ(outcome.took, 0ms);
    EXPECT_EQ(windows.log, Log{"unminimize 2"});

    // Not focused: the first window whose frame can be read.
    windows.windowsById = {{1, {.pid = 42}}, {2, {.pid = 42, .frame = Rect{0, 0, 100, 100}}}};
    windows.focused.reset();
    // Window 1 comes first but has no readable frame, so it is passed over.
    outcome = runInVirtualTime(clock, placement.waitForWindow({.pid = 42}));
    EXPECT_EQ(outcome.value, std::optional<platform::WindowId>(2));
}

TEST_F(PlacementTest, WaitingForAWindowChecksTwentyTimes)
{
    windows.windowsById = {{1, {.pid = 7, .frame = Rect{0, 0, 100, 100}}}};
    auto outcome = runInVirtualTime(clock, placement.waitForWindow({.pid = 42}));
    // The outer optional says that the task ended, the inner one that it found no window.
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, std::nullopt);
    // Twenty checks have nineteen waits between them, since the first check comes at once: 2850
    // ms.
    EXPECT_EQ(outcome.took, 19 * 150ms);

    // A window that shows up meanwhile is found at the next check.
    Outcome<std::optional<platform::WindowId>> late;
    auto running = record(placement.waitForWindow({.pid = 42}), &clock, &late);
    clock.advance(400ms);
    windows.windowsById[5] = {.pid = 42, .frame = Rect{0, 0, 10, 10}};
    clock.advance(100ms);
    ASSERT_TRUE(late.value);
    EXPECT_EQ(*late.value, std::optional<platform::WindowId>(5));
    // Checks fall at 0, 150, 300 and 450 ms. The window appears at 400 ms and is found at 450 ms,
    // although the clock was moved on to 500 ms in one go.
    EXPECT_EQ(late.took, 450ms);

    // Cancelled, the waits count as elapsed: all checks run at once.
    runtime::CancellationToken token;
    token.cancel();
    outcome = runInVirtualTime(clock, placement.waitForWindow({.pid = 99}, token));
    // No window has this process id, so without the cancelled token this would take the full 2850
    // ms.
    EXPECT_EQ(outcome.took, 0ms);
}

namespace {

class RecoveryTest : public ::testing::Test {
protected:
    RecoveryTest()
    {
        // The extension display begins where the main one ends, at x = 1440, so a window can lie
        // across both.
        displays.displays = {{1, {0, 0, 1440, 900}, 0, 0, true, "main"}, {2, {1440, 0, 1920, 1080}, 0x5156, 2, false, "right"}};
    }
    quorvel::testing::FakeWindowSystem windows;
    quorvel::testing::FakeDisplayDirectory displays;
    bool allowed = true;
    // The permission is asked through the closure, so a test can withdraw it after the service was
    // built.
    ExtensionDisplayWindowRecoveryService recovery{windows, displays, [this] { return allowed; }};
};

} // namespace

TEST_F(RecoveryTest, MovesTheWindowsThatBelongToTheDisplayOntoTheMainOne)
{
    // An 800 x 600 window is centred on the 1440 x 900 main display at 320,150. The left edge case
    // has its centre at 1040 + 400 = 1440. The right edge is at 3360: a window at 2960 has its
    // centre right there and 400 of its 800 on the display, while one at 2959 has 401. Too large a
    // window is cut to the display less 36 on each side, 1368 x 828. Unlike placement, a small one
    // is not enlarged, and the position is set before the size.
    const struct {
        const char *name;
        Rect frame;
        Log expected; // empty: not moved
    } cases[] = {
        {"centre on the display", {2000, 100, 800, 600}, {"position 1 320,150", "size 1 800x600"}},
        {"centre on its left edge, which belongs to it", {1040, 100, 800, 600}, {"position 1 320,150", "size 1 800x600"}},
        // The right edge belongs to no display, and exactly half the area is not enough.
        {"exactly half on it, centre on its right edge", {2960, 100, 800, 600}, {}},
        {"one pixel more on it", {2959, 100, 800, 600}, {"position 1 320,150", "size 1 800x600"}},
        {"entirely on the main display", {100, 100, 800, 600}, {}},
        {"larger than the main display", {1500, 0, 2000, 1500}, {"position 1 36,36", "size 1 1368x828"}},
        {"small: keeps its size", {3000, 500, 200, 100}, {"position 1 620,400", "size 1 200x100"}},
    };
    for (const auto &c : cases) {
        windows.windowsById = {{1, {.frame = c.frame}}};
        windows.log.clear();
        const auto result = recovery.moveWindowsToMainDisplay(2);
        EXPECT_EQ(windows.log, c.expected) << c.name;
        EXPECT_EQ(result, (ExtensionDisplayWindowRecoveryService::Result{c.expected.empty() ? 0 : 1, 0})) << c.name;
    }
}

TEST_F(RecoveryTest, CountsFailuresAndSkipsWhatItCannotRead)
{
    windows.windowsById = {
        {1, {.frame = Rect{2000, 100, 800, 600}}},
        {2, {.frame = Rect{2100, 100, 800, 600}, .refusesChanges = true}},
        {3, {.frame = std::nullopt}},
        {4, {.frame = Rect{2200, 100, 800, 600}, .ignoresChanges = true}}, // the move is not checked
    };
    // Windows 1 and 4 count as moved and window 2 as failed; window 3 cannot be read and counts as
    // neither.
    EXPECT_EQ(recovery.moveWindowsToMainDisplay(2), (ExtensionDisplayWindowRecoveryService::Result{2, 1}));

    // Without a main display every window that had to move fails: the two still there.
    displays.displays[0].bounds = {};
    // Window 1 is on the main display since the first call, so the two failures are windows 2 and
    // 4.
    EXPECT_EQ(recovery.moveWindowsToMainDisplay(2), (ExtensionDisplayWindowRecoveryService::Result{0, 2}));
}

TEST_F(RecoveryTest, DoesNothingWithoutPermissionOrForAnUnknownDisplay)
{
    windows.windowsById = {{1, {.frame = Rect{2000, 100, 800, 600}}}};
    // The window would have to move for display 2, so the zero counts come from the unknown id
    // here and from the withdrawn permission below.
    EXPECT_EQ(recovery.moveWindowsToMainDisplay(99), ExtensionDisplayWindowRecoveryService::Result{});
    allowed = false;
    EXPECT_EQ(recovery.moveWindowsToMainDisplay(2), ExtensionDisplayWindowRecoveryService::Result{});
    EXPECT_EQ(windows.log, Log{});
}
