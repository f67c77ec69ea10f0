#include "support/x_server.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

using quorvel::testing::XorgDummyServer;

TEST(XorgDummyServer, ServesAConnectableDisplayWithAWindowManager)
{
    XorgDummyServer server({.windowManager = true});
    xcb_connection_t *connection = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    EXPECT_EQ(screen->width_in_pixels, 1920);
    EXPECT_EQ(screen->height_in_pixels, 1080);
    xcb_disconnect(connection);
}
