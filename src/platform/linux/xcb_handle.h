#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <string>

// Small owners for XCB's malloc'd replies and for a connection, shared by the X11 backends.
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

// One client connection and its default screen. Each backend instance has its own, so an
// instance can live on any one thread without sharing XCB state with another.
class Connection {
public:
    // An empty name means $DISPLAY. Throws std::runtime_error when the server cannot be reached.
    explicit Connection(const std::string &displayName);
    ~Connection();
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    xcb_connection_t *get() const { return connection_; }
    xcb_screen_t *screen() const { return screen_; }
    xcb_window_t root() const { return screen_->root; }
    int screenNumber() const { return screenNumber_; }
    bool hasError() const { return xcb_connection_has_error(connection_) != 0; }
    xcb_atom_t atom(const char *name, bool onlyIfExists = false) const;

private:
    xcb_connection_t *connection_ = nullptr;
    xcb_screen_t *screen_ = nullptr;
    int screenNumber_ = 0;
};

} // namespace quorvel::platform::xcb
