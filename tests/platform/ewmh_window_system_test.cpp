/*
 * Runs EwmhWindowSystem against a real X server, with helper processes that open the windows.
 * Requests to a window manager take effect some time after the call returns, so the tests poll
 * with eventually() before they judge a result. The last test runs without a manager and writes
 * the client list itself, to fix a state that would otherwise be a matter of timing.
 */
#include "platform/linux/x11/ewmh_window_system.h"
#include "platform/test_window_process.h"
#include "support/wait.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

using namespace quorvel::platform;
using quorvel::testing::TestWindowProcess;
using quorvel::testing::XorgDummyServer;
using quorvel::testing::eventually;

namespace quorvel::platform {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of Rect.
// A frame prints as 640x480+700+250.
void PrintTo(const Rect &r, std::ostream *out)
{
    *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y;
}
} // namespace quorvel::platform

namespace {

class EwmhWindowSystemTest : public ::testing::Test {
protected:
    // Declared before windows, because members are built in this order and windows needs the
    // display; at the end windows goes first, while the server still runs.
    XorgDummyServer server{{.windowManager = true}};
    EwmhWindowSystem windows{server.display()};

    WindowId windowOf(const TestWindowProcess &process)
    {
        std::vector<WindowId> found;
        // The lambda stores the reply it tests, so the list returned from is the very one that was
        // not empty. If the wait fails the result is 0, and the test goes on.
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
    // Rules out the 0 that windowOf gives when it finds nothing.
    ASSERT_NE(window, 0u);
    ASSERT_NE(window, other);
    EXPECT_EQ(windows.windowsOf({.pid = first.pid()}), std::vector<WindowId>{window});
    EXPECT_EQ(windows.windows().size(), 2u);

    // The frame includes the decorations, so it is larger than the client area.
    ASSERT_TRUE(eventually([&] { return windows.frame(window) && windows.frame(window)->height > 300; }));

    ASSERT_TRUE(windows.setSize(window, {640, 480}));
    ASSERT_TRUE(windows.setPosition(window, {700, 250}));
    // The result is left unused on purpose: the comparison below repeats the check and prints the
    // actual frame if it differs.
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
    // Waits until the window has really taken the screen's width; a move sent before that would
    // test an ordinary window.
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
    // Restoring a window also has to give it the focus, though activate was not called.
    EXPECT_TRUE(eventually([&] { return windows.focusedWindowOf({.pid = process.pid()}) == window; }));
}

TEST_F(EwmhWindowSystemTest, AGoneWindowHasNoFrameAndRefusesMoves)
{
    // Held by pointer so that the process can be ended in mid-test, while the server and the
    // window id live on.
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

// A manager under load lags behind a closing client: its list still names the closed window.
// That window is no one's, so it must not pass for a running instance of its app.
TEST(EwmhWindowIdentities, AClosedWindowStillOnTheManagersListIsNoIdentity)
{
    XorgDummyServer bare; // no manager: the list below is ours to write
    xcb_connection_t *c = xcb_connect(bare.display().c_str(), nullptr);
    // xcb_connect returns an object even when it fails, so the error has to be asked for.
    ASSERT_FALSE(xcb_connection_has_error(c));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const auto window = [&] {
        const xcb_window_t id = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, id, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, 0, nullptr);
        // WM_CLASS is two null-terminated strings, the instance name and then the class. sizeof
        // counts the literal's own final null too, which gives 6 + 6 = 12 bytes.
        constexpr char wmClass[] = "xlogo\0XLogo";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof wmClass,
                            wmClass);
        return id;
    };
    const xcb_window_t open = window(), closed = window();
    xcb_destroy_window(c, closed);
    const char listName[] = "_NET_CLIENT_LIST";
    // The 0 lets the server create the atom, since no manager has done so here. Names are sent by
    // length, hence the final null is taken off.
    const auto list = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof listName - 1, listName), nullptr);
    ASSERT_TRUE(list);
    const xcb_window_t listed[] = {closed, open};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, list->atom, XCB_ATOM_WINDOW, 32, 2, listed);
    std::free(list);
    // xcb buffers requests, and a server handles one connection's requests in order. Waiting for
    // this reply therefore proves that the list is in place before a second connection reads it.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // all of it applied

    EwmhWindowSystem windows(bare.display());
    // windows() hands back the manager's list as it stands, the closed window included;
    // identities() is where it falls out.
    EXPECT_EQ(windows.windows(), (std::vector<WindowId>{closed, open}));
    const auto identities = windows.identities();
    ASSERT_EQ(identities.size(), 1u);
    EXPECT_EQ(identities[0].window, open);
    EXPECT_EQ(identities[0].className, "XLogo");
    EXPECT_EQ(identities[0].instance, screen->root); // not reparented: its parent is the root
    xcb_disconnect(c);
}
