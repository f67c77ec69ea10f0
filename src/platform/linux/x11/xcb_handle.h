#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

// Small owners for XCB's malloc'd replies and for a connection, shared by the X11 backends and
// by Gantry. Header-only, so that Gantry shares them without linking anything of the app.
namespace quorvel::platform::xcb {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// Takes the reply of a request; an error reply is dropped, so callers see only "no reply".
template <typename T>
Reply<T> reply(T *raw, xcb_generic_error_t *error)
{
    std::free(error);
    return Reply<T>(raw);
}

// The atom of `name`; XCB_ATOM_NONE when it cannot be had.
inline xcb_atom_t internAtom(xcb_connection_t *connection, std::string_view name, bool onlyIfExists = false)
{
    const auto cookie = xcb_intern_atom(connection, onlyIfExists, std::uint16_t(name.size()), name.data());
    xcb_generic_error_t *error = nullptr;
    const auto got = reply(xcb_intern_atom_reply(connection, cookie, &error), error);
    return got ? got->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// One client connection and its default screen. Each backend instance has its own, so an
// instance can live on any one thread without sharing XCB state with another.
class Connection {
public:
    // An empty name means $DISPLAY. Throws std::runtime_error when the server cannot be reached.
    explicit Connection(const std::string &displayName)
    {
        connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber_);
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
        screen_ = screens.data;
    }
    ~Connection() { xcb_disconnect(connection_); }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    xcb_connection_t *get() const { return connection_; }
    xcb_screen_t *screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    int screenNumber() const { return screenNumber_; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
    xcb_atom_t atom(std::string_view name, bool onlyIfExists = false) const
    {
        return internAtom(connection_, name, onlyIfExists);
    }

private:
    xcb_connection_t *connection_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
    int screenNumber_ = 0;
};

} // namespace quorvel::platform::xcb
