#include "gantry/desktop_shift.h"

#include "gantry/x_events.h"
#include "platform/linux/x11/xcb_handle.h"

#include <chrono>
#include <set>

namespace quorvel::gantry {
namespace {

using platform::xcb::Reply;

// The first word of a _NET_MOVERESIZE_WINDOW request: the gravity in bits 0-7, which of x, y,
// width and height it sets in bits 8-11, and who asks in bits 12-15. With north-west gravity the
// position is the frame's; with static gravity it is the client's, which window managers take to
// include the border width the client asked for, so a bordered window would creep by it on every
// move.
constexpr std::uint32_t northWestGravity = 1;
constexpr std::uint32_t staticGravity = 10;
constexpr std::uint32_t moveResizeSetsX = 1u << 8;
constexpr std::uint32_t moveResizeSetsY = 1u << 9;
// A pager or taskbar, which window managers obey as they would the user.
constexpr std::uint32_t moveResizeFromPager = 2u << 12;

} // namespace

DesktopShifter::DesktopShifter(xcb_connection_t *connection, xcb_window_t root)
    : connection_(connection)
    , root_(root)
    , clientListAtom_(platform::xcb::internAtom(connection, "_NET_CLIENT_LIST"))
    , moveResizeAtom_(platform::xcb::internAtom(connection, "_NET_MOVERESIZE_WINDOW"))
    , frameExtentsAtom_(platform::xcb::internAtom(connection, "_NET_FRAME_EXTENTS"))
    , requestFrameExtentsAtom_(platform::xcb::internAtom(connection, "_NET_REQUEST_FRAME_EXTENTS"))
    , probe_(xcb_generate_id(connection))
{
    xcb_create_window(connection, 0, probe_, root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT,
                      0, nullptr);
}

std::optional<DesktopShifter::Point> DesktopShifter::pointer()
{
    Reply<xcb_query_pointer_reply_t> reply(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr));
    if (!reply)
        return std::nullopt;
    return Point(std::int32_t(reply->root_x), std::int32_t(reply->root_y));
}

void DesktopShifter::shiftWindows(const LayoutChange &change)
{
    if (change.movesNothing())
        return;
    std::set<xcb_window_t> handled;
    std::vector<MoveAsked> asked;
    const auto clientList = [&] {
        return Reply<xcb_get_property_reply_t>(xcb_get_property_reply(
            connection_, xcb_get_property(connection_, 0, root_, clientListAtom_, XCB_ATOM_WINDOW, 0, 4096), nullptr));
    };
    auto clients = clientList();
    if (clients && clients->format == 32) {
        // A window manager runs: let it finish what it was asked first, then list its windows.
        waitForWindowManager();
        clients = clientList();
    }
    if (clients && clients->format == 32) {
        const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.get()));
        const int count = xcb_get_property_value_length(clients.get()) / 4;
        for (int i = 0; i < count; ++i) {
            Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
                connection_, xcb_translate_coordinates(connection_, windows[i], root_, 0, 0), nullptr));
            Reply<xcb_get_geometry_reply_t> size(
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, windows[i]), nullptr));
            if (!origin || !size)
                continue;
            const Shift shift = change.shiftAt(origin->dst_x + size->width / 2, origin->dst_y + size->height / 2);
            handled.insert(topLevelAncestor(windows[i]));
            if (shift.isNone())
                continue;
            // The frame's corner where the window manager tells where its frame lies; else the
            // client's own, as the only position known.
            const auto frame = frameOffset(windows[i]);
            const Point target(origin->dst_x + shift.dx, origin->dst_y + shift.dy);
            xcb_client_message_event_t message{};
            message.response_type = XCB_CLIENT_MESSAGE;
            message.format = 32;
            message.window = windows[i];
            message.type = moveResizeAtom_;
            message.data.data32[0] =
                (frame ? northWestGravity : staticGravity) | moveResizeSetsX | moveResizeSetsY | moveResizeFromPager;
            message.data.data32[1] = std::uint32_t(target.first - (frame ? frame->first : 0));
            message.data.data32[2] = std::uint32_t(target.second - (frame ? frame->second : 0));
            xcb_send_event(connection_, 0, root_,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char *>(&message));
            asked.emplace_back(windows[i], target);
        }
    }
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
    if (tree) {
        const auto *children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        for (int i = 0; i < count; ++i) {
            if (handled.count(children[i]))
                continue;
            Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                connection_, xcb_get_window_attributes(connection_, children[i]), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                continue;
            Reply<xcb_get_geometry_reply_t> geometry(
                xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, children[i]), nullptr));
            if (!geometry)
                continue;
            const Shift shift = change.shiftAt(geometry->x + geometry->width / 2, geometry->y + geometry->height / 2);
            if (shift.isNone())
                continue;
            const std::uint32_t position[] = {std::uint32_t(geometry->x + shift.dx),
                                              std::uint32_t(geometry->y + shift.dy)};
            xcb_configure_window(connection_, children[i], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
        }
    }
    waitUntilHandled(connection_);
    waitForWindows(asked);
}

void DesktopShifter::shiftPointer(const LayoutChange &change, std::optional<Point> before)
{
    if (!before)
        return;
    const Shift shift = change.shiftAt(before->first, before->second);
    if (shift.isNone())
        return;
    xcb_warp_pointer(connection_, XCB_WINDOW_NONE, root_, 0, 0, 0, 0, std::int16_t(before->first + shift.dx),
                     std::int16_t(before->second + shift.dy));
    waitUntilHandled(connection_);
}

// How far the frame's outer corner lies left of and above the client's origin, from the
// window manager's _NET_FRAME_EXTENTS (left, right, top, bottom); none when it does not say.
std::optional<DesktopShifter::Point> DesktopShifter::frameOffset(xcb_window_t window)
{
    Reply<xcb_get_property_reply_t> extents(xcb_get_property_reply(
        connection_, xcb_get_property(connection_, 0, window, frameExtentsAtom_, XCB_ATOM_CARDINAL, 0, 4), nullptr));
    if (!extents || extents->format != 32 || xcb_get_property_value_length(extents.get()) != 16)
        return std::nullopt;
    const auto *sides = static_cast<const std::uint32_t *>(xcb_get_property_value(extents.get()));
    return Point(std::int32_t(sides[0]), std::int32_t(sides[2]));
}

xcb_window_t DesktopShifter::topLevelAncestor(xcb_window_t window)
{
    for (int depth = 0; depth < 64; ++depth) {
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, window), nullptr));
        if (!tree || tree->parent == root_ || tree->parent == XCB_WINDOW_NONE)
            return window;
        window = tree->parent;
    }
    return window;
}

// Returns once the window manager has handled what reached it before now: the app may just have
// asked it to move a window off a display that goes, and the shift must start from where that
// window lands. It answers _NET_REQUEST_FRAME_EXTENTS by setting _NET_FRAME_EXTENTS on the window
// asked about, in its turn. Bounded, for a window manager that does not answer.
void DesktopShifter::waitForWindowManager()
{
    xcb_delete_property(connection_, probe_, frameExtentsAtom_);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = probe_;
    message.type = requestFrameExtentsAtom_;
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!frameOffset(probe_) && std::chrono::steady_clock::now() < deadline)
        serveEventsFor(connection_, std::chrono::milliseconds(5));
}

// The window manager moves its windows in its own time; give it a moment.
void DesktopShifter::waitForWindows(const std::vector<MoveAsked> &asked)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    const auto landed = [&] {
        for (const auto &[window, target] : asked) {
            Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
                connection_, xcb_translate_coordinates(connection_, window, root_, 0, 0), nullptr));
            if (origin && Point(std::int32_t(origin->dst_x), std::int32_t(origin->dst_y)) != target)
                return false;
        }
        return true;
    };
    while (!landed() && std::chrono::steady_clock::now() < deadline)
        serveEventsFor(connection_, std::chrono::milliseconds(25));
}

} // namespace quorvel::gantry
