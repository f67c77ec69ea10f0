#include "gantry/randr_screen.h"

#include "gantry/desktop_shift.h"
#include "gantry/display_owners.h"
#include "gantry/edid.h"
#include "gantry/screen_layout.h"
#include "gantry/x_events.h"
#include "platform/linux/x11/randr_monitor_request.h"
#include "platform/linux/x11/xcb_handle.h"
#include "platform/virtual_display_tag.h"

#include <xcb/randr.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

namespace quorvel::gantry {
namespace {

using platform::xcb::Reply;
using virtual_display_tag::EdidTag;

static_assert(unrotated == XCB_RANDR_ROTATION_ROTATE_0);

int takeErrorCode(xcb_generic_error_t *error)
{
    const int code = error->error_code;
    std::free(error);
    return code;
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

Side sideOf(std::uint16_t model)
{
    return model == virtual_display_tag::leftModel ? Side::left : Side::right;
}

// The physical size that the monitor reports, the one the displays of the headset are made with.
constexpr std::uint32_t monitorWidthMillimetres = 531;
constexpr std::uint32_t monitorHeightMillimetres = 299;

} // namespace

// The RandR transactions. Each change of the layout runs inside a server grab, so that no other
// client sees it half done.
struct RandrScreen::Impl {
    platform::xcb::Connection x;
    xcb_connection_t *connection = x.get();
    xcb_window_t root = x.root();
    xcb_atom_t edidAtom = 0;
    bool hasMonitors = false; // RandR 1.5
    xcb_atom_t leftMonitorAtom = 0;
    xcb_atom_t rightMonitorAtom = 0;
    DisplayOwners owners{connection, root};
    DesktopShifter desktop{connection, root};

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

    Impl() : x(std::string()) {}

    // Takes the server grab, so that no other client sees a change half done, and reads the
    // resources under it.
    std::optional<Resources> grabbedResources(int *code)
    {
        xcb_grab_server(connection);
        return resources(code);
    }

    // Lets the grab go and waits until the server has handled every request.
    void letGo()
    {
        xcb_ungrab_server(connection);
        waitUntilHandled(connection);
    }

    template <typename Result>
    Result released(Result result)
    {
        letGo();
        return result;
    }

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
        l.monitors = monitors();
        Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, root), nullptr));
        if (geometry)
            l.screen = {geometry->width, geometry->height};
        return l;
    }

    // Every monitor without an output, ours and any the user set.
    std::vector<MonitorArea> monitors()
    {
        std::vector<MonitorArea> areas;
        if (!hasMonitors)
            return areas;
        Reply<xcb_randr_get_monitors_reply_t> reply(
            xcb_randr_get_monitors_reply(connection, xcb_randr_get_monitors(connection, root, 0), nullptr));
        if (!reply)
            return areas;
        for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.get()); it.rem; xcb_randr_monitor_info_next(&it))
            if (it.data->nOutput == 0)
                areas.push_back({it.data->name, it.data->x, it.data->y, it.data->width, it.data->height,
                                 it.data->width_in_millimeters, it.data->height_in_millimeters});
        return areas;
    }

    xcb_atom_t monitorAtom(std::uint16_t model) const
    {
        return model == virtual_display_tag::leftModel ? leftMonitorAtom : rightMonitorAtom;
    }

    std::optional<std::uint16_t> modelOfMonitor(xcb_atom_t name) const
    {
        if (name == leftMonitorAtom)
            return virtual_display_tag::leftModel;
        if (name == rightMonitorAtom)
            return virtual_display_tag::rightModel;
        return std::nullopt;
    }

    bool hasMonitor(xcb_atom_t name)
    {
        const auto all = monitors();
        return std::any_of(all.begin(), all.end(), [&](const MonitorArea &m) { return m.name == name; });
    }

    int setMonitor(const MonitorArea &area)
    {
        xcb_randr_monitor_info_t monitor{};
        monitor.name = area.name;
        monitor.x = std::int16_t(area.x);
        monitor.y = std::int16_t(area.y);
        monitor.width = std::uint16_t(area.width);
        monitor.height = std::uint16_t(area.height);
        monitor.width_in_millimeters = area.widthMillimetres;
        monitor.height_in_millimeters = area.heightMillimetres;
        xcb_generic_error_t *error =
            xcb_request_check(connection, platform::xcb::setOutputlessMonitor(connection, root, monitor));
        return error ? takeErrorCode(error) : 0;
    }

    int deleteMonitor(xcb_atom_t name)
    {
        xcb_generic_error_t *error = xcb_request_check(connection, xcb_randr_delete_monitor_checked(connection, root, name));
        return error ? takeErrorCode(error) : 0;
    }

    std::optional<ScreenSize> largestScreen()
    {
        Reply<xcb_randr_get_screen_size_range_reply_t> range(xcb_randr_get_screen_size_range_reply(
            connection, xcb_randr_get_screen_size_range(connection, root), nullptr));
        if (!range)
            return std::nullopt;
        return ScreenSize{range->max_width, range->max_height};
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
        return virtual_display_tag::readEdidTag(
            {data, std::size_t(xcb_randr_get_output_property_data_length(reply.get()))});
    }

    int setScreenSize(ScreenSize size)
    {
        // Physical size at 96 dpi, so that toolkits keep their scale.
        const auto millimetres = [](std::uint32_t pixels) { return std::uint32_t(pixels * 254 / 960); };
        xcb_generic_error_t *error = xcb_request_check(
            connection,
            xcb_randr_set_screen_size_checked(connection, root, std::uint16_t(size.width), std::uint16_t(size.height),
                                              millimetres(size.width), millimetres(size.height)));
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

    // Goes from `from` to `to` by the steps of transitionBetween.
    std::optional<Failure> apply(const Resources &r, const Layout &from, const Layout &to)
    {
        using Step = Failure::Step;
        const Transition steps = transitionBetween(from, to);
        if (steps.grow)
            if (const int code = setScreenSize(*steps.grow))
                return Failure{Step::begin, code, {}};
        for (const auto &wanted : steps.set)
            if (const int code = setCrtc(r, wanted))
                return Failure{Step::position, code, {}};
        for (const auto crtc : steps.turnOff)
            if (const int code = disableCrtc(r, crtc))
                return Failure{Step::position, code, {}};
        for (const auto name : steps.deleteMonitors)
            if (const int code = deleteMonitor(name))
                return Failure{Step::position, code, {}};
        for (const auto &monitor : steps.setMonitors)
            if (const int code = setMonitor(monitor))
                return Failure{Step::position, code, {}};
        if (steps.shrink)
            if (const int code = setScreenSize(*steps.shrink))
                return Failure{Step::commit, code, {}};
        return std::nullopt;
    }

    bool isOnline(std::uint32_t display)
    {
        if (const auto name = virtual_display_tag::monitorNameOfId(display))
            return hasMonitor(*name);
        const auto o = output(display, XCB_CURRENT_TIME);
        return o && o->crtc != 0;
    }

    // Takes the tag, the mode it was lit with and the owner record off an output. The server
    // refuses to delete a mode that the driver gave the output; that error is dropped unread.
    void untag(xcb_randr_output_t id, xcb_randr_mode_t litMode, std::optional<EdidTag> edid)
    {
        xcb_randr_delete_output_property(connection, id, edidAtom);
        if (litMode != 0)
            xcb_randr_delete_output_mode(connection, id, litMode);
        if (edid && edid->vendor == virtual_display_tag::vendor)
            owners.release(edid->model);
    }

    void disable(std::uint32_t display)
    {
        if (const auto name = virtual_display_tag::monitorNameOfId(display))
            disableMonitor(*name);
        else
            disableOutput(display);
    }

    void disableOutput(xcb_randr_output_t id)
    {
        const auto r = resources();
        const auto info = r ? output(id, r->configTimestamp) : std::nullopt;
        if (!info)
            return;
        const auto edid = tag(id);
        const Side side = edid ? sideOf(edid->model) : Side::right;
        const auto removal = info->crtc != 0 ? withDisplayRemoved(layout(*r), info->crtc, side) : std::nullopt;
        changeLayoutForRemoval(removal ? std::optional(removal->change) : std::nullopt,
                               [&] { untag(id, removal ? removal->removed.mode : 0, edid); });
    }

    void disableMonitor(xcb_atom_t name)
    {
        const auto r = resources();
        if (!r)
            return;
        const auto model = modelOfMonitor(name);
        changeLayoutForRemoval(withMonitorRemoved(layout(*r), name, model ? sideOf(*model) : Side::right), [&] {
            if (model)
                owners.release(*model);
        });
    }

    // Goes to the layout without a removed display, and runs `release` inside the same grab.
    template <typename Release>
    void changeLayoutForRemoval(const std::optional<LayoutChange> &removal, Release release)
    {
        const LayoutChange change = removal.value_or(LayoutChange{});
        const auto pointerBefore = desktop.pointer();
        // Windows move first, to where the new layout puts their display, so that a window
        // manager reacting to the change finds each of them on a display already.
        desktop.shiftWindows(change);

        xcb_grab_server(connection);
        if (const auto now = resources(); now && removal)
            apply(*now, layout(*now), removal->layout);
        release();
        xcb_ungrab_server(connection);
        desktop.shiftPointer(change, pointerBefore);
        waitUntilHandled(connection);
    }

    using Enabled = std::variant<std::uint32_t, Failure>;
    std::optional<Enabled> enableOutput(const DisplaySpec &spec, std::chrono::milliseconds onlineWait);
    Enabled enableMonitor(const DisplaySpec &spec);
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

// None when the model's output is missing, lit already or without a free CRTC.
std::optional<RandrScreen::Impl::Enabled> RandrScreen::Impl::enableOutput(const DisplaySpec &spec,
                                                                          std::chrono::milliseconds onlineWait)
{
    using Step = Failure::Step;
    const std::string outputName = outputNameForModel(spec.model);
    const auto finish = [&](auto result) { return released(std::optional<Enabled>(result)); };
    int code = 0;
    const auto r = grabbedResources(&code);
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
    if (id == 0 || info->crtc != 0)
        return finish(std::nullopt);
    xcb_randr_crtc_t crtc = 0;
    for (const auto candidate : info->crtcs) {
        const auto p = placement(candidate, r->configTimestamp);
        if (p && p->mode == 0 && p->outputs.empty()) {
            crtc = candidate;
            break;
        }
    }
    if (crtc == 0)
        return finish(std::nullopt);

    const Layout before = layout(*r);
    const auto pointerBefore = desktop.pointer();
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

    // X has no negative coordinates: room on the left or top comes from shifting the whole desktop.
    const LayoutChange added = withDisplayAdded(
        before, Placement{crtc, spec.x, spec.y, spec.width, spec.height, *mode, unrotated, {id}}, sideOf(spec.model));
    if (const auto failure = apply(*r, before, added.layout)) {
        undoEnable(id, before, addedMode, createdMode);
        return finish(*failure);
    }
    xcb_ungrab_server(connection);
    xcb_flush(connection);

    const auto deadline = std::chrono::steady_clock::now() + onlineWait;
    while (!isOnline(id) && std::chrono::steady_clock::now() < deadline)
        serveEventsFor(connection, std::chrono::milliseconds(25));
    if (!isOnline(id)) {
        xcb_grab_server(connection);
        undoEnable(id, before, addedMode, createdMode);
        return finish(Failure{Step::notOnline, 0, {}});
    }
    owners.claim(spec.model);
    desktop.shiftWindows(added);
    desktop.shiftPointer(added, pointerBefore);
    waitUntilHandled(connection);
    return Enabled(id);
}

// The display as a monitor without an output, on a framebuffer grown to hold it. Its pixels are
// the framebuffer's, so it shows whatever is drawn there, as an output would.
RandrScreen::Impl::Enabled RandrScreen::Impl::enableMonitor(const DisplaySpec &spec)
{
    using Step = Failure::Step;
    const std::string outputName = outputNameForModel(spec.model);
    if (!hasMonitors)
        return Failure{Step::noMonitors, 0, outputName};
    const auto finish = [&](Enabled result) { return released(result); };
    int code = 0;
    const auto r = grabbedResources(&code);
    if (!r)
        return finish(Failure{Step::begin, code, {}});
    const Layout before = layout(*r);
    const auto pointerBefore = desktop.pointer();
    const xcb_atom_t name = monitorAtom(spec.model);
    const MonitorArea wanted{name, spec.x, spec.y, spec.width, spec.height, monitorWidthMillimetres,
                             monitorHeightMillimetres};
    const LayoutChange added = withMonitorAdded(before, wanted, sideOf(spec.model));
    const auto largest = largestScreen();
    if (!largest || added.layout.screen.width > largest->width || added.layout.screen.height > largest->height)
        return finish(Failure{Step::cannotGrow, 0, outputName, added.layout.screen, largest.value_or(ScreenSize{})});

    if (auto failure = apply(*r, before, added.layout)) {
        if (const auto now = resources())
            apply(*now, layout(*now), before);
        // Growing the screen is the step that begins the change.
        if (failure->step == Step::begin)
            failure = Failure{Step::cannotGrow, failure->code, outputName, added.layout.screen, *largest};
        return finish(*failure);
    }
    // Claimed inside the grab, so that no helper starting now takes the monitor for a leftover.
    owners.claim(spec.model);
    letGo();
    desktop.shiftWindows(added);
    desktop.shiftPointer(added, pointerBefore);
    return virtual_display_tag::outputlessMonitorId(name);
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
        impl_->hasMonitors = version && (version->major_version > 1 || version->minor_version >= 5);
    }
    impl_->edidAtom = impl_->x.atom("EDID");
    impl_->leftMonitorAtom = impl_->x.atom(virtual_display_tag::leftMonitorName);
    impl_->rightMonitorAtom = impl_->x.atom(virtual_display_tag::rightMonitorName);
}

RandrScreen::~RandrScreen() = default;

std::unique_ptr<RandrScreen> RandrScreen::connect()
{
    std::unique_ptr<Impl> impl;
    try {
        impl = std::make_unique<Impl>();
    } catch (const std::runtime_error &) {
        return nullptr;
    }
    return std::unique_ptr<RandrScreen>(new RandrScreen(std::move(impl)));
}

bool RandrScreen::isOnline(std::uint32_t display)
{
    return hasRandr_ && impl_->isOnline(display);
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
    for (const auto &monitor : impl_->monitors()) {
        const auto model = impl_->modelOfMonitor(monitor.name);
        tags.push_back(model ? DisplayTag{virtual_display_tag::vendor, *model} : DisplayTag{});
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
    serveEventsFor(impl_->connection, slice);
}

std::variant<std::uint32_t, RandrScreen::Failure> RandrScreen::enable(const DisplaySpec &spec,
                                                                      std::chrono::milliseconds onlineWait)
{
    if (auto enabled = impl_->enableOutput(spec, onlineWait))
        return *enabled;
    return impl_->enableMonitor(spec);
}

void RandrScreen::disable(std::uint32_t display)
{
    if (hasRandr_)
        impl_->disable(display);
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
        if (impl_->owners.isAbandoned(edid->model))
            impl_->disableOutput(id);
    }
    for (const auto &monitor : impl_->monitors())
        if (const auto model = impl_->modelOfMonitor(monitor.name); model && impl_->owners.isAbandoned(*model))
            impl_->disableMonitor(monitor.name);
}

} // namespace quorvel::gantry
