/*
 * Lists, identifies, moves, resizes, activates and restores the windows of an X screen by talking
 * to its window manager. Reads go through XCB requests whose failed replies become empty results,
 * since a window can close at any moment. Changes are sent as requests to the window manager and
 * flushed without waiting for its answer, so success means sent, not done. Frames include the
 * decorations: reading adds the manager's frame extents to the client area, and moving or resizing
 * takes them into account again after any maximized state has been left.
 */
#include "platform/linux/x11/ewmh_window_system.h"

#include "platform/linux/x11/xcb_handle.h"

#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <thread>

namespace quorvel::platform {
namespace {

// ICCCM's WM_STATE value of an iconified window.
constexpr std::uint32_t iconicState = 3;
// Upper bound on how long a move or resize blocks its thread while the window manager restores the
// window.
constexpr std::chrono::milliseconds maximizedStateWait{250};
// Identifying texts are short; a window cannot make us read more than 1 KiB of one.
constexpr std::uint32_t maxPropertyLongs = 256;

std::int32_t coordinate(double value)
{
    const double rounded = std::round(value);
    // Written as a negated comparison so that NaN, which compares false with everything, takes
    // this branch instead of reaching the integer cast.
    if (!(rounded >= std::numeric_limits<std::int16_t>::min()))
        return std::numeric_limits<std::int16_t>::min();
    return std::int32_t(std::min(rounded, double(std::numeric_limits<std::int16_t>::max())));
}

// A window size in X11 is an unsigned 16-bit number and may not be zero, so -3 gives 1 and 70000
// gives 65535. NaN would pass through the clamp; setSize() rejects it beforehand.
std::uint32_t extent(double value)
{
    return std::uint32_t(std::clamp(std::round(value), 1.0, double(std::numeric_limits<std::uint16_t>::max())));
}

} // namespace

// The connection with the atoms interned on it. The atoms are fetched once here because every
// later request names properties by them.
struct EwmhWindowSystem::Ewmh {
    explicit Ewmh(const std::string &displayName) : connection(displayName)
    {
        xcb_intern_atom_cookie_t *cookies = xcb_ewmh_init_atoms(connection.get(), &atoms);
        // Waits for all the replies and frees the cookies, also when it fails.
        if (!xcb_ewmh_init_atoms_replies(&atoms, cookies, nullptr))
            throw std::runtime_error("cannot intern the EWMH atoms");
        wmState = connection.atom("WM_STATE");
        startupId = connection.atom("_NET_STARTUP_ID");
        gtkApplicationId = connection.atom("_GTK_APPLICATION_ID");
    }
    // The body runs before the members are destroyed, so the EWMH data is released while the
    // connection it refers to is still open.
    ~Ewmh() { xcb_ewmh_connection_wipe(&atoms); }

    xcb::Connection connection;
    xcb_ewmh_connection_t atoms{};
    xcb_atom_t wmState = XCB_ATOM_NONE;
    xcb_atom_t startupId = XCB_ATOM_NONE;
    xcb_atom_t gtkApplicationId = XCB_ATOM_NONE;
};

EwmhWindowSystem::EwmhWindowSystem(const std::string &displayName) : ewmh_(std::make_unique<Ewmh>(displayName)) {}

EwmhWindowSystem::~EwmhWindowSystem() = default;

// The windows that the manager publishes in its client list, in the order of that list. Empty when
// the property cannot be read, for example without an EWMH window manager.
std::vector<WindowId> EwmhWindowSystem::windows()
{
    xcb_ewmh_get_windows_reply_t list;
    if (!xcb_ewmh_get_client_list_reply(
            &ewmh_->atoms, xcb_ewmh_get_client_list(&ewmh_->atoms, ewmh_->connection.screenNumber()), &list, nullptr))
        return {};
    // Copied, because the array belongs to the reply that is wiped next.
    std::vector<WindowId> result(list.windows, list.windows + list.windows_len);
    xcb_ewmh_get_windows_reply_wipe(&list);
    return result;
}

// Sends the requests for every window first and reads the replies afterwards, so the wait is about
// one round trip rather than five per window. A window can vanish in between; its replies then
// fail one by one without affecting the others.
std::vector<WindowIdentity> EwmhWindowSystem::identities()
{
    xcb_connection_t *c = ewmh_->connection.get();
    const auto all = windows();
    struct Cookies {
        xcb_get_property_cookie_t pid, startupId, wmClass, applicationId;
        xcb_query_tree_cookie_t tree;
    };
    const auto text = [&](WindowId window, xcb_atom_t property, xcb_atom_t type) {
        return xcb_get_property(c, 0, window, property, type, 0, maxPropertyLongs);
    };
    std::vector<Cookies> cookies;
    for (WindowId window : all)
        cookies.push_back(
            {xcb_ewmh_get_wm_pid(&ewmh_->atoms, window), text(window, ewmh_->startupId, XCB_GET_PROPERTY_TYPE_ANY),
             text(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
             text(window, ewmh_->gtkApplicationId, XCB_GET_PROPERTY_TYPE_ANY), xcb_query_tree(c, window)});
    const auto value = [&](xcb_get_property_cookie_t cookie) {
        xcb_generic_error_t *error = nullptr;
        const auto reply = xcb::reply(xcb_get_property_reply(c, cookie, &error), error);
        // A property that is not set comes back with format 0, so it yields an empty string just
        // as an error does.
        if (!reply || reply->format != 8)
            return std::string();
        return std::string(static_cast<const char *>(xcb_get_property_value(reply.get())),
                           std::size_t(xcb_get_property_value_length(reply.get())));
    };
    std::vector<WindowIdentity> result;
    for (std::size_t i = 0; i < all.size(); ++i) {
        WindowIdentity identity;
        identity.window = all[i];
        std::uint32_t pid = 0;
        // The pid is whatever the client wrote in its property; without one the field keeps its
        // default.
        if (xcb_ewmh_get_wm_pid_reply(&ewmh_->atoms, cookies[i].pid, &pid, nullptr))
            identity.pid = pid;
        identity.startupId = value(cookies[i].startupId);
        // Two NUL-terminated strings: the instance name, then the class name.
        const std::string wmClass = value(cookies[i].wmClass);
        // For "xterm\0XTerm\0" the split is at 5 and the next NUL at 11, so the class name is the
        // 11 - 5 - 1 = 5 characters from index 6. Without a final NUL the count becomes huge and
        // substr stops at the end; without any NUL the whole text is the instance name.
        const auto split = wmClass.find('\0');
        identity.instanceName = wmClass.substr(0, split);
        if (split != std::string::npos)
            identity.className = wmClass.substr(split + 1, wmClass.find('\0', split + 1) - split - 1);
        identity.applicationId = value(cookies[i].applicationId);
        xcb_generic_error_t *error = nullptr;
        // Read last, after the property replies, so that skipping the window leaves none of its
        // replies uncollected.
        const auto tree = xcb::reply(xcb_query_tree_reply(c, cookies[i].tree, &error), error);
        // A closed window the manager has not yet taken off its list (it lags under load) is
        // no app's window: it would pass for a running instance.
        if (!tree)
            continue;
        // A reparenting manager makes a frame of a fresh id for every window it manages, so the
        // frame tells a relaunched client's window from the closed one whose id it was given.
        identity.instance = tree->parent;
        result.push_back(std::move(identity));
    }
    return result;
}

std::optional<WindowId> EwmhWindowSystem::activeWindow()
{
    xcb_window_t active = XCB_NONE;
    // A manager reports "no window is active" as window 0, which is treated like a missing
    // property.
    if (!xcb_ewmh_get_active_window_reply(&ewmh_->atoms,
                                          xcb_ewmh_get_active_window(&ewmh_->atoms, ewmh_->connection.screenNumber()),
                                          &active, nullptr)
        || active == XCB_NONE)
        return std::nullopt;
    return active;
}

// Costs a round trip. The answer can be out of date by the time it is used, so later requests
// still have to cope with a closed window.
bool EwmhWindowSystem::exists(WindowId window)
{
    xcb_connection_t *c = ewmh_->connection.get();
    xcb_generic_error_t *error = nullptr;
    return bool(xcb::reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error), error));
}

// The widths of the decorations around the client area. All zero when the property is missing,
// which makes the frame equal to the client area.
EwmhWindowSystem::Extents EwmhWindowSystem::frameExtents(WindowId window)
{
    xcb_ewmh_get_extents_reply_t extents{};
    if (!xcb_ewmh_get_frame_extents_reply(&ewmh_->atoms, xcb_ewmh_get_frame_extents(&ewmh_->atoms, window), &extents,
                                          nullptr))
        return {};
    return {double(extents.left), double(extents.right), double(extents.top), double(extents.bottom)};
}

// The outer rectangle in root coordinates. A client at (110, 130) of 800x600 with extents of 10
// left, 10 right, 30 top and 10 bottom gives (100, 100) and 820x640.
std::optional<Rect> EwmhWindowSystem::frame(WindowId window)
{
    xcb_connection_t *c = ewmh_->connection.get();
    xcb_generic_error_t *error = nullptr;
    const auto geometry = xcb::reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error), error);
    if (!geometry || geometry->width == 0 || geometry->height == 0)
        return std::nullopt;
    // Geometry gives a position relative to the parent, which under a reparenting manager is the
    // decoration frame; translating the client's own origin gives its place on the root window.
    const auto origin = xcb::reply(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, geometry->root, 0, 0), &error), error);
    if (!origin)
        return std::nullopt;
    const Extents e = frameExtents(window);
    return Rect{origin->dst_x - e.left, origin->dst_y - e.top, geometry->width + e.left + e.right,
                geometry->height + e.top + e.bottom};
}

std::vector<xcb_atom_t> EwmhWindowSystem::states(WindowId window)
{
    xcb_ewmh_get_atoms_reply_t reply;
    if (!xcb_ewmh_get_wm_state_reply(&ewmh_->atoms, xcb_ewmh_get_wm_state(&ewmh_->atoms, window), &reply, nullptr))
        return {};
    std::vector<xcb_atom_t> result(reply.atoms, reply.atoms + reply.atoms_len);
    xcb_ewmh_get_atoms_reply_wipe(&reply);
    return result;
}

// Window managers tend to ignore or distort a move or resize of a maximized or fullscreen window,
// so setPosition() and setSize() call this first. One maximized direction is enough to count. An
// ordinary window returns at once without waiting.
void EwmhWindowSystem::leaveMaximized(WindowId window)
{
    const auto &a = ewmh_->atoms;
    const auto maximized = [&] {
        const auto now = states(window);
        return std::any_of(now.begin(), now.end(), [&](xcb_atom_t s) {
            return s == a._NET_WM_STATE_MAXIMIZED_VERT || s == a._NET_WM_STATE_MAXIMIZED_HORZ
                   || s == a._NET_WM_STATE_FULLSCREEN;
        });
    };
    if (!maximized())
        return;
    // Taken before the request, as the value that the wait below compares against.
    const Extents maximizedExtents = frameExtents(window);
    const int screen = ewmh_->connection.screenNumber();
    // One state message carries at most two atoms, so fullscreen needs a second one. Removing a
    // state that is not set has no effect.
    xcb_ewmh_request_change_wm_state(&ewmh_->atoms, screen, window, XCB_EWMH_WM_STATE_REMOVE,
                                     a._NET_WM_STATE_MAXIMIZED_VERT, a._NET_WM_STATE_MAXIMIZED_HORZ,
                                     XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_ewmh_request_change_wm_state(&ewmh_->atoms, screen, window, XCB_EWMH_WM_STATE_REMOVE,
                                     a._NET_WM_STATE_FULLSCREEN, XCB_ATOM_NONE, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER);
    xcb_flush(ewmh_->connection.get());
    // The decorations change with the state, and the move is computed from them: wait briefly
    // for the window manager to apply the state and then the new decorations.
    const auto deadline = std::chrono::steady_clock::now() + maximizedStateWait;
    // Waits for both changes, polling every 5 ms. A window whose extents are the same in both
    // states, such as one without decorations, therefore uses up the full 250 ms; after the
    // deadline the caller goes on with the extents it finds.
    while ((maximized() || frameExtents(window) == maximizedExtents) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// Takes the top left corner of the decorated frame, as frame() returns it. False means that
// nothing was sent.
bool EwmhWindowSystem::setPosition(WindowId window, Point topLeft)
{
    if (!std::isfinite(topLeft.x) || !std::isfinite(topLeft.y) || !exists(window))
        return false;
    leaveMaximized(window);
    // Static gravity places the client area itself, so step inside the decorations.
    const Extents e = frameExtents(window);
    // With extents of 10 left and 30 top, (100, 100) asks for the client at (110, 130). Only the X
    // and Y flags are set, so the zeros for the size are ignored. A negative coordinate keeps its
    // two's complement bits through the unsigned cast, as on monitors left of the origin.
    xcb_ewmh_request_moveresize_window(
        &ewmh_->atoms, ewmh_->connection.screenNumber(), window, XCB_GRAVITY_STATIC, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
        xcb_ewmh_moveresize_window_opt_flags_t(XCB_EWMH_MOVERESIZE_WINDOW_X | XCB_EWMH_MOVERESIZE_WINDOW_Y),
        std::uint32_t(coordinate(topLeft.x + e.left)), std::uint32_t(coordinate(topLeft.y + e.top)), 0, 0);
    xcb_flush(ewmh_->connection.get());
    return true;
}

// Takes the size of the decorated frame. The negated comparisons reject NaN along with zero and
// negative sizes.
bool EwmhWindowSystem::setSize(WindowId window, Size size)
{
    if (!(size.width > 0) || !(size.height > 0) || !std::isfinite(size.width) || !std::isfinite(size.height)
        || !exists(window))
        return false;
    leaveMaximized(window);
    const Extents e = frameExtents(window);
    // 820x640 with 20 of decorations across and 40 down asks for a client of 800x600. A frame
    // smaller than its decorations is raised to 1 pixel by extent().
    xcb_ewmh_request_moveresize_window(
        &ewmh_->atoms, ewmh_->connection.screenNumber(), window, XCB_GRAVITY_STATIC, XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER,
        xcb_ewmh_moveresize_window_opt_flags_t(XCB_EWMH_MOVERESIZE_WINDOW_WIDTH | XCB_EWMH_MOVERESIZE_WINDOW_HEIGHT), 0,
        0, extent(size.width - e.left - e.right), extent(size.height - e.top - e.bottom));
    xcb_flush(ewmh_->connection.get());
    return true;
}

void EwmhWindowSystem::activate(WindowId window)
{
    // As a pager would on the user's behalf: window managers honour that over focus-stealing rules.
    xcb_ewmh_request_change_active_window(&ewmh_->atoms, ewmh_->connection.screenNumber(), window,
                                          XCB_EWMH_CLIENT_SOURCE_TYPE_OTHER, XCB_CURRENT_TIME, XCB_NONE);
    xcb_flush(ewmh_->connection.get());
}

bool EwmhWindowSystem::isMinimized(WindowId window)
{
    xcb_connection_t *c = ewmh_->connection.get();
    // Sent before states() waits for its own reply, so both answers arrive in one round trip.
    const auto wmStateCookie = xcb_get_property(c, 0, window, ewmh_->wmState, ewmh_->wmState, 0, 1);
    const auto now = states(window);
    // Either sign is enough: the EWMH hidden state or ICCCM's iconic state, as managers differ in
    // which they set.
    const bool hidden = std::find(now.begin(), now.end(), ewmh_->atoms._NET_WM_STATE_HIDDEN) != now.end();
    xcb_generic_error_t *error = nullptr;
    const auto wmState = xcb::reply(xcb_get_property_reply(c, wmStateCookie, &error), error);
    // The length is in bytes, so at least 4 are needed before the first 32-bit value, the state,
    // can be read.
    const bool iconic = wmState && xcb_get_property_value_length(wmState.get()) >= 4
                        && *static_cast<const std::uint32_t *>(xcb_get_property_value(wmState.get())) == iconicState;
    return hidden || iconic;
}

void EwmhWindowSystem::unminimize(WindowId window)
{
    // Mapping an iconified window asks its manager to restore it; activation brings it forward.
    xcb_map_window(ewmh_->connection.get(), window);
    // Also flushes the map request above, which is only queued until then.
    activate(window);
}

} // namespace quorvel::platform
