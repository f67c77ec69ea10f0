// Placement and recovery of a real client's window under openbox.
#include "desktop/window_placement.h"
#include "platform/linux/ewmh_window_system.h"
#include "platform/linux/randr_display_directory.h"
#include "platform/randr_test_layout.h"
#include "platform/test_window_process.h"
#include "support/event_loop.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace quorvel;
using desktop::ExtensionDisplayWindowRecoveryService;
using desktop::ShortcutApplicationWindowPlacementService;
using platform::Rect;

namespace {

class WindowPlacementX11Test : public ::testing::Test {
protected:
    WindowPlacementX11Test()
    {
        layout.setPrimary("DUMMY0");
        layout.enable("DUMMY2", 1920, 0, 2560, 1440);
        layout.setEdid("DUMMY2", 0x5156, 2);
    }

    platform::DisplayInfo extension()
    {
        for (const auto &d : displays.onlineDisplays())
            if (d.name == "DUMMY2")
                return d;
        ADD_FAILURE() << "no extension display";
        return {};
    }

    quorvel::testing::XorgDummyServer server{{.windowManager = true}};
    quorvel::testing::RandrTestLayout layout{server.display()};
    platform::EwmhWindowSystem windows{server.display()};
    platform::RandrDisplayDirectory displays{server.display()};
};

} // namespace

TEST_F(WindowPlacementX11Test, ALaunchedApplicationsWindowIsCentredOnTheChosenDisplay)
{
    ShortcutApplicationWindowPlacementService placement(windows, runtime::Clock::system());
    quorvel::testing::TestWindowProcess app(server.display(), {"--geometry", "700x500+50+50"});

    const auto window = quorvel::testing::runTask(placement.waitForWindow({.pid = app.pid()}));
    ASSERT_TRUE(window && *window) << "no window within the checks";
    const Rect target = extension().bounds;
    const auto initial = windows.frame(**window); // the client's 700x500 and its decorations
    ASSERT_TRUE(initial);
    const auto result = quorvel::testing::runTask(placement.place(**window, target, true));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, (ShortcutApplicationWindowPlacementService::Result{
                           true, true, ShortcutApplicationWindowPlacementService::movedMessage}));

    const auto frame = windows.frame(**window);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width, initial->width);
    EXPECT_EQ(frame->height, initial->height);
    EXPECT_LE(std::abs(frame->midX() - target.midX()), 1);
    EXPECT_LE(std::abs(frame->midY() - target.midY()), 1);
    EXPECT_EQ(windows.focusedWindowOf({.pid = app.pid()}), **window);
}

TEST_F(WindowPlacementX11Test, RecoveryBringsWindowsOffTheExtensionDisplayOntoTheMainOne)
{
    quorvel::testing::TestWindowProcess onExtension(server.display(), {"--geometry", "600x400+2500+300"});
    quorvel::testing::TestWindowProcess onMain(server.display(), {"--geometry", "600x400+100+100"});
    std::vector<platform::WindowId> both;
    ASSERT_TRUE(quorvel::testing::runUntil([&] {
        both = windows.windows();
        return both.size() == 2 && windows.frame(both[0]) && windows.frame(both[1]);
    }));
    const auto moved = windows.windowsOf({.pid = onExtension.pid()}).front();
    const auto stayed = windows.windowsOf({.pid = onMain.pid()}).front();
    ASSERT_TRUE(quorvel::testing::runUntil([&] {
        const auto f = windows.frame(moved);
        return f && extension().bounds.contains({f->midX(), f->midY()});
    }));
    const Rect before = *windows.frame(stayed);
    const double width = windows.frame(moved)->width;

    ExtensionDisplayWindowRecoveryService recovery(windows, displays, [] { return true; });
    EXPECT_EQ(recovery.moveWindowsToMainDisplay(extension().id), (ExtensionDisplayWindowRecoveryService::Result{1, 0}));

    const Rect main = displays.mainDisplay()->bounds;
    EXPECT_TRUE(quorvel::testing::runUntil([&] {
        const auto f = windows.frame(moved);
        return f && std::abs(f->midX() - main.midX()) <= 1 && std::abs(f->midY() - main.midY()) <= 1;
    }));
    EXPECT_EQ(windows.frame(moved)->width, width);
    EXPECT_EQ(windows.frame(stayed), before);
}
