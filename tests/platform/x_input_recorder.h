#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace quorvel::testing {

// An X client that logs the input it receives, the way an application would see it: a window
// over the whole screen with the keyboard focus, translating keycodes with the keymap it holds
// (refreshed when it learns of a mapping change, as clients do). It reads on a thread of its
// own, so it keeps pace with the sender as a separate application would.
class XInputRecorder {
public:
    struct Event {
        enum class Kind { motion, buttonPress, buttonRelease, keyPress, keyRelease } kind;
        int x = 0, y = 0;           // root coordinates
        int button = 0;
        std::uint32_t keysym = 0;   // the key's unshifted symbol
        std::uint32_t typed = 0;    // the symbol under the current Shift state
        std::uint16_t state = 0;    // modifier mask before the event
    };

    explicit XInputRecorder(const std::string &display);
    ~XInputRecorder();

    // Waits until `done` holds for the log, or the timeout passes; returns the log.
    std::vector<Event> waitFor(const std::function<bool(const std::vector<Event> &)> &done,
                               std::chrono::milliseconds timeout = std::chrono::seconds(3));
    // The log before a pointer motion to (`x`, `y`) that the sender posted after its other
    // input, once that motion has come: the server handles one client's input in order, so all
    // that was sent before it has arrived by then. Empty when the motion does not come.
    std::vector<Event> upToMarker(int x, int y);
    std::vector<Event> events() const;
    void clear();

    // Key events as "+Shift_L", "-a" (names for the keys the tests use, else hex).
    std::vector<std::string> keyLog() const;
    std::vector<int> buttonPresses() const;
    // The text that the key presses type, as UTF-8.
    std::string typedText() const;

private:
    void read();
    void record(xcb_generic_event_t *event);
    xcb_connection_t *connection_;
    xcb_key_symbols_t *symbols_;
    std::uint32_t window_ = 0;
    mutable std::mutex mutex_;
    std::vector<Event> events_;
    bool stopping_ = false;
    std::thread reader_;
};

} // namespace quorvel::testing
