#include "gantry/randr_screen.h"

#include "gantry/edid.h"
#include "platform/virtual_display_tag.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <set>
#include <unistd.h>

namespace quorvel::gantry {
namespace {

template <typename T>
struct FreeDeleter {
    void operator()(T *pointer) const { std::free(pointer); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

int takeErrorCode(xcb_generic_error_t *error)
{
    const int code = error->error_code;
    std::free(error);
    return code;
}

// One enabled CRTC.
struct Placement {
    xcb_randr_crtc_t crtc = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    xcb_randr_mode_t mode = 0;
    std::uint16_t rotation = XCB_RANDR_ROTATION_ROTATE_0;
    std::vector<xcb_randr_output_t> outputs;
    bool operator==(const Placement &) const = default;
};

struct Layout {
    std::vector<Placement> placements;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

void fitScreenToPlacements(Layout &layout)
{
    layout.width = layout.height = 0;
    for (const auto &p : layout.placements) {
        layout.width = std::max(layout.width, std::uint32_t(p.x) + p.width);
        layout.height = std::max(layout.height, std::uint32_t(p.y) + p.height);
    }
}

void shiftPlacements(Layout &layout, std::int32_t dx, std::int32_t dy)
{
    for (auto &p : layout.placements) {
        p.x += dx;
        p.y += dy;
    }
}

std::string outputNameForModel(std::uint16_t model)
{
    return "DUMMY" + std::to_string(model);
}

double refreshOf(const xcb_randr_mode_info_t &mode)
{
    const double total = double(mode.htotal) * double(mode.vtotal);
    return total > 0 ? double(mode.dot_clock) / total : 0;
}

// Whether `pid` is a running helper: alive, and (where /proc tells) named like this program.
bool helperRunning(std::uint32_t pid)
{
    if (pid == 0)
        return false;
    if (pid == std::uint32_t(getpid()))
        return true;
    if (kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return false;
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    if (comm && std::getline(comm, name))
        return name == "Gantry";
    return true;
}

} // namespace

struct RandrScreen::Impl {
    xcb_connection_t *connection = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t edidAtom = 0;
    xcb_atom_t clientListAtom = 0;
    xcb_atom_t moveResizeAtom = 0;

    struct Resources {
        xcb_timestamp_t configTimestamp = 0;
        std::vector<xcb_randr_output_t> outputs;
        std::vector<xcb_randr_crtc_t> crtcs;
        std::vector<xcb_randr_mode_info_t> modes;
    };
    struct Output {
        std::string name;
        xcb_randr_crtc_t crtc = 0;
        std::vector<xcb_randr_crtc_t> crtcs;
        std::vector<xcb_randr_mode_t> modes;
    };

    ~Impl()
    {
        if (connection)
            xcb_disconnect(connection);
    }

    xcb_atom_t atom(const std::string &name)
    {
        Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, std::uint16_t(name.size()), name.c_str()), nullptr));
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_atom_t ownerAtom(std::uint16_t model) { return atom("_QUORVEL_GANTRY_PID_" + std::to_string(model)); }

    std::optional<Resources> resources(int *code = nullptr)
    {
        xcb_generic_error_t *error = nullptr;
        Reply<xcb_randr_get_screen_resources_current_reply_t> reply(xcb_randr_get_screen_resources_current_reply(
            connection, xcb_randr_get_screen_resources_current(connection, root), &error));
        if (!reply) {
            const int failure = error ? takeErrorCode(error) : 0;
            if (code)
                *code = failure;
            return std::nullopt;
        }
        Resources r;
        r.configTimestamp = reply->config_timestamp;
        const auto *outputs = xcb_randr_get_screen_resources_current_outputs(reply.get());
        r.outputs.assign(outputs, outputs + xcb_randr_get_screen_resources_current_outputs_length(reply.get()));
        const auto *crtcs = xcb_randr_get_screen_resources_current_crtcs(reply.get());
        r.crtcs.assign(crtcs, crtcs + xcb_randr_get_screen_resources_current_crtcs_length(reply.get()));
        const auto *modes = xcb_randr_get_screen_resources_current_modes(reply.get());
        r.modes.assign(modes, modes + xcb_randr_get_screen_resources_current_modes_length(reply.get()));
        return r;
    }

    std::optional<Output> output(xcb_randr_output_t id, xcb_timestamp_t timestamp)
    {
        Reply<xcb_randr_get_output_info_reply_t> reply(xcb_randr_get_output_info_reply(
            connection, xcb_randr_get_output_info(connection, id, timestamp), nullptr));
        if (!reply)
            return std::nullopt;
        Output o;
        const auto *name = reinterpret_cast<const char *>(xcb_randr_get_output_info_name(reply.get()));
        o.name.assign(name, std::size_t(xcb_randr_get_output_info_name_length(reply.get())));
        o.crtc = reply->crtc;
        const auto *crtcs = xcb_randr_get_output_info_crtcs(reply.get());
        o.crtcs.assign(crtcs, crtcs + xcb_randr_get_output_info_crtcs_length(reply.get()));
        const auto *modes = xcb_randr_get_output_info_modes(reply.get());
        o.modes.assign(modes, modes + xcb_randr_get_output_info_modes_length(reply.get()));
        return o;
    }

    std::optional<Placement> placement(xcb_randr_crtc_t crtc, xcb_timestamp_t timestamp)
    {
        Reply<xcb_randr_get_crtc_info_reply_t> reply(
            xcb_randr_get_crtc_info_reply(connection, xcb_randr_get_crtc_info(connection, crtc, timestamp), nullptr));
        if (!reply)
            return std::nullopt;
        Placement p{crtc, reply->x, reply->y, reply->width, reply->height, reply->mode, reply->rotation, {}};
        const auto *outputs = xcb_randr_get_crtc_info_outputs(reply.get());
        p.outputs.assign(outputs, outputs + xcb_randr_get_crtc_info_outputs_length(reply.get()));
        return p;
    }

    Layout layout(const Resources &r)
    {
        Layout l;
        for (const auto crtc : r.crtcs)
            if (auto p = placement(crtc, r.configTimestamp); p && p->mode != 0)
                l.placements.push_back(*p);
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
        if (geometry) {
            l.width = geometry->width;
            l.height = geometry->height;
        }
        return l;
    }

    std::optional<EdidTag> tag(xcb_randr_output_t output)
    {
        Reply<xcb_randr_get_output_property_reply_t> reply(xcb_randr_get_output_property_reply(
            connection,
            xcb_randr_get_output_property(connection, output, edidAtom, XCB_GET_PROPERTY_TYPE_ANY, 0, 32, 0, 0),
            nullptr));
        if (!reply || reply->format != 8)
            return std::nullopt;
        const auto *data = xcb_randr_get_output_property_data(reply.get());
        return readEdidTag({data, std::size_t(xcb_randr_get_output_property_data_length(reply.get()))});
    }

    std::uint32_t recordedOwner(std::uint16_t model)
    {
        Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, ownerAtom(model), XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4)
            return 0;
        return *static_cast<const std::uint32_t *>(xcb_get_property_value(reply.get()));
    }

    void recordOwner(std::uint16_t model)
    {
        const std::uint32_t pid = std::uint32_t(getpid());
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, root, ownerAtom(model), XCB_ATOM_CARDINAL, 32, 1, &pid);
    }

    int setScreenSize(std::uint32_t width, std::uint32_t height)
    {
        // Physical size at 96 dpi, so that toolkits keep their scale.
        const auto millimetres = [](std::uint32_t pixels) { return std::uint32_t(pixels * 254 / 960); };
        xcb_generic_error_t *error = xcb_request_check(
            connection, xcb_randr_set_screen_size_checked(connection, root, std::uint16_t(width), std::uint16_t(height),
                                                          millimetres(width), millimetres(height)));
        return error ? takeErrorCode(error) : 0;
    }

    int setCrtc(const Resources &r, const Placement &p)
    {
        xcb_generic_error_t *error = nullptr;
        Reply<xcb_randr_set_crtc_config_reply_t> reply(xcb_randr_set_crtc_config_reply(
            connection,
            xcb_randr_set_crtc_config(connection, p.crtc, XCB_CURRENT_TIME, r.configTimestamp, std::int16_t(p.x),
                                      std::int16_t(p.y), p.mode, p.rotation, std::uint32_t(p.outputs.size()),
                                      p.outputs.data()),
            &error));
        if (error)
            return takeErrorCode(error);
        return reply && reply->status != XCB_RANDR_SET_CONFIG_SUCCESS ? reply->status : 0;
    }

    int disableCrtc(const Resources &r, xcb_randr_crtc_t crtc)
    {
        Placement off;
        off.crtc = crtc;
        return setCrtc(r, off);
    }

    // Goes from `from` to `to`: grows the screen to hold both, sets each CRTC that changes, then
    // fits the screen to `to`. CRTCs may overlap on the way.
    std::optional<Failure> apply(const Resources &r, const Layout &from, const Layout &to)
    {
        using Step = Failure::Step;
        const std::uint32_t unionWidth = std::max(from.width, to.width);
        const std::uint32_t unionHeight = std::max(from.height, to.height);
        if (unionWidth != from.width || unionHeight != from.height)
            if (const int code = setScreenSize(unionWidth, unionHeight))
                return Failure{Step::begin, code, {}};
        // Lit CRTCs first and dark ones last, so that the pointer stays on a lit one.
        for (const auto &wanted : to.placements) {
            const bool unchanged = std::find(from.placements.begin(), from.placements.end(), wanted) !=
                                   from.placements.end();
            if (!unchanged)
                if (const int code = setCrtc(r, wanted))
                    return Failure{Step::position, code, {}};
        }
        for (const auto &old : from.placements) {
            const bool kept = std::any_of(to.placements.begin(), to.placements.end(),
                                          [&](const Placement &p) { return p.crtc == old.crtc; });
            if (!kept)
                if (const int code = disableCrtc(r, old.crtc))
                    return Failure{Step::position, code, {}};
        }
        if (to.width != unionWidth || to.height != unionHeight)
            if (const int code = setScreenSize(to.width, to.height))
                return Failure{Step::commit, code, {}};
        return std::nullopt;
    }

    bool isOnline(xcb_randr_output_t id)
    {
        const auto o = output(id, XCB_CURRENT_TIME);
        return o && o->crtc != 0;
    }

    void runFor(std::chrono::milliseconds slice)
    {
        xcb_flush(connection);
        pollfd pfd{xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&pfd, 1, int(slice.count()));
        while (xcb_generic_event_t *event = xcb_poll_for_event(connection))
            std::free(event);
    }

    xcb_window_t topLevelAncestor(xcb_window_t window)
    {
        for (int depth = 0; depth < 64; ++depth) {
            Reply<xcb_query_tree_reply_t> tree(
                xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr));
            if (!tree || tree->parent == root || tree->parent == XCB_WINDOW_NONE)
                return window;
            window = tree->parent;
        }
        return window;
    }

    std::optional<std::pair<std::int32_t, std::int32_t>> pointer()
    {
        Reply<xcb_query_pointer_reply_t> reply(
            xcb_query_pointer_reply(connection, xcb_query_pointer(connection, root), nullptr));
        if (!reply)
            return std::nullopt;
        return std::make_pair(std::int32_t(reply->root_x), std::int32_t(reply->root_y));
    }

    // Moves every shown top-level window by (dx, dy), and the pointer from where it was before
    // the layout changed (the server moves a pointer that a change leaves off every CRTC).
    // Windows that a window manager manages are asked to move through it; the others are moved
    // directly.
    void shiftDesktop(std::int32_t dx, std::int32_t dy, std::optional<std::pair<std::int32_t, std::int32_t>> pointerBefore)
    {
        if (dx == 0 && dy == 0)
            return;
        std::set<xcb_window_t> handled;
        std::vector<std::pair<xcb_window_t, std::pair<std::int32_t, std::int32_t>>> asked;
        Reply<xcb_get_property_reply_t> clients(xcb_get_property_reply(
            connection, xcb_get_property(connection, 0, root, clientListAtom, XCB_ATOM_WINDOW, 0, 4096), nullptr));
        if (clients && clients->format == 32) {
            const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(clients.get()));
            const int count = xcb_get_property_value_length(clients.get()) / 4;
            for (int i = 0; i < count; ++i) {
                Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
                    connection, xcb_translate_coordinates(connection, windows[i], root, 0, 0), nullptr));
                if (!origin)
                    continue;
                constexpr std::uint32_t staticGravity = 10;
                constexpr std::uint32_t flags = staticGravity | (1u << 8) | (1u << 9) | (2u << 12);
                xcb_client_message_event_t message{};
                message.response_type = XCB_CLIENT_MESSAGE;
                message.format = 32;
                message.window = windows[i];
                message.type = moveResizeAtom;
                message.data.data32[0] = flags;
                message.data.data32[1] = std::uint32_t(origin->dst_x + dx);
                message.data.data32[2] = std::uint32_t(origin->dst_y + dy);
                xcb_send_event(connection, 0, root,
                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                               reinterpret_cast<const char *>(&message));
                handled.insert(topLevelAncestor(windows[i]));
                asked.emplace_back(windows[i], std::make_pair(origin->dst_x + dx, origin->dst_y + dy));
            }
        }
        Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
        if (tree) {
            const auto *children = xcb_query_tree_children(tree.get());
            const int count = xcb_query_tree_children_length(tree.get());
            for (int i = 0; i < count; ++i) {
                if (handled.count(children[i]))
                    continue;
                Reply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
                    connection, xcb_get_window_attributes(connection, children[i]), nullptr));
                if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE)
                    continue;
                Reply<xcb_get_geometry_reply_t> geometry(
                    xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr));
                if (!geometry)
                    continue;
                const std::uint32_t position[] = {std::uint32_t(geometry->x + dx), std::uint32_t(geometry->y + dy)};
                xcb_configure_window(connection, children[i], XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
            }
        }
        if (pointerBefore)
            xcb_warp_pointer(connection, XCB_WINDOW_NONE, root, 0, 0, 0, 0, std::int16_t(pointerBefore->first + dx),
                             std::int16_t(pointerBefore->second + dy));
        sync();
        waitForWindows(asked);
    }

    // The window manager moves its windows in its own time; give it a moment.
    void waitForWindows(const std::vector<std::pair<xcb_window_t, std::pair<std::int32_t, std::int32_t>>> &asked)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        const auto landed = [&] {
            for (const auto &[window, target] : asked) {
                Reply<xcb_translate_coordinates_reply_t> origin(xcb_translate_coordinates_reply(
                    connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr));
                if (origin && std::make_pair(std::int32_t(origin->dst_x), std::int32_t(origin->dst_y)) != target)
                    return false;
            }
            return true;
        };
        while (!landed() && std::chrono::steady_clock::now() < deadline)
            runFor(std::chrono::milliseconds(25));
    }

    // Takes the tag, the mode it was lit with and the owner record off an output. The server
    // refuses to delete a mode that the driver gave the output; that error is dropped unread.
    void untag(xcb_randr_output_t id, xcb_randr_mode_t litMode, std::optional<EdidTag> edid)
    {
        xcb_randr_delete_output_property(connection, id, edidAtom);
        if (litMode != 0)
            xcb_randr_delete_output_mode(connection, id, litMode);
        if (edid && edid->vendor == virtual_display_tag::vendor) {
            const std::uint32_t owner = recordedOwner(edid->model);
            if (owner == std::uint32_t(getpid()) || !helperRunning(owner))
                xcb_delete_property(connection, root, ownerAtom(edid->model));
        }
    }

    // Waits until the server has handled every request sent so far.
    void sync()
    {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    }

    void disable(xcb_randr_output_t id)
    {
        const auto r = resources();
        const auto info = r ? output(id, r->configTimestamp) : std::nullopt;
        if (!info)
            return;
        const Layout from = layout(*r);
        Layout to = from;
        std::int32_t dx = 0, dy = 0;
        xcb_randr_mode_t litMode = 0;
        const auto removed = std::find_if(to.placements.begin(), to.placements.end(),
                                          [&](const Placement &p) { return p.crtc == info->crtc; });
        const bool lit = info->crtc != 0 && removed != to.placements.end();
        if (lit) {
            const Placement gone = *removed;
            litMode = gone.mode;
            to.placements.erase(removed);
            if (!to.placements.empty()) {
                std::int32_t minX = to.placements.front().x, minY = to.placements.front().y;
                for (const auto &p : to.placements) {
                    minX = std::min(minX, p.x);
                    minY = std::min(minY, p.y);
                }
                // The display lay before everything else: close the gap it leaves.
                dx = gone.x < minX ? -minX : 0;
                dy = gone.y < minY ? -minY : 0;
                shiftPlacements(to, dx, dy);
            }
            fitScreenToPlacements(to);
            if (to.placements.empty()) {
                to.width = from.width;
                to.height = from.height;
            }
        }
        // Windows move first, to where the new layout puts their display, so that a window
        // manager reacting to the change finds each of them on a display already.
        shiftDesktop(dx, dy, pointer());

        xcb_grab_server(connection);
        if (const auto now = resources(); now && lit)
            apply(*now, layout(*now), to);
        untag(id, litMode, tag(id));
        xcb_ungrab_server(connection);
        sync();
    }

    std::variant<std::uint32_t, Failure> enable(const DisplaySpec &spec, std::chrono::milliseconds onlineWait);
    void undoEnable(xcb_randr_output_t id, const Layout &before, std::optional<xcb_randr_mode_t> addedMode,
                    std::optional<xcb_randr_mode_t> createdMode);
    std::optional<xcb_randr_mode_t> findMode(const Resources &r, const DisplaySpec &spec);
    std::variant<xcb_randr_mode_t, int> createMode(const DisplaySpec &spec);
};

std::optional<xcb_randr_mode_t> RandrScreen::Impl::findMode(const Resources &r, const DisplaySpec &spec)
{
    for (const auto &mode : r.modes)
        if (mode.width == spec.width && mode.height == spec.height && std::abs(refreshOf(mode) - spec.refreshRate) < 0.5)
            return mode.id;
    return std::nullopt;
}

std::variant<xcb_randr_mode_t, int> RandrScreen::Impl::createMode(const DisplaySpec &spec)
{
    // Reduced blanking, as the dummy driver needs for large modes.
    xcb_randr_mode_info_t info{};
    info.width = std::uint16_t(spec.width);
    info.height = std::uint16_t(spec.height);
    info.hsync_start = std::uint16_t(spec.width + 48);
    info.hsync_end = std::uint16_t(spec.width + 80);
    info.htotal = std::uint16_t(spec.width + 160);
    info.vsync_start = std::uint16_t(spec.height + 3);
    info.vsync_end = std::uint16_t(spec.height + 8);
    info.vtotal = std::uint16_t(spec.height + 40);
    info.dot_clock = std::uint32_t(double(info.htotal) * info.vtotal * spec.refreshRate);
    info.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE | XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE;
    const std::string name = std::to_string(spec.width) + "x" + std::to_string(spec.height) + "_gantry";
    info.name_len = std::uint16_t(name.size());
    xcb_generic_error_t *error = nullptr;
    Reply<xcb_randr_create_mode_reply_t> reply(xcb_randr_create_mode_reply(
        connection, xcb_randr_create_mode(connection, root, info, std::uint32_t(name.size()), name.c_str()), &error));
    if (!reply)
        return error ? takeErrorCode(error) : 0;
    return reply->mode;
}

std::variant<std::uint32_t, RandrScreen::Failure> RandrScreen::Impl::enable(const DisplaySpec &spec,
                                                                            std::chrono::milliseconds onlineWait)
{
    using Step = Failure::Step;
    const std::string outputName = outputNameForModel(spec.model);
    xcb_grab_server(connection);
    const auto finish = [&](auto result) -> std::variant<std::uint32_t, Failure> {
        xcb_ungrab_server(connection);
        sync();
        return result;
    };

    int code = 0;
    const auto r = resources(&code);
    if (!r)
        return finish(Failure{Step::begin, code, {}});

    xcb_randr_output_t id = 0;
    std::optional<Output> info;
    for (const auto candidate : r->outputs) {
        info = output(candidate, r->configTimestamp);
        if (info && info->name == outputName) {
            id = candidate;
            break;
        }
    }
    const Failure noSpareOutput{Step::noSpareOutput, 0, outputName};
    if (id == 0 || info->crtc != 0)
        return finish(noSpareOutput);
    xcb_randr_crtc_t crtc = 0;
    for (const auto candidate : info->crtcs) {
        const auto p = placement(candidate, r->configTimestamp);
        if (p && p->mode == 0 && p->outputs.empty()) {
            crtc = candidate;
            break;
        }
    }
    if (crtc == 0)
        return finish(noSpareOutput);

    const Layout before = layout(*r);
    const auto pointerBefore = pointer();
    std::optional<xcb_randr_mode_t> createdMode;
    std::optional<xcb_randr_mode_t> addedMode;
    const auto refuse = [&](int failureCode) {
        undoEnable(id, before, addedMode, createdMode);
        return finish(Failure{Step::refused, failureCode, {}});
    };

    auto mode = findMode(*r, spec);
    if (!mode) {
        const auto made = createMode(spec);
        if (const int *failure = std::get_if<int>(&made))
            return refuse(*failure);
        mode = std::get<xcb_randr_mode_t>(made);
        createdMode = mode;
    }
    if (std::find(info->modes.begin(), info->modes.end(), *mode) == info->modes.end()) {
        addedMode = mode;
        if (auto *error = xcb_request_check(connection, xcb_randr_add_output_mode_checked(connection, id, *mode)))
            return refuse(takeErrorCode(error));
    }
    const auto edid = makeEdid({virtual_display_tag::vendor, spec.model, spec.serial, spec.name, spec.width,
                                spec.height, spec.refreshRate});
    if (auto *error = xcb_request_check(
            connection, xcb_randr_change_output_property_checked(connection, id, edidAtom, XCB_ATOM_INTEGER, 8,
                                                                 XCB_PROP_MODE_REPLACE, edid.size(), edid.data())))
        return refuse(takeErrorCode(error));

    // X has no negative coordinates: make room by shifting the whole desktop.
    const std::int32_t dx = std::max(0, -spec.x);
    const std::int32_t dy = std::max(0, -spec.y);
    Layout after = before;
    shiftPlacements(after, dx, dy);
    after.placements.push_back(
        Placement{crtc, spec.x + dx, spec.y + dy, spec.width, spec.height, *mode, XCB_RANDR_ROTATION_ROTATE_0, {id}});
    fitScreenToPlacements(after);
    if (const auto failure = apply(*r, before, after)) {
        undoEnable(id, before, addedMode, createdMode);
        return finish(*failure);
    }
    xcb_ungrab_server(connection);
    xcb_flush(connection);

    const auto deadline = std::chrono::steady_clock::now() + onlineWait;
    while (!isOnline(id) && std::chrono::steady_clock::now() < deadline)
        runFor(std::chrono::milliseconds(25));
    if (!isOnline(id)) {
        xcb_grab_server(connection);
        undoEnable(id, before, addedMode, createdMode);
        return finish(Failure{Step::notOnline, 0, {}});
    }
    recordOwner(spec.model);
    shiftDesktop(dx, dy, pointerBefore);
    sync();
    return id;
}

// Puts the layout back as it was before an enable and takes off what the enable added. Runs
// inside the server grab.
void RandrScreen::Impl::undoEnable(xcb_randr_output_t id, const Layout &before,
                                   std::optional<xcb_randr_mode_t> addedMode,
                                   std::optional<xcb_randr_mode_t> createdMode)
{
    if (const auto r = resources()) {
        apply(*r, layout(*r), before);
        if (const auto info = output(id, r->configTimestamp); info && info->crtc != 0)
            disableCrtc(*r, info->crtc);
    }
    xcb_randr_delete_output_property(connection, id, edidAtom);
    if (addedMode)
        xcb_randr_delete_output_mode(connection, id, *addedMode);
    if (createdMode)
        xcb_randr_destroy_mode(connection, *createdMode);
}

RandrScreen::RandrScreen(std::unique_ptr<Impl> impl) : impl_(std::move(impl))
{
    const auto *extension = xcb_get_extension_data(impl_->connection, &xcb_randr_id);
    if (extension && extension->present) {
        Reply<xcb_randr_query_version_reply_t> version(xcb_randr_query_version_reply(
            impl_->connection, xcb_randr_query_version(impl_->connection, 1, 5), nullptr));
        hasRandr_ = version && (version->major_version > 1 || version->minor_version >= 3);
    }
    impl_->edidAtom = impl_->atom("EDID");
    impl_->clientListAtom = impl_->atom("_NET_CLIENT_LIST");
    impl_->moveResizeAtom = impl_->atom("_NET_MOVERESIZE_WINDOW");
}

RandrScreen::~RandrScreen() = default;

std::unique_ptr<RandrScreen> RandrScreen::connect()
{
    int screenNumber = 0;
    auto impl = std::make_unique<Impl>();
    impl->connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(impl->connection))
        return nullptr;
    auto roots = xcb_setup_roots_iterator(xcb_get_setup(impl->connection));
    for (int i = 0; i < screenNumber && roots.rem > 0; ++i)
        xcb_screen_next(&roots);
    if (roots.rem == 0)
        return nullptr;
    impl->root = roots.data->root;
    return std::unique_ptr<RandrScreen>(new RandrScreen(std::move(impl)));
}

bool RandrScreen::isOnline(std::uint32_t output)
{
    return hasRandr_ && impl_->isOnline(output);
}

std::optional<std::vector<DisplayTag>> RandrScreen::onlineDisplayTags()
{
    if (!hasRandr_)
        return std::vector<DisplayTag>{};
    const auto r = impl_->resources();
    if (!r)
        return std::nullopt;
    std::vector<DisplayTag> tags;
    for (const auto id : r->outputs) {
        const auto info = impl_->output(id, r->configTimestamp);
        if (!info || info->crtc == 0)
            continue;
        const auto edid = impl_->tag(id);
        tags.push_back(edid ? DisplayTag{edid->vendor, edid->model} : DisplayTag{});
    }
    return tags;
}

DisplayBounds RandrScreen::mainDisplayBounds()
{
    if (!hasRandr_)
        return {};
    const auto r = impl_->resources();
    if (!r)
        return {};
    const auto boundsOf = [&](xcb_randr_output_t id) -> std::optional<DisplayBounds> {
        const auto info = impl_->output(id, r->configTimestamp);
        if (!info || info->crtc == 0)
            return std::nullopt;
        const auto p = impl_->placement(info->crtc, r->configTimestamp);
        if (!p)
            return std::nullopt;
        return DisplayBounds{double(p->x), double(p->y), double(p->width), double(p->height)};
    };
    Reply<xcb_randr_get_output_primary_reply_t> primary(xcb_randr_get_output_primary_reply(
        impl_->connection, xcb_randr_get_output_primary(impl_->connection, impl_->root), nullptr));
    if (primary && primary->output != 0)
        if (const auto bounds = boundsOf(primary->output))
            return *bounds;
    // Without a primary output, the first lit output that is not one of ours stands for it.
    for (const auto id : r->outputs) {
        const auto edid = impl_->tag(id);
        if (edid && edid->vendor == virtual_display_tag::vendor)
            continue;
        if (const auto bounds = boundsOf(id))
            return *bounds;
    }
    return {};
}

void RandrScreen::runFor(std::chrono::milliseconds slice)
{
    impl_->runFor(slice);
}

std::variant<std::uint32_t, RandrScreen::Failure> RandrScreen::enable(const DisplaySpec &spec,
                                                                      std::chrono::milliseconds onlineWait)
{
    return impl_->enable(spec, onlineWait);
}

void RandrScreen::disable(std::uint32_t output)
{
    if (hasRandr_)
        impl_->disable(output);
}

void RandrScreen::clearAbandoned()
{
    if (!hasRandr_)
        return;
    const auto r = impl_->resources();
    if (!r)
        return;
    for (const auto id : r->outputs) {
        const auto edid = impl_->tag(id);
        if (!edid || edid->vendor != virtual_display_tag::vendor)
            continue;
        if (!helperRunning(impl_->recordedOwner(edid->model)))
            impl_->disable(id);
    }
}

} // namespace quorvel::gantry
