/*
 * Starts a headless session, has a client paint in it, and checks that the session's runtime
 * folder is gone once the session is destroyed.
 */
#include "support/gnome_session.h"
#include "support/wayland/wayland_client_process.h"

#include <gtest/gtest.h>

#include <filesystem>

using quorvel::testing::HeadlessGnomeSession;
using quorvel::testing::WaylandClientProcess;

TEST(HeadlessGnomeSession, ShowsAFullscreenClientOnItsVirtualMonitorAndCleansUp)
{
    std::string runtimeDir;
    {
        HeadlessGnomeSession session;
        runtimeDir = session.runtimeDir();
        EXPECT_TRUE(std::filesystem::exists(runtimeDir + "/" + session.waylandDisplay()));
        // Declared after the session, so it is destroyed first, while the session object still
        // exists.
        WaylandClientProcess surface(QUORVEL_TEST_WAYLAND_SURFACE, session.environment());
        EXPECT_EQ(surface.waitForLineStartingWith("ready"), "ready 1920 1080") << surface.errors();
        surface.send("colour ff0000");
        EXPECT_EQ(surface.waitForLineStartingWith("painted"), "painted ff0000");
    }
    EXPECT_FALSE(std::filesystem::exists(runtimeDir));
}
