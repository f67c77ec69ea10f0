#include "platform/linux/ewmh_window_system.h"
#include "platform/test_window_process.h"
#include "support/wait.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

using namespace quorvel::platform;
using quorvel::testing::TestWindowProcess;
using quorvel::testing::XorgDummyServer;
using quorvel::testing::eventually;

namespace quorvel::platform {
void PrintTo(const Rect &r, std::ostream *out)
{
    *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}
} // namespace quorvel::platform

namespace {

class EwmhWindowSystemTest : public ::testing::Test {
protected:
    XorgDummyServer server{{.windowManager = true}};
    EwmhWindowSystem windows{server.display()};

    WindowId windowOf(const TestWindowProcess &process)
    {
        std::vector<WindowId> found;
        EXPECT_TRUE(eventually([&] { return !(found = windows.windowsOf({.pid = process.pid()})).empty(); }))
            << "no window of " << process.pid() << " among " << windows.windows().size();
        return found.empty() ? 0 : found.front();
    }
};

} // namespace

TEST_F(EwmhWindowSystemTest, FindsWindowsByProcessAndMovesTheirOuterFrames)
{
    TestWindowProcess first(server.display(), {"--geometry", "400x300+100+100"});
    TestWindowProcess second(server.display());
    const WindowId window = windowOf(first);
    const WindowId other = windowOf(second);
    ASSERT_NE(window, 0u);
    ASSERT_NE(window, other);
    EXPECT_EQ(windows.windowsOf({.pid = first.pid()}), std::vector<WindowId>{window});
    EXPECT_EQ(windows.windows().size(), 2u);

    // The frame includes the decorations, so it is larger than the client area.
    ASSERT_TRUE(eventually([&] { return windows.frame(window) && windows.frame(window)->height > 300; }));

    ASSERT_TRUE(windows.setSize(window, {640, 480}));
    ASSERT_TRUE(windows.setPosition(window, {700, 250}));
    eventually([&] { return windows.frame(window) == Rect{700, 250, 640, 480}; });
    EXPECT_EQ(windows.frame(window), (Rect{700, 250, 640, 480}));

    windows.activate(window);
    EXPECT_TRUE(eventually([&] { return windows.focusedWindowOf({.pid = first.pid()}) == window; }));
    EXPECT_FALSE(windows.focusedWindowOf({.pid = second.pid()}));
}

TEST_F(EwmhWindowSystemTest, MaximizedWindowsAreReleasedBeforeAMove)
{
    TestWindowProcess process(server.display(), {"--maximized"});
    const WindowId window = windowOf(process);
    ASSERT_TRUE(eventually([&] { return windows.frame(window) && windows.frame(window)->width >= 1900; }));
    ASSERT_TRUE(windows.setSize(window, {500, 400}));
    ASSERT_TRUE(windows.setPosition(window, {200, 150}));
    eventually([&] { return windows.frame(window) == Rect{200, 150, 500, 400}; });
    EXPECT_EQ(windows.frame(window), (Rect{200, 150, 500, 400}));
}

TEST_F(EwmhWindowSystemTest, MinimizedWindowsAreSeenAndRestored)
{
    TestWindowProcess process(server.display(), {"--iconic"});
    const WindowId window = windowOf(process);
    ASSERT_TRUE(eventually([&] { return windows.isMinimized(window); }));
    windows.unminimize(window);
    EXPECT_TRUE(eventually([&] { return !windows.isMinimized(window); }));
    EXPECT_TRUE(eventually([&] { return windows.focusedWindowOf({.pid = process.pid()}) == window; }));
}

TEST_F(EwmhWindowSystemTest, AGoneWindowHasNoFrameAndRefusesMoves)
{
    auto process = std::make_unique<TestWindowProcess>(server.display());
    const WindowId window = windowOf(*process);
    const pid_t pid = process->pid();
    process.reset();
    ASSERT_TRUE(eventually([&] { return windows.windowsOf({.pid = pid}).empty(); }));
    EXPECT_FALSE(windows.frame(window));
    EXPECT_FALSE(windows.setPosition(window, {0, 0}));
    EXPECT_FALSE(windows.setSize(window, {100, 100}));
    EXPECT_FALSE(windows.isMinimized(window));
}
