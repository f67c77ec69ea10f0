/*
 * Lists the displays of an X server through RandR: outputs that are driven by a CRTC, then
 * monitors that have no output at all. Each call asks the server afresh and nothing is cached, so
 * the results follow changes of configuration. Requests are sent in batches and their replies
 * gathered afterwards, with each stage using the replies of the one before. Displays created as
 * virtual ones are recognised by their EDID or monitor name, which matters when no primary output
 * is set and a main display has to be picked.
 */
#include "platform/linux/x11/randr_display_directory.h"

#include "platform/linux/x11/xcb_handle.h"
#include "platform/virtual_display_tag.h"

#include <xcb/randr.h>

#include <algorithm>
#include <span>
#include <stdexcept>

namespace quorvel::platform {
namespace {

// The base EDID block, in the 32-bit units that GetOutputProperty counts.
constexpr std::uint32_t edidBlockLongs = 128 / 4;

// Adds the monitors that exist only as a named rectangle. A monitor with outputs is skipped, since
// its outputs have already been listed. Without a reply the list stays as it was.
void appendOutputlessMonitors(xcb_connection_t *c, xcb_randr_get_monitors_cookie_t cookie,
                              std::vector<DisplayInfo> &displays)
{
    xcb_generic_error_t *error = nullptr;
    const auto monitors = xcb::reply(xcb_randr_get_monitors_reply(c, cookie, &error), error);
    if (!monitors)
        return;
    struct Outputless {
        xcb_randr_monitor_info_t info;
        xcb_get_atom_name_cookie_t name;
    };
    std::vector<Outputless> outputless;
    // The atom names are requested for all the monitors here and read in the next loop, which
    // saves a round trip for each monitor.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it))
        if (it.data->nOutput == 0 && it.data->width > 0 && it.data->height > 0)
            outputless.push_back({*it.data, xcb_get_atom_name(c, it.data->name)});
    for (const auto &monitor : outputless) {
        const auto name = xcb::reply(xcb_get_atom_name_reply(c, monitor.name, &error), error);
        DisplayInfo display;
        // Such a monitor has no output id to go by, so its id is derived from the atom of its
        // name.
        display.id = virtual_display_tag::outputlessMonitorId(monitor.info.name);
        display.bounds = {double(monitor.info.x), double(monitor.info.y), double(monitor.info.width),
                          double(monitor.info.height)};
        if (name)
            display.name.assign(xcb_get_atom_name_name(name.get()),
                                std::size_t(xcb_get_atom_name_name_length(name.get())));
        // There is no EDID to read here, so the name alone marks a virtual display.
        if (const auto model = virtual_display_tag::modelOfMonitor(display.name)) {
            display.vendor = virtual_display_tag::vendor;
            display.model = *model;
        }
        displays.push_back(std::move(display));
    }
}

} // namespace

RandrDisplayDirectory::RandrDisplayDirectory(const std::string &displayName)
    : connection_(std::make_unique<xcb::Connection>(displayName))
{
    xcb_connection_t *c = connection_->get();
    xcb_generic_error_t *error = nullptr;
    // Asks for 1.5 and gets the version that the server will speak, which can be lower.
    const auto version = xcb::reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), &error), error);
    // GetScreenResourcesCurrent and GetOutputPrimary need RandR 1.3.
    if (!version || (version->major_version == 1 && version->minor_version < 3))
        throw std::runtime_error("the X server lacks RandR 1.3");
    // GetMonitors came with RandR 1.5; on an older server the monitor stage is left out.
    hasMonitors_ = version->major_version > 1 || version->minor_version >= 5;
    edidAtom_ = connection_->atom("EDID");
}

RandrDisplayDirectory::~RandrDisplayDirectory() = default;

// Returns an empty list when the connection is broken or the screen resources cannot be read. An
// output or monitor that disappears halfway is left out and the rest are kept.
std::vector<DisplayInfo> RandrDisplayDirectory::onlineDisplays()
{
    xcb_connection_t *c = connection_->get();
    const xcb_window_t root = connection_->root();
    if (connection_->hasError())
        return {};

    xcb_generic_error_t *error = nullptr;
    const auto primaryCookie = xcb_randr_get_output_primary(c, root);
    std::optional<xcb_randr_get_monitors_cookie_t> monitorsCookie;
    // The last argument asks for active monitors only.
    if (hasMonitors_)
        monitorsCookie = xcb_randr_get_monitors(c, root, 1);
    const auto resources = xcb::reply(
        xcb_randr_get_screen_resources_current_reply(c, xcb_randr_get_screen_resources_current(c, root), &error),
        error);
    const auto primary = xcb::reply(xcb_randr_get_output_primary_reply(c, primaryCookie, &error), error);
    if (!resources)
        return {};

    // Every request of a stage goes out before the first reply is awaited: one round trip per stage.
    const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    const int outputCount = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
    std::vector<xcb_randr_get_output_info_cookie_t> infoCookies;
    for (int i = 0; i < outputCount; ++i)
        infoCookies.push_back(xcb_randr_get_output_info(c, outputs[i], resources->config_timestamp));

    struct Online {
        xcb_randr_output_t output;
        xcb::Reply<xcb_randr_get_output_info_reply_t> info;
        xcb_randr_get_crtc_info_cookie_t crtc;
        xcb_randr_get_output_property_cookie_t edid;
    };
    std::vector<Online> online;
    for (int i = 0; i < outputCount; ++i) {
        auto info = xcb::reply(xcb_randr_get_output_info_reply(c, infoCookies[i], &error), error);
        // An output without a CRTC shows nothing: it is unplugged or switched off.
        if (!info || info->crtc == XCB_NONE)
            continue;
        const auto crtc = xcb_randr_get_crtc_info(c, info->crtc, resources->config_timestamp);
        const auto edid = xcb_randr_get_output_property(c, outputs[i], edidAtom_, XCB_GET_PROPERTY_TYPE_ANY, 0,
                                                        edidBlockLongs, false, false);
        // The info reply is kept because the output's name is read from it in the next stage.
        online.push_back({outputs[i], std::move(info), crtc, edid});
    }

    std::vector<DisplayInfo> displays;
    for (auto &entry : online) {
        const auto crtc = xcb::reply(xcb_randr_get_crtc_info_reply(c, entry.crtc, &error), error);
        const auto edid = xcb::reply(xcb_randr_get_output_property_reply(c, entry.edid, &error), error);
        // Position and size come from the CRTC, so two mirrored outputs on one CRTC are both
        // listed with the same bounds.
        if (!crtc || crtc->width == 0 || crtc->height == 0)
            continue;
        DisplayInfo display;
        display.id = entry.output;
        display.bounds = {double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)};
        // Only byte data is parsed. An output without an EDID property has another format and
        // keeps the default vendor and model.
        if (edid && edid->format == 8) {
            const std::span<const std::uint8_t> bytes(
                xcb_randr_get_output_property_data(edid.get()),
                std::size_t(xcb_randr_get_output_property_data_length(edid.get())));
            if (const auto tag = virtual_display_tag::readEdidTag(bytes)) {
                display.vendor = tag->vendor;
                display.model = tag->model;
            }
        }
        // The name in the reply has no terminating NUL, so its length has to be passed along.
        const auto *name = reinterpret_cast<const char *>(xcb_randr_get_output_info_name(entry.info.get()));
        display.name.assign(name, std::size_t(xcb_randr_get_output_info_name_length(entry.info.get())));
        displays.push_back(std::move(display));
    }
    // Done before the main display is chosen, so that a monitor without outputs can be chosen too.
    if (monitorsCookie)
        appendOutputlessMonitors(c, *monitorsCookie, displays);

    // The primary output stands for the main display; without one, the first display that the
    // helper did not create.
    auto main = std::find_if(displays.begin(), displays.end(), [&](const DisplayInfo &d) {
        return primary && primary->output != XCB_NONE && d.id == primary->output;
    });
    // Reached with no primary output, and also when the primary is not in the list, for instance
    // because it is switched off. If only virtual displays remain, none is marked as main.
    if (main == displays.end())
        main = std::find_if(displays.begin(), displays.end(),
                            [](const DisplayInfo &d) { return d.vendor != virtual_display_tag::vendor; });
    if (main != displays.end())
        main->isMain = true;
    return displays;
}

// Does a full query, so a caller that needs several displays gets a consistent set only from one
// onlineDisplays() call.
std::optional<DisplayInfo> RandrDisplayDirectory::mainDisplay()
{
    for (auto &display : onlineDisplays())
        if (display.isMain)
            return display;
    return std::nullopt;
}

// Searches a fresh list, so an id whose display has gone since gives no value.
std::optional<DisplayInfo> RandrDisplayDirectory::display(std::uint32_t id)
{
    for (auto &display : onlineDisplays())
        if (display.id == id)
            return display;
    return std::nullopt;
}

} // namespace quorvel::platform
