/*
 * Connects to the dummy server as an ordinary xcb client and checks the screen size and that the
 * window manager's client list starts empty.
 */
#include "support/x_server.h"

#include <xcb/xcb.h>

#include <gtest/gtest.h>

using quorvel::testing::XorgDummyServer;

TEST(XorgDummyServer, ServesAConnectableDisplayWithAWindowManager)
{
    XorgDummyServer server({.windowManager = true});
    xcb_connection_t *connection = xcb_connect(server.display().c_str(), nullptr);
    // xcb_connect does not return null on failure; the error shows only here, and the setup read
    // next needs a working connection.
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    EXPECT_EQ(screen->width_in_pixels, 1920);
    EXPECT_EQ(screen->height_in_pixels, 1080);
    xcb_disconnect(connection);
}

TEST(XorgDummyServer, HandsOverAWindowManagerThatManagesNoWindowYet)
{
    // Tests count the managed windows from the start, so the readiness probe must be gone.
    XorgDummyServer server({.windowManager = true});
    xcb_connection_t *connection = xcb_connect(server.display().c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const char name[] = "_NET_CLIENT_LIST";
    // The 1 is only_if_exists, so asking does not create the atom. sizeof counts the terminating
    // null, which is not part of the name, hence the minus one.
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, sizeof name - 1, name), nullptr);
    xcb_get_property_reply_t *clients =
        atom ? xcb_get_property_reply(
                   connection, xcb_get_property(connection, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1024), nullptr)
             : nullptr;
    ASSERT_TRUE(clients) << "the window manager publishes its client list";
    EXPECT_EQ(xcb_get_property_value_length(clients), 0);
    free(clients);
    free(atom);
    xcb_disconnect(connection);
}
