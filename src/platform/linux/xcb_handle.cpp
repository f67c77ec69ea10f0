/*
 * Opens an X connection and settles on its default screen, or throws with the connection closed,
 * and looks up atoms by name.
 */
#include "platform/linux/xcb_handle.h"

#include <cstring>
#include <stdexcept>

namespace quorvel::platform::xcb {

Connection::Connection(const std::string &displayName)
{
    connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber_);
    // xcb_connect returns an object even when it fails, and that object still has to be
    // disconnected.
    if (xcb_connection_has_error(connection_)) {
        xcb_disconnect(connection_);
        throw std::runtime_error("cannot connect to the X server " + displayName);
    }
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(connection_));
    for (int i = 0; i < screenNumber_ && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(connection_);
        throw std::runtime_error("the X server has no screen " + std::to_string(screenNumber_));
    }
    // This points into setup data the connection owns, so it is valid only until the disconnect.
    screen_ = screens.data;
}

Connection::~Connection()
{
    xcb_disconnect(connection_);
}

xcb_atom_t Connection::atom(const char *name, bool onlyIfExists) const
{
    const auto cookie = xcb_intern_atom(connection_, onlyIfExists, std::uint16_t(std::strlen(name)), name);
    xcb_generic_error_t *error = nullptr;
    const auto got = reply(xcb_intern_atom_reply(connection_, cookie, &error), error);
    return got ? got->atom : XCB_ATOM_NONE;
}

} // namespace quorvel::platform::xcb
