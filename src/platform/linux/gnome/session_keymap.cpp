/*
 * Learns which symbols the session's keymap can type, over a Wayland connection of its own.
 * current() drives it: it connects if needed and makes round trips, during which libwayland calls
 * the handlers in Listeners. The registry handler binds the seat, the seat's handler makes the
 * keyboard, and the keyboard's handler parses the keymap into keys_. Events are dispatched only
 * inside roundTrip(), so the members stay unchanged between calls. A connection error clears them
 * all, and the next call starts afresh.
 */
#include "platform/linux/gnome/session_keymap.h"

#include <wayland-client.h>

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>

namespace quorvel::platform::gnome {

namespace {

// A compositor that has not answered by then is stuck; text then goes by the keymap last known.
constexpr std::chrono::seconds answerBound{2};

} // namespace

struct SessionKeymap::Listeners {
    static SessionKeymap &of(void *data) { return *static_cast<SessionKeymap *>(data); }

    // Takes the first seat announced and ignores later ones.
    static void global(void *data, wl_registry *registry, std::uint32_t name, const char *interface, std::uint32_t)
    {
        auto &self = of(data);
        if (self.seat_ || std::strcmp(interface, wl_seat_interface.name) != 0)
            return;
        // Binding at version 1 works with every compositor and holds the keyboard to version 1
        // too, so it has no release request and is simply destroyed.
        self.seat_ = static_cast<wl_seat *>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
        wl_seat_add_listener(self.seat_, &seat, data);
    }
    static void globalRemove(void *, wl_registry *, std::uint32_t) {}

    // A headless seat has a keyboard only once the remote desktop's has sent something. The
    // keymap stays known when it goes: it is still the one the remote desktop types with.
    static void capabilities(void *data, wl_seat *seat, std::uint32_t capabilities)
    {
        auto &self = of(data);
        const bool hasKeyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
        // The event carries the full set of capabilities, not a change, so comparing it with
        // keyboard_ avoids making a second keyboard when the set is sent again.
        if (hasKeyboard && !self.keyboard_) {
            self.keyboard_ = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(self.keyboard_, &keyboard, data);
        } else if (!hasKeyboard && self.keyboard_) {
            wl_keyboard_destroy(self.keyboard_);
            self.keyboard_ = nullptr;
        }
    }
    static void seatName(void *, wl_seat *, const char *) {}

    static void keymap(void *data, wl_keyboard *, std::uint32_t format, std::int32_t fd, std::uint32_t size)
    {
        auto &self = of(data);
        void *mapped = format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0)
                                                                  : MAP_FAILED;
        if (mapped != MAP_FAILED) {
            const std::string_view text(static_cast<const char *>(mapped), size);
            // The size includes the closing null, which the parser must not see: 4 bytes "abc\0"
            // give 3 characters. Without a null, find() gives npos and the whole text is taken.
            // Parsing must end before munmap, as the view points into the mapping.
            self.keys_ = TypableKeys::fromText(text.substr(0, text.find('\0')));
            munmap(mapped, size);
        } else {
            // An unreadable keymap still replaces the old one, whose symbols may no longer be
            // typable.
            self.keys_.reset();
        }
        // Each keymap event hands us a descriptor of our own, so it is closed on both paths.
        close(fd);
    }
    // The empty handlers are needed: libwayland aborts when an event arrives for a null one.
    static void enter(void *, wl_keyboard *, std::uint32_t, wl_surface *, wl_array *) {}
    static void leave(void *, wl_keyboard *, std::uint32_t, wl_surface *) {}
    static void key(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
    static void modifiers(void *, wl_keyboard *, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                          std::uint32_t)
    {}
    static void repeatInfo(void *, wl_keyboard *, std::int32_t, std::int32_t) {}

    static void done(void *data, wl_callback *, std::uint32_t) { *static_cast<bool *>(data) = true; }

    // libwayland keeps pointers to these tables, not copies, so they must outlive the objects they
    // are added to.
    static constexpr wl_registry_listener registry{global, globalRemove};
    static constexpr wl_seat_listener seat{capabilities, seatName};
    static constexpr wl_keyboard_listener keyboard{keymap, enter, leave, key, modifiers, repeatInfo};
    static constexpr wl_callback_listener callback{done};
};

SessionKeymap::~SessionKeymap() { disconnect(); }

// The result points into keys_, so it holds only until the next call or the end of this object.
const TypableKeys *SessionKeymap::current()
{
    if (!display_ && !connect())
        return nullptr;
    // A new connection learns the keymap in three round trips: the registry names the seat, the
    // seat its keyboard, and the keyboard its keymap. After that, one brings any new keymap.
    const auto deadline = std::chrono::steady_clock::now() + answerBound;
    // With a keymap known, only trip 0 runs; with none, up to three do, all sharing one deadline
    // of 2 seconds.
    for (int trip = 0; trip < 3 && (trip == 0 || !keys_) && roundTrip(deadline); ++trip) {
    }
    // A mere timeout keeps the connection and the known keymap; only an error drops them.
    if (wl_display_get_error(display_) != 0) {
        disconnect();
        return nullptr;
    }
    return keys_ ? &*keys_ : nullptr;
}

bool SessionKeymap::connect()
{
    display_ = wl_display_connect(nullptr);
    if (!display_)
        return false;
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &Listeners::registry, this);
    return true;
}

// Proxies go before the display they belong to. Nulling the members lets this run twice and makes
// current() connect again.
void SessionKeymap::disconnect()
{
    if (keyboard_)
        wl_keyboard_destroy(keyboard_);
    if (seat_)
        wl_seat_destroy(seat_);
    if (registry_)
        wl_registry_destroy(registry_);
    if (display_)
        wl_display_disconnect(display_);
    keyboard_ = nullptr;
    seat_ = nullptr;
    registry_ = nullptr;
    display_ = nullptr;
    keys_.reset();
}

// True only when the compositor answered in time. It handles requests in order, so its answer to
// the sync follows the events that earlier requests brought about.
bool SessionKeymap::roundTrip(std::chrono::steady_clock::time_point deadline)
{
    bool answered = false;
    wl_callback *callback = wl_display_sync(display_);
    wl_callback_add_listener(callback, &Listeners::callback, &answered);
    // What wl_display_roundtrip does, but with a deadline.
    while (wl_display_dispatch_pending(display_) >= 0 && !answered) {
        // Fails while events are still queued; the loop then dispatches those first.
        if (wl_display_prepare_read(display_) != 0)
            continue;
        // Sends the sync and whatever the handlers requested; unsent, they would leave poll
        // waiting for nothing.
        wl_display_flush(display_);
        // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and does not count as expired.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable{wl_display_get_fd(display_), POLLIN, 0};
        const int polled = left.count() > 0 ? ::poll(&readable, 1, int(left.count())) : 0;
        if (polled > 0) {
            if (wl_display_read_events(display_) < 0)
                break;
        } else {
            // A prepared read must end in a read or a cancel. After a signal the loop goes on with
            // the time left.
            wl_display_cancel_read(display_);
            if (polled == 0 || errno != EINTR)
                break;
        }
    }
    // An answer that comes later finds no listener: the callback is gone.
    wl_callback_destroy(callback);
    return answered;
}

} // namespace quorvel::platform::gnome
