// Placement and recovery of a real client's window under openbox.
#include "desktop/window_placement.h"
#include "platform/linux/gio_workspace.h"
#include "platform/linux/x11/ewmh_window_system.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/randr_test_layout.h"
#include "platform/test_window_process.h"
#include "support/event_loop.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <cmath>
#include <csignal>
#include <fstream>

using namespace quorvel;
using desktop::ExtensionDisplayWindowRecoveryService;
using desktop::ShortcutApplicationWindowPlacementService;
using platform::Rect;

namespace {

// Works against a real X server with a window manager, so requests take effect some time after
// they are made, and tests have to wait for the outcome.
class WindowPlacementX11Test : public ::testing::Test {
protected:
    WindowPlacementX11Test()
    {
        // The members are built before this body runs, so the server is already up. The extension
        // display takes the x range from 1920 to 4480.
        layout.setPrimary("DUMMY0");
        layout.enable("DUMMY2", 1920, 0, 2560, 1440);
        layout.setEdid("DUMMY2", 0x5156, 2);
    }

    // Looked up afresh on each call. A function that returns a value cannot use ASSERT, so a
    // missing output is recorded as a failure and an empty display is returned.
    platform::DisplayInfo extension()
    {
        for (const auto &d : displays.onlineDisplays())
            if (d.name == "DUMMY2")
                return d;
        ADD_FAILURE() << "no extension display";
        return {};
    }

    // Declared first because the other members are constructed from its display name; it also goes
    // last.
    quorvel::testing::XorgDummyServer server{{.windowManager = true}};
    quorvel::testing::RandrTestLayout layout{server.display()};
    platform::EwmhWindowSystem windows{server.display()};
    platform::RandrDisplayDirectory displays{server.display()};
};

} // namespace

TEST_F(WindowPlacementX11Test, ALaunchedApplicationsWindowIsCentredOnTheChosenDisplay)
{
    // The system clock makes the waits between checks real ones, which gives the client time to
    // open its window.
    ShortcutApplicationWindowPlacementService placement(windows, runtime::Clock::system());
    // Opens at 50,50, outside the extension display, so the placement has to carry it across.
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
    // Compared with the first frame and not with 700 x 500, because the frame includes the
    // decorations. The window is above the minimum size and fits the display, so its size must
    // stay.
    EXPECT_EQ(frame->width, initial->width);
    EXPECT_EQ(frame->height, initial->height);
    // Centring may leave half a pixel: a width of 701 on 2560 would start at 929.5.
    EXPECT_LE(std::abs(frame->midX() - target.midX()), 1);
    EXPECT_LE(std::abs(frame->midY() - target.midY()), 1);
    EXPECT_EQ(windows.focusedWindowOf({.pid = app.pid()}), **window);
}

TEST_F(WindowPlacementX11Test, RecoveryBringsWindowsOffTheExtensionDisplayOntoTheMainOne)
{
    quorvel::testing::TestWindowProcess onExtension(server.display(), {"--geometry", "600x400+2500+300"});
    quorvel::testing::TestWindowProcess onMain(server.display(), {"--geometry", "600x400+100+100"});
    std::vector<platform::WindowId> both;
    // Both windows must be listed and have readable frames, since recovery leaves out a window
    // whose frame it cannot read.
    ASSERT_TRUE(quorvel::testing::runUntil([&] {
        both = windows.windows();
        return both.size() == 2 && windows.frame(both[0]) && windows.frame(both[1]);
    }));
    const auto moved = windows.windowsOf({.pid = onExtension.pid()}).front();
    const auto stayed = windows.windowsOf({.pid = onMain.pid()}).front();
    // Waits until the window manager has really put the window on the extension display; before
    // that, recovery would find nothing to move.
    ASSERT_TRUE(quorvel::testing::runUntil([&] {
        const auto f = windows.frame(moved);
        return f && extension().bounds.contains({f->midX(), f->midY()});
    }));
    // Taken before the recovery to show that a window already on the main display is not touched
    // at all.
    const Rect before = *windows.frame(stayed);
    const double width = windows.frame(moved)->width;

    ExtensionDisplayWindowRecoveryService recovery(windows, displays, [] { return true; });
    EXPECT_EQ(recovery.moveWindowsToMainDisplay(extension().id), (ExtensionDisplayWindowRecoveryService::Result{1, 0}));

    const Rect main = displays.mainDisplay()->bounds;
    // Recovery counts a move once the request is accepted and does not check the outcome, so the
    // test waits for the window manager to carry it out.
    EXPECT_TRUE(quorvel::testing::runUntil([&] {
        const auto f = windows.frame(moved);
        return f && std::abs(f->midX() - main.midX()) <= 1 && std::abs(f->midY() - main.midY()) <= 1;
    }));
    EXPECT_EQ(windows.frame(moved)->width, width);
    EXPECT_EQ(windows.frame(stayed), before);
}

// The probe app names no process on its window and takes no part in startup notification; its
// entry's StartupWMClass is all that finds it. Closed and opened again at once, as a user would,
// the new client is given the closed one's window id while the list may still hold the old one:
// the new window is found all the same, every time.
TEST_F(WindowPlacementX11Test, AnAppWithoutAPidIsFoundByItsEntrysWindowClassEachTimeItIsOpened)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid() && QDir(folder.path()).mkpath("applications"));
    // Set before the workspace is made, because GLib keeps the data directory it first reads.
    qputenv("XDG_DATA_HOME", folder.path().toUtf8());
    // The probe is started from its entry and is not handed a display name as the test clients
    // are, so it has to find the server through the environment.
    server.exportDisplay();
    const auto entry = folder.filePath("applications/probe.desktop").toStdString();
    // The stream is a temporary, so the entry is written out and closed by the end of this
    // statement, before it is launched.
    std::ofstream(entry) << "[Desktop Entry]\nType=Application\nName=Probe\nExec=xlogo\nStartupWMClass=XLogo\n";
    platform::GioWorkspace workspace(windows);
    ShortcutApplicationWindowPlacementService placement(windows, runtime::Clock::system());
    const Rect target = extension().bounds;

    std::optional<std::int64_t> running;
    // Four openings give three rounds in which the previous client is closed right after the new
    // launch.
    constexpr int opens = 4;
    for (int open = 1; open <= opens; ++open) {
        SCOPED_TRACE(open);
        const auto launch = workspace.openApplication(entry);
        ASSERT_FALSE(launch.error) << launch.error->detail;
        if (running) // closed just after the launch took its look at the windows
            ::kill(pid_t(*running), SIGTERM);
        // Replaced after the kill, since until then it has to name the previous client.
        running = launch.owner.pid;
        const auto window = quorvel::testing::runTask(placement.waitForWindow(launch.owner));
        ASSERT_TRUE(window && *window) << "the window was not found";
        const auto identities = windows.identities();
        const auto found = std::find_if(identities.begin(), identities.end(),
                                        [&](const platform::WindowIdentity &w) { return w.window == **window; });
        ASSERT_NE(found, identities.end());
        // Together with the class name this proves how the window was found: with a process id on
        // it, a match by id would pass the test without using the entry's class.
        EXPECT_FALSE(found->pid) << "the probe is meant to name no process";
        EXPECT_EQ(found->className, "XLogo");
        const auto result = quorvel::testing::runTask(placement.place(**window, target, false));
        ASSERT_TRUE(result);
        EXPECT_TRUE(result->moved) << result->message;
    }
    // Each client is closed in the round after its own, so the last one is left for here.
    if (running)
        ::kill(pid_t(*running), SIGTERM);
}
