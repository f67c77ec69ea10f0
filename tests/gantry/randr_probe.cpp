/*
 * Opens its own connection to an X server and turns XCB's asynchronous requests into blocking
 * calls. A query sends its request, hands the cookie to await, and wraps the raw reply with own;
 * an error reply arrives as null, which most queries turn into an empty or sentinel value, while
 * occupy throws where it cannot go on. Requests without a reply are either flushed at once or
 * pushed out by the next await. Coordinates are relative to the root window that the constructor
 * stores, so the constructor's steps must come before any query.
 */
#include "gantry/randr_probe.h"

#include "platform/linux/x11/xcb_handle.h"
#include "platform/virtual_display_tag.h"
#include "support/wait.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <poll.h>
#include <stdexcept>

namespace quorvel::testing {
namespace {

// Deduces the reply type, so callers name it once, in await. XCB hands out replies that the caller
// must free, so the handle is also wrapped around replies whose contents nobody reads.
template <typename T>
platform::xcb::Reply<T> own(T *reply)
{
    return platform::xcb::Reply<T>(reply);
}

} // namespace

RandrProbe::RandrProbe(const std::string &display)
{
    // xcb_connect returns an object even when it fails, so failure shows only through
    // xcb_connection_has_error, not as a null pointer.
    connection_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection_))
        throw std::runtime_error("cannot connect to " + display);
    // The first screen's root, whatever screen number the display string names.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // RandR expects a client to announce the version it speaks before it uses the extension;
    // monitors need 1.5. The reply is awaited but its version is not compared.
    own(await<xcb_randr_query_version_reply_t>(xcb_randr_query_version(connection_, 1, 5)));
}

RandrProbe::~RandrProbe()
{
    xcb_disconnect(connection_);
}

// The reply, or none for an error reply; throws when none comes within the generous wait.
template <typename Reply, typename Cookie>
Reply *RandrProbe::await(Cookie cookie)
{
    // XCB only queues requests in a buffer and polling for a reply does not send them, so without
    // the flush the loop could wait for an answer to a request that never left.
    xcb_flush(connection_);
    const auto deadline = std::chrono::steady_clock::now() + generousWait;
    for (;;) {
        void *reply = nullptr;
        xcb_generic_error_t *error = nullptr;
        // A nonzero result means the request is settled. After an error reply, reply is still
        // null, and that null is what callers test for; the error itself is freed here.
        if (xcb_poll_for_reply(connection_, cookie.sequence, &reply, &error)) {
            std::free(error);
            return static_cast<Reply *>(reply);
        }
        if (xcb_connection_has_error(connection_))
            throw std::runtime_error("the connection to the X server broke");
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the X server gave no reply in time");
        // Sleeps until the server sends something, but at most 10 ms, so the deadline is checked
        // again even when the server is silent. The result of poll is not needed, since the next
        // round asks XCB anyway.
        pollfd pfd{xcb_get_file_descriptor(connection_), POLLIN, 0};
        poll(&pfd, 1, 10);
    }
}

std::uint32_t RandrProbe::atom(const std::string &name)
{
    // The 0 asks the server to create the atom if nobody has interned it yet, so a zero result
    // means an error reply, not an unknown name.
    auto reply = own(await<xcb_intern_atom_reply_t>(
        xcb_intern_atom(connection_, 0, std::uint16_t(name.size()), name.c_str())));
    return reply ? reply->atom : 0;
}

RandrProbe::Output RandrProbe::output(const std::string &name)
{
    // Starts as the absent output: id 0, unlit, no tag. An unknown name returns it unchanged, and
    // an output without a CRTC gets only its id and perhaps its tag.
    Output result;
    auto resources = own(await<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(connection_, root_)));
    if (!resources)
        return result;
    // Points into the resources reply, which must therefore outlive the loop.
    const auto *outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
        auto info = own(await<xcb_randr_get_output_info_reply_t>(
            xcb_randr_get_output_info(connection_, outputs[i], resources->config_timestamp)));
        if (!info)
            continue;
        // The name in the reply has a length and no terminating zero, so it cannot be read as a C
        // string.
        const std::string outputName(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                                     std::size_t(xcb_randr_get_output_info_name_length(info.get())));
        if (outputName != name)
            continue;
        result.id = outputs[i];
        if (info->crtc) {
            auto crtc = own(await<xcb_randr_get_crtc_info_reply_t>(
                xcb_randr_get_crtc_info(connection_, info->crtc, resources->config_timestamp)));
            if (crtc) {
                // A CRTC can be present and still be switched off, in which case its mode is 0.
                result.lit = crtc->mode != 0;
                result.x = crtc->x;
                result.y = crtc->y;
                result.width = crtc->width;
                result.height = crtc->height;
            }
        }
        // The length counts 4-byte units, so 32 reads up to 128 bytes, the size of an EDID base
        // block. The call to atom completes its own round trip before this request is made.
        auto property = own(await<xcb_randr_get_output_property_reply_t>(xcb_randr_get_output_property(
            connection_, outputs[i], atom("EDID"), XCB_GET_PROPERTY_TYPE_ANY, 0, 32, 0, 0)));
        // A property that does not exist still gives a reply, with format 0; only byte data is
        // parsed.
        if (property && property->format == 8) {
            const auto tag = virtual_display_tag::readEdidTag(
                {xcb_randr_get_output_property_data(property.get()),
                 std::size_t(xcb_randr_get_output_property_data_length(property.get()))});
            if (tag)
                result.tag = std::make_pair(tag->vendor, tag->model);
        }
    }
    return result;
}

std::vector<RandrProbe::Monitor> RandrProbe::monitors()
{
    std::vector<Monitor> result;
    auto reply = own(await<xcb_randr_get_monitors_reply_t>(xcb_randr_get_monitors(connection_, root_, 0)));
    if (!reply)
        return result;
    // Each monitor is followed by its own list of outputs, so entries differ in size and need the
    // iterator rather than an index.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        // The values follow the order of Monitor's fields. The name starts empty and stays so if
        // the atom lookup fails.
        Monitor monitor{{}, it.data->name, it.data->x, it.data->y, it.data->width, it.data->height, it.data->nOutput};
        if (auto name = own(await<xcb_get_atom_name_reply_t>(xcb_get_atom_name(connection_, it.data->name))))
            monitor.name.assign(xcb_get_atom_name_name(name.get()), std::size_t(xcb_get_atom_name_name_length(name.get())));
        result.push_back(std::move(monitor));
    }
    return result;
}

std::pair<unsigned, unsigned> RandrProbe::screenSize()
{
    // Asks for the root's current geometry because the connection's setup data is fixed at connect
    // time and does not follow later resizes. An error reply reads as 0 by 0.
    auto geometry = own(await<xcb_get_geometry_reply_t>(xcb_get_geometry(connection_, root_)));
    return geometry ? std::make_pair(unsigned(geometry->width), unsigned(geometry->height)) : std::make_pair(0u, 0u);
}

void RandrProbe::occupy(const std::string &name, int x)
{
    auto resources = own(await<xcb_randr_get_screen_resources_current_reply_t>(
        xcb_randr_get_screen_resources_current(connection_, root_)));
    if (!resources)
        throw std::runtime_error("no RandR resources");
    // The last mode of that size in the server's list wins.
    xcb_randr_mode_t mode = 0;
    const auto *modes = xcb_randr_get_screen_resources_current_modes(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_modes_length(resources.get()); ++i)
        if (modes[i].width == 1920 && modes[i].height == 1080)
            mode = modes[i].id;
    // An unknown name gives id 0, for which the server has no output, so the next request gets an
    // error reply and the check below throws.
    const auto target = output(name);
    auto info = own(await<xcb_randr_get_output_info_reply_t>(
        xcb_randr_get_output_info(connection_, target.id, resources->config_timestamp)));
    if (!info || xcb_randr_get_output_info_crtcs_length(info.get()) == 0)
        throw std::runtime_error("no CRTC for " + name);
    const xcb_randr_crtc_t crtc = xcb_randr_get_output_info_crtcs(info.get())[0];
    // The server refuses a mode that is not in the output's list, so it is added before the CRTC
    // is configured.
    xcb_randr_add_output_mode(connection_, target.id, mode);
    const auto [width, height] = screenSize();
    // A CRTC must lie within the screen, so the screen grows first and never narrows: at x 1920 a
    // 1920 wide screen becomes 3840, while a 5760 wide one stays. The last two arguments are the
    // physical size in millimetres.
    xcb_randr_set_screen_size(connection_, root_, std::uint16_t(std::max<unsigned>(width, unsigned(x) + 1920)),
                              std::uint16_t(height), 500, 300);
    const xcb_randr_output_t outputs[] = {target.id};
    // Waiting for the reply means the server has handled the request by the time the caller looks
    // at the layout.
    own(await<xcb_randr_set_crtc_config_reply_t>(xcb_randr_set_crtc_config(
        connection_, crtc, XCB_CURRENT_TIME, resources->config_timestamp, std::int16_t(x), 0, mode,
        XCB_RANDR_ROTATION_ROTATE_0, 1, outputs)));
}

std::optional<std::uint32_t> RandrProbe::rootProperty(const std::string &name)
{
    // Reads one 4-byte unit. A missing property or one of another type comes back with an empty
    // value, so the length check below covers both.
    auto reply = own(await<xcb_get_property_reply_t>(
        xcb_get_property(connection_, 0, root_, atom(name), XCB_ATOM_CARDINAL, 0, 1)));
    if (!reply || xcb_get_property_value_length(reply.get()) < 4)
        return std::nullopt;
    return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
}

std::uint32_t RandrProbe::mapWindow(int x, int y, unsigned width, unsigned height, unsigned borderWidth)
{
    // The id is allocated on the client's side, so the window can be returned without a round
    // trip. Mapping is not awaited: a caller that depends on the window manager's response has to
    // wait for it.
    const xcb_window_t window = xcb_generate_id(connection_);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, std::int16_t(x), std::int16_t(y),
                      std::uint16_t(width), std::uint16_t(height), std::uint16_t(borderWidth),
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    xcb_map_window(connection_, window);
    xcb_flush(connection_);
    return window;
}

std::pair<int, int> RandrProbe::windowOrigin(std::uint32_t window)
{
    // Translates the window's own corner to root coordinates, because after reparenting its
    // geometry is relative to the frame. The corner lies inside the border.
    auto origin = own(await<xcb_translate_coordinates_reply_t>(xcb_translate_coordinates(connection_, window, root_, 0, 0)));
    return origin ? std::make_pair(int(origin->dst_x), int(origin->dst_y)) : std::make_pair(-1, -1);
}

void RandrProbe::askToMove(std::uint32_t window, int x, int y)
{
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    // Waits for a reply, so it happens before the event is sent.
    message.type = atom("_NET_MOVERESIZE_WINDOW");
    // North-west gravity, x and y set, from a pager.
    message.data.data32[0] = 1 | 1u << 8 | 1u << 9 | 2u << 12;
    // A negative coordinate keeps its bit pattern through the cast.
    message.data.data32[1] = std::uint32_t(x);
    message.data.data32[2] = std::uint32_t(y);
    // The event goes to the root with the substructure masks, because that is where a window
    // manager listens for such requests; sent to the window itself it would not reach it.
    xcb_send_event(connection_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&message));
    xcb_flush(connection_);
}

bool RandrProbe::isFramed(std::uint32_t window)
{
    // A window that nobody reparented still has the root as its parent. An error reply, as for a
    // destroyed window, counts as not framed.
    auto tree = own(await<xcb_query_tree_reply_t>(xcb_query_tree(connection_, window)));
    return tree && tree->parent != root_;
}

std::pair<int, int> RandrProbe::pointer()
{
    auto reply = own(await<xcb_query_pointer_reply_t>(xcb_query_pointer(connection_, root_)));
    return reply ? std::make_pair(int(reply->root_x), int(reply->root_y)) : std::make_pair(-1, -1);
}

void RandrProbe::warpPointer(int x, int y)
{
    xcb_warp_pointer(connection_, XCB_WINDOW_NONE, root_, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    // Warping has no reply of its own. The server handles a client's requests in order, so once
    // this unrelated reply arrives the warp has been carried out.
    own(await<xcb_get_input_focus_reply_t>(xcb_get_input_focus(connection_)));
}

} // namespace quorvel::testing
