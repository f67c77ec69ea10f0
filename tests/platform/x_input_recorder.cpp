/*
 * Logs the input an X server delivers to a focused window. A reader thread runs read(), which
 * hands each event to record() to be translated and appended to events_. The log and stopping_ are
 * shared between threads under mutex_; the waiting and summarising methods work on copies from
 * events(), so they hold up the reader only while copying. Keysyms are resolved as events are
 * read, so a later keymap change leaves logged entries as they were.
 */
#include "platform/x_input_recorder.h"

#include "support/wait.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <poll.h>
#include <stdexcept>

namespace quorvel::testing {

XInputRecorder::XInputRecorder(const std::string &display)
    : connection_(xcb_connect(display.c_str(), nullptr))
{
    if (xcb_connection_has_error(connection_))
        throw std::runtime_error("recorder cannot connect to " + display);
    symbols_ = xcb_key_symbols_alloc(connection_);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    // Values must follow the order of the mask bits, override-redirect before event mask.
    // Override-redirect keeps a window manager from placing or framing the window.
    const std::uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE
                                            | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE
                                            | XCB_EVENT_MASK_POINTER_MOTION};
    // Wide enough for extension displays beside the main one.
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 8192, 4096, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(connection_, window_);
    // Focus needs a viewable window, so this follows the map.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    // Waiting for this reply sends the buffered requests and shows that the server has handled
    // them, so the window is in place when the constructor returns.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    reader_ = std::thread([this] { read(); });
}

XInputRecorder::~XInputRecorder()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The thread uses the symbol table and the connection, so it must end before they are freed.
    reader_.join();
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(connection_);
}

void XInputRecorder::record(xcb_generic_event_t *event)
{
    Event logged{};
    bool keep = true;
    // The top bit marks events made with SendEvent; unmasked, a synthetic button press, 0x84,
    // would not match XCB_BUTTON_PRESS, 4.
    switch (event->response_type & 0x7f) {
    case XCB_MOTION_NOTIFY: {
        auto *e = reinterpret_cast<xcb_motion_notify_event_t *>(event);
        logged = {Event::Kind::motion, e->root_x, e->root_y};
        logged.state = e->state;
        break;
    }
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
        auto *e = reinterpret_cast<xcb_button_press_event_t *>(event);
        const bool press = (event->response_type & 0x7f) == XCB_BUTTON_PRESS;
        logged = {press ? Event::Kind::buttonPress : Event::Kind::buttonRelease, e->root_x, e->root_y, e->detail};
        logged.state = e->state;
        break;
    }
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE: {
        auto *e = reinterpret_cast<xcb_key_press_event_t *>(event);
        const bool press = (event->response_type & 0x7f) == XCB_KEY_PRESS;
        logged.kind = press ? Event::Kind::keyPress : Event::Kind::keyRelease;
        logged.keysym = xcb_key_symbols_get_keysym(symbols_, e->detail, 0);
        const xcb_keysym_t shifted = xcb_key_symbols_get_keysym(symbols_, e->detail, 1);
        // With Shift, the A key gives keysym 0x61 and typed 0x41; a key with no symbol in the
        // second column keeps its first.
        logged.typed = (e->state & XCB_MOD_MASK_SHIFT) && shifted ? shifted : logged.keysym;
        logged.state = e->state;
        break;
    }
    case XCB_MAPPING_NOTIFY:
        // Handled in stream order, so key events read after it are translated with the new keymap.
        xcb_refresh_keyboard_mapping(symbols_, reinterpret_cast<xcb_mapping_notify_event_t *>(event));
        keep = false;
        break;
    default:
        keep = false;
    }
    if (keep) {
        std::lock_guard lock(mutex_);
        events_.push_back(logged);
    }
}

void XInputRecorder::read()
{
    pollfd pfd{xcb_get_file_descriptor(connection_), POLLIN, 0};
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
        }
        // The time limit lets the loop look at stopping_ even when no input comes.
        poll(&pfd, 1, 20);
        // Empties the queue before polling again: xcb may already have read events off the socket,
        // and poll would not report those.
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection_)) {
            record(event);
            std::free(event);
        }
    }
}

std::vector<XInputRecorder::Event> XInputRecorder::events() const
{
    std::lock_guard lock(mutex_);
    return events_;
}

void XInputRecorder::clear()
{
    // Events still on their way are logged after this, so wait for them first when they must not
    // show up later.
    std::lock_guard lock(mutex_);
    events_.clear();
}

std::vector<XInputRecorder::Event>
XInputRecorder::waitFor(const std::function<bool(const std::vector<Event> &)> &done, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // The condition runs without the lock, and at least once even with a zero timeout. The log
    // returned is the one it last judged, so after a timeout the caller must check it.
    auto seen = events();
    while (!done(seen) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        seen = events();
    }
    return seen;
}

std::vector<XInputRecorder::Event> XInputRecorder::upToMarker(int x, int y)
{
    const auto isMarker = [&](const Event &e) { return e.kind == Event::Kind::motion && e.x == x && e.y == y; };
    auto seen = waitFor([&](const auto &log) { return std::any_of(log.begin(), log.end(), isMarker); }, generousWait);
    // Cuts at the first match, so the point must not have been visited earlier: motions to (50,
    // 60), (7, 9), (1, 1) with marker (7, 9) leave just the first. events_ keeps the marker, so
    // reusing the point without clear() finds the old one.
    const auto marker = std::find_if(seen.begin(), seen.end(), isMarker);
    if (marker == seen.end())
        return {};
    seen.erase(marker, seen.end());
    return seen;
}

std::vector<std::string> XInputRecorder::keyLog() const
{
    static const std::map<std::uint32_t, std::string> names = {
        {0xffe1, "Shift_L"},   {0xffe2, "Shift_R"},  {0xffe3, "Control_L"}, {0xffe9, "Alt_L"},
        {0xffeb, "Super_L"},   {0xff0d, "Return"},   {0xff08, "BackSpace"}, {0xff1b, "Escape"},
        {0x1008ff14, "XF86AudioPlay"}, {0x1008ff02, "XF86MonBrightnessUp"}};
    std::vector<std::string> log;
    for (const auto &e : events()) {
        if (e.kind != Event::Kind::keyPress && e.kind != Event::Kind::keyRelease)
            continue;
        std::string name;
        // Goes by the unshifted symbol, so a capital A is logged as +Shift_L, +a.
        if (const auto it = names.find(e.keysym); it != names.end()) {
            name = it->second;
        } else if (e.keysym >= 0x20 && e.keysym < 0x7f) {
            name = std::string(1, char(e.keysym));
        } else {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%x", e.keysym);
            name = hex;
        }
        log.push_back((e.kind == Event::Kind::keyPress ? "+" : "-") + name);
    }
    return log;
}

std::vector<int> XInputRecorder::buttonPresses() const
{
    std::vector<int> presses;
    for (const auto &e : events())
        if (e.kind == Event::Kind::buttonPress)
            presses.push_back(e.button);
    return presses;
}

std::string XInputRecorder::typedText() const
{
    std::string text;
    for (const auto &e : events()) {
        if (e.kind != Event::Kind::keyPress)
            continue;
        std::uint32_t cp = e.typed;
        // Unicode keysyms are 0x01000000 plus the code point, so 0x1004e2d becomes 0x4e2d; those
        // below 0x100 are Latin-1 and already equal theirs.
        if ((cp & 0xff000000u) == 0x01000000u)
            cp &= 0xffffff;
        else if (cp >= 0x100)
            continue; // a function key, not a character
        if (cp < 0x80) {
            text += char(cp);
        } else if (cp < 0x800) {
            text += char(0xc0 | cp >> 6);
            text += char(0x80 | (cp & 0x3f));
        } else if (cp < 0x10000) {
            // 0x4e2d becomes e4 b8 ad: the top four bits, then two groups of six.
            text += char(0xe0 | cp >> 12);
            text += char(0x80 | (cp >> 6 & 0x3f));
            text += char(0x80 | (cp & 0x3f));
        } else {
            text += char(0xf0 | cp >> 18);
            text += char(0x80 | (cp >> 12 & 0x3f));
            text += char(0x80 | (cp >> 6 & 0x3f));
            text += char(0x80 | (cp & 0x3f));
        }
    }
    return text;
}

} // namespace quorvel::testing
