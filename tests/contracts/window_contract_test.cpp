// What every WindowSystem does alike: run against EWMH with openbox on an Xorg-dummy server and
// against our shell extension in a headless gnome-shell.
#include "window_contract.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace quorvel::platform {
void PrintTo(const Rect &r, std::ostream *out) { *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y; }
} // namespace quorvel::platform

namespace {

using namespace quorvel::platform;
using quorvel::testing::eventually;
using Shown = quorvel::testing::WindowSubject::Shown;

class WindowSystemContract : public ::testing::Test {
protected:
    // The window of that process, once the window system lists it.
    WindowId windowOf(std::int64_t pid)
    {
        std::vector<WindowId> found;
        EXPECT_TRUE(eventually([&] { return !(found = windows.windowsOf({.pid = pid})).empty(); }))
            << "no window of " << pid << " among " << windows.windows().size();
        return found.empty() ? 0 : found.front();
    }

    // Opens a window and waits until the window manager has given it the focus, as it gives each
    // new window, so that no focus still to come for it can undo an activation.
    std::pair<std::int64_t, WindowId> openFocused()
    {
        const std::int64_t pid = subject->openWindow();
        const WindowId window = windowOf(pid);
        EXPECT_TRUE(eventually([&] { return windows.activeWindow() == window; })) << "the new window got no focus";
        return {pid, window};
    }

    bool listed(WindowId window)
    {
        const auto all = windows.windows();
        return std::find(all.begin(), all.end(), window) != all.end();
    }

    std::unique_ptr<quorvel::testing::WindowSubject> subject = quorvel::testing::makeWindowSubject();
    WindowSystem &windows = subject->windows();
};

// Each binary names the suite after its backend, so that the test names differ.
using WINDOW_CONTRACT = WindowSystemContract;

// Each window is listed once, with who made it; a closed one is gone from the list, and every
// call about it says so.
TEST_F(WINDOW_CONTRACT, ListsEachWindowWithItsMakerUntilItCloses)
{
    ASSERT_TRUE(windows.listsWindows());
    const std::int64_t first = subject->openWindow(), second = subject->openWindow();
    const WindowId window = windowOf(first), other = windowOf(second);
    ASSERT_NE(window, 0u);
    ASSERT_NE(other, 0u);
    EXPECT_NE(window, other);
    EXPECT_EQ(windows.windowsOf({.pid = first}), std::vector<WindowId>{window});
    EXPECT_TRUE(listed(window));
    EXPECT_TRUE(listed(other));
    const auto identities = windows.identities();
    const auto identity =
        std::find_if(identities.begin(), identities.end(), [&](const auto &i) { return i.window == window; });
    ASSERT_NE(identity, identities.end());
    EXPECT_EQ(identity->pid, first);
    EXPECT_EQ(identity->className, "quorvel-test-window");
    EXPECT_TRUE(windows.frame(window));

    subject->closeWindow(first);
    ASSERT_TRUE(eventually([&] { return !listed(window); })) << "the closed window stayed on the list";
    EXPECT_TRUE(windows.windowsOf({.pid = first}).empty());
    EXPECT_FALSE(windows.frame(window));
    EXPECT_FALSE(windows.setPosition(window, {0, 0}));
    EXPECT_FALSE(windows.setSize(window, {300, 200}));
    EXPECT_FALSE(windows.isMinimized(window));
    EXPECT_TRUE(listed(other));
}

// A size and then a place land as asked, on the outer frame, wherever the window was and however
// it was shown: a maximized window leaves that state first.
TEST_F(WINDOW_CONTRACT, MovesAndResizesTheOuterFrameAlsoOfAMaximizedWindow)
{
    const struct {
        const char *name;
        Shown shown;
        Rect frame;
    } cases[] = {
        {"normal", Shown::normal, {700, 250, 640, 480}},
        {"normal, elsewhere", Shown::normal, {40, 600, 900, 400}},
        {"maximized", Shown::maximized, {200, 150, 500, 400}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const WindowId window = windowOf(subject->openWindow(c.shown));
        ASSERT_NE(window, 0u);
        if (c.shown == Shown::maximized) {
            ASSERT_TRUE(eventually([&] { return windows.frame(window).value_or(Rect{}).width >= 1900; }));
        }
        ASSERT_TRUE(windows.setSize(window, {c.frame.width, c.frame.height}));
        ASSERT_TRUE(windows.setPosition(window, {c.frame.x, c.frame.y}));
        EXPECT_TRUE(eventually([&] { return windows.frame(window) == c.frame; }))
            << "the frame is " << ::testing::PrintToString(windows.frame(window).value_or(Rect{}));
    }
}

// Activating raises and focuses: the window activated is the active one, and the focused window of
// its owner, and no longer the other's.
TEST_F(WINDOW_CONTRACT, ActivatingAWindowFocusesIt)
{
    const auto [first, a] = openFocused();
    const auto [second, b] = openFocused();
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    for (const auto &[window, owner, otherOwner] :
         {std::tuple{a, first, second}, std::tuple{b, second, first}, std::tuple{a, first, second}}) {
        windows.activate(window);
        EXPECT_TRUE(eventually([&] { return windows.activeWindow() == window; })) << window;
        EXPECT_EQ(windows.focusedWindowOf({.pid = owner}), window);
        EXPECT_FALSE(windows.focusedWindowOf({.pid = otherOwner}));
    }
}

TEST_F(WINDOW_CONTRACT, AMinimizedWindowIsSeenAndBroughtBack)
{
    const WindowId window = windowOf(subject->openWindow(Shown::minimized));
    ASSERT_NE(window, 0u);
    ASSERT_TRUE(eventually([&] { return windows.isMinimized(window); }));
    windows.unminimize(window);
    EXPECT_TRUE(eventually([&] { return !windows.isMinimized(window); }));
    EXPECT_TRUE(listed(window));
}

} // namespace
