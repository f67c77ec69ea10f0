#pragma once

#include "platform/linux/gnome/typable_keys.h"

#include <chrono>
#include <optional>

struct wl_display;
struct wl_keyboard;
struct wl_registry;
struct wl_seat;

namespace quorvel::platform::gnome {

// The keymap that the compositor gives its Wayland clients, which is the one its remote desktop
// types with, read on a Wayland connection of our own to the session (WAYLAND_DISPLAY). It needs
// no window or focus: a keyboard gets the keymap when it is made and again on every change.
// One thread at a time uses it.
class SessionKeymap {
public:
    SessionKeymap() = default;
    ~SessionKeymap();
    SessionKeymap(const SessionKeymap &) = delete;
    SessionKeymap &operator=(const SessionKeymap &) = delete;

    // Connects when not connected, and reads what the compositor has sent up to a round trip
    // from now (waiting a bounded time for it); then what the current keymap types, or null
    // while none is known: no session, no keyboard yet, or a broken connection.
    const TypableKeys *current();

private:
    struct Listeners;

    bool connect();
    void disconnect();
    bool roundTrip(std::chrono::steady_clock::time_point deadline);

    wl_display *display_ = nullptr;
    wl_registry *registry_ = nullptr;
    wl_seat *seat_ = nullptr;
    wl_keyboard *keyboard_ = nullptr;
    std::optional<TypableKeys> keys_;
};

} // namespace quorvel::platform::gnome
