/*
 * Changes a test server's outputs and monitors by sending RandR requests over one xcb connection.
 * Output names are resolved to identifiers anew in each call, and resources are re-read before
 * they are used, so no cached state can go stale between calls. Enabling an output finds or makes
 * a mode, attaches it, grows the screen and only then sets the CRTC; adding a monitor does its
 * work inside a server grab. Replies are held by owned(), and check() turns the X error of a
 * request without a reply into an exception.
 */
#include "platform/randr_test_layout.h"

#include "platform/linux/x11/randr_monitor_request.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvel::testing {
namespace {

// Takes over a reply that xcb allocated with malloc, which the caller must free. A null reply is
// fine, as unique_ptr does not call its deleter for null.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T *reply)
{
    return {reply, &std::free};
}

// The output and mode arrays read from this reply point into it, so the returned owner must
// outlive them. Its config_timestamp is what later requests have to quote.
auto resources(xcb_connection_t *c, xcb_window_t root)
{
    auto got = owned(xcb_randr_get_screen_resources_reply(c, xcb_randr_get_screen_resources(c, root), nullptr));
    if (!got)
        throw std::runtime_error("no RandR screen resources");
    return got;
}

// Pass the config_timestamp of the resources reply that the output was read from, so that both
// describe the same configuration.
auto outputInfo(xcb_connection_t *c, xcb_randr_output_t output, xcb_timestamp_t config)
{
    auto got = owned(xcb_randr_get_output_info_reply(c, xcb_randr_get_output_info(c, output, config), nullptr));
    if (!got)
        throw std::runtime_error("no RandR output info");
    return got;
}

// The cookie must come from a "_checked" request: xcb delivers the error of an unchecked one to
// the event queue, where this would not see it. The call waits until the outcome is known, so the
// change is made by the time it returns.
void check(xcb_connection_t *c, xcb_void_cookie_t cookie, const char *what)
{
    if (xcb_generic_error_t *error = xcb_request_check(c, cookie)) {
        // Copied out because the error is freed before the message is built.
        const int code = error->error_code;
        std::free(error);
        throw std::runtime_error(std::string(what) + " failed with X error " + std::to_string(code));
    }
}

} // namespace

RandrTestLayout::RandrTestLayout(const std::string &display)
    : connection_(xcb_connect(display.c_str(), nullptr))
{
    // xcb_connect() does not return null on failure; it returns a connection in an error state,
    // which has to be asked for.
    if (xcb_connection_has_error(connection_))
        throw std::runtime_error("cannot connect to " + display);
    // Works on the server's first screen, whichever screen the display name asks for.
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    // Tells the server which RandR version this client speaks. Monitors, which addMonitor() needs,
    // came with 1.5. Only the exchange matters, so the reply is freed at once.
    owned(xcb_randr_query_version_reply(connection_, xcb_randr_query_version(connection_, 1, 5), nullptr));
}

RandrTestLayout::~RandrTestLayout()
{
    xcb_disconnect(connection_);
}

// Asks for each output's info in turn until the name matches. Outputs that are switched off are
// listed too, so they can be tagged or enabled by name.
std::uint32_t RandrTestLayout::outputId(const std::string &output)
{
    const auto res = resources(connection_, root_);
    const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_outputs(res.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_outputs_length(res.get()); ++i) {
        const auto info = outputInfo(connection_, outputs[i], res->config_timestamp);
        // The name in the reply is counted, not null-terminated, so its length has to be passed.
        const std::string name(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                               std::size_t(xcb_randr_get_output_info_name_length(info.get())));
        if (name == output)
            return outputs[i];
    }
    throw std::runtime_error("no output " + output);
}

// x and y must not be negative: the screen's needed size is worked out in unsigned numbers, where
// they would wrap.
void RandrTestLayout::enable(const std::string &output, int x, int y, unsigned width, unsigned height)
{
    const xcb_randr_output_t id = outputId(output);
    auto res = resources(connection_, root_);
    xcb_randr_mode_t mode = XCB_NONE;
    const xcb_randr_mode_info_t *modes = xcb_randr_get_screen_resources_modes(res.get());
    // Also finds a mode that an earlier call made, so enabling the same size twice does not create
    // a second mode of the same name, which RandR refuses.
    for (int i = 0; i < xcb_randr_get_screen_resources_modes_length(res.get()); ++i)
        if (modes[i].width == width && modes[i].height == height)
            mode = modes[i].id;
    if (mode == XCB_NONE) {
        // A 60 Hz reduced-blanking timing, enough for the dummy driver.
        const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
        xcb_randr_mode_info_t info{};
        info.width = std::uint16_t(width);
        info.height = std::uint16_t(height);
        info.hsync_start = std::uint16_t(width + 48);
        info.hsync_end = std::uint16_t(width + 80);
        info.htotal = std::uint16_t(width + 160);
        info.vsync_start = std::uint16_t(height + 3);
        info.vsync_end = std::uint16_t(height + 8);
        info.vtotal = std::uint16_t(height + 40);
        // Pixels per second: the full frame, blanking included, times 60. For 1280x720 that is
        // 1440 x 760 x 60 = 65,664,000.
        info.dot_clock = std::uint32_t(info.htotal) * info.vtotal * 60;
        info.name_len = std::uint16_t(name.size());
        info.mode_flags = XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE | XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE;
        auto created = owned(xcb_randr_create_mode_reply(
            connection_, xcb_randr_create_mode(connection_, root_, info, std::uint32_t(name.size()), name.c_str()),
            nullptr));
        if (!created)
            throw std::runtime_error("cannot create mode " + name);
        mode = created->mode;
    }
    // Done for a mode that was found as well, since one the server knows need not belong to this
    // output, and a CRTC cannot drive an output with a mode it lacks.
    check(connection_, xcb_randr_add_output_mode_checked(connection_, id, mode), "AddOutputMode");
    // Read again because the steps above may have changed the configuration, and the server
    // refuses a CRTC request that quotes an outdated config timestamp.
    res = resources(connection_, root_);
    const auto info = outputInfo(connection_, id, res->config_timestamp);
    // An output that is already on keeps its CRTC, so enabling it again moves or resizes it. One
    // that is off takes the first CRTC it can use.
    const xcb_randr_crtc_t crtc = info->crtc ? info->crtc : xcb_randr_get_output_info_crtcs(info.get())[0];

    // Must come before the CRTC is set: RandR rejects a CRTC that reaches outside the screen.
    growScreen(unsigned(x) + width, unsigned(y) + height);
    auto set = owned(xcb_randr_set_crtc_config_reply(
        connection_,
        xcb_randr_set_crtc_config(connection_, crtc, XCB_CURRENT_TIME, res->config_timestamp, std::int16_t(x),
                                  std::int16_t(y), mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &id),
        nullptr));
    // A refusal can arrive as a status in a normal reply, without any X error, so both are tested.
    if (!set || set->status != XCB_RANDR_SET_CONFIG_SUCCESS)
        throw std::runtime_error("cannot place " + output);
}

// Only ever grows. On a 1920x1080 screen, a 1280x720 output at 1920,0 needs 3200x720, and the
// maximum of each side gives 3200x1080.
void RandrTestLayout::growScreen(unsigned right, unsigned bottom)
{
    auto geometry = owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    setScreenSize(std::max<unsigned>(geometry->width, right), std::max<unsigned>(geometry->height, bottom));
}

void RandrTestLayout::setScreenSize(unsigned screenWidth, unsigned screenHeight)
{
    // The setup data dates from when the connection was made and does not follow later resizes. It
    // serves as the reference for the density below, while the current size is asked for
    // separately.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    auto geometry = owned(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    // An unchanged size sends nothing, so a caller who wants clients to read the monitors again
    // must pass a different one.
    if (screenWidth != geometry->width || screenHeight != geometry->height) {
        // Scales the physical size with the pixels, keeping the density the screen started with:
        // if 1920 pixels were 508 mm, 3200 become 846. The two maximums prevent a division by zero
        // and a size of 0 mm.
        const auto mm = [&](unsigned pixels, unsigned screenPixels, unsigned screenMm) {
            return std::uint32_t(std::max(1u, pixels * screenMm / std::max(1u, screenPixels)));
        };
        check(connection_,
              xcb_randr_set_screen_size_checked(connection_, root_, std::uint16_t(screenWidth), std::uint16_t(screenHeight),
                                                mm(screenWidth, screen->width_in_pixels, screen->width_in_millimeters),
                                                mm(screenHeight, screen->height_in_pixels, screen->height_in_millimeters)),
              "SetScreenSize");
    }
}

void RandrTestLayout::addMonitor(const std::string &name, int x, int y, unsigned width, unsigned height)
{
    // As the helper does, in one grab: RandR announces no monitor change of its own, so the
    // screen's size change must be the last thing that clients re-read after; and a monitor
    // moves by being deleted and set again, as RandR refuses a name it has already.
    const std::uint32_t nameAtom = atom(name);
    // Until the ungrab the server handles only this connection's requests, so no other client can
    // see the monitor missing between its deletion and its return.
    xcb_grab_server(connection_);
    if (hasMonitor(name))
        xcb_randr_delete_monitor(connection_, root_, nameAtom);
    xcb_randr_monitor_info_t monitor{};
    monitor.name = nameAtom;
    monitor.x = std::int16_t(x);
    monitor.y = std::int16_t(y);
    monitor.width = std::uint16_t(width);
    monitor.height = std::uint16_t(height);
    monitor.width_in_millimeters = 531;
    monitor.height_in_millimeters = 299;
    const auto set = platform::xcb::setOutputlessMonitor(connection_, root_, monitor);
    growScreen(unsigned(x) + width, unsigned(y) + height);
    xcb_ungrab_server(connection_);
    // The set's outcome is known already, so its check would send nothing: the ungrab must go now.
    xcb_flush(connection_);
    // Checked last, so that a refused monitor throws only after the grab has been released.
    check(connection_, set, "SetMonitor");
}

bool RandrTestLayout::hasMonitor(const std::string &name)
{
    const std::uint32_t wanted = atom(name);
    // The 0 asks for inactive monitors too, as their names are taken just the same.
    const auto monitors = owned(xcb_randr_get_monitors_reply(connection_, xcb_randr_get_monitors(connection_, root_, 0), nullptr));
    if (!monitors)
        throw std::runtime_error("no RandR monitors");
    // Each entry is followed by its own list of outputs, so entries differ in length and need the
    // iterator rather than an index.
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem; xcb_randr_monitor_info_next(&it))
        if (it.data->name == wanted)
            return true;
    return false;
}

// Leaves the screen's size as it is, even if the monitor was the reason it grew.
void RandrTestLayout::removeMonitor(const std::string &name)
{
    check(connection_, xcb_randr_delete_monitor_checked(connection_, root_, atom(name)), "DeleteMonitor");
}

std::uint32_t RandrTestLayout::atom(const std::string &name)
{
    // The 0 makes the server create an atom it does not have yet. Equal names give equal atoms,
    // which lets hasMonitor() compare numbers.
    auto reply = owned(xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 0, std::uint16_t(name.size()), name.c_str()), nullptr));
    if (!reply)
        throw std::runtime_error("cannot intern " + name);
    return reply->atom;
}

void RandrTestLayout::disable(const std::string &output)
{
    const xcb_randr_output_t id = outputId(output);
    const auto res = resources(connection_, root_);
    const auto info = outputInfo(connection_, id, res->config_timestamp);
    // Already off, so disabling twice does nothing.
    if (!info->crtc)
        return;
    // No mode and no outputs switch the CRTC off. Waiting for the reply means that the server has
    // handled the request before the next call. The screen keeps its size.
    owned(xcb_randr_set_crtc_config_reply(
        connection_,
        xcb_randr_set_crtc_config(connection_, info->crtc, XCB_CURRENT_TIME, res->config_timestamp, 0, 0, XCB_NONE,
                                  XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
        nullptr));
}

void RandrTestLayout::setEdid(const std::string &output, std::uint16_t vendor, std::uint16_t model)
{
    std::uint8_t edid[128] = {0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};
    // The manufacturer goes high byte first and the product low byte first, as EDID lays them out:
    // vendor 0x5156 with model 1 is stored as 51 56 01 00.
    edid[8] = std::uint8_t(vendor >> 8);
    edid[9] = std::uint8_t(vendor);
    edid[10] = std::uint8_t(model);
    edid[11] = std::uint8_t(model >> 8);
    // EDID version 1, revision 4.
    edid[18] = 1;
    edid[19] = 4;
    unsigned sum = 0;
    for (int i = 0; i < 127; ++i)
        sum += edid[i];
    // All 128 bytes must add up to a multiple of 256. For vendor 0x5156 and model 1 the sum is
    // 1703, which leaves 167, so the last byte is 89 and the total 1792, or 7 x 256. With no
    // remainder, 256 is cut to 0.
    edid[127] = std::uint8_t(256 - sum % 256);
    check(connection_,
          xcb_randr_change_output_property_checked(connection_, outputId(output), atom("EDID"), XCB_ATOM_INTEGER, 8,
                                                   XCB_PROP_MODE_REPLACE, sizeof edid, edid),
          "ChangeOutputProperty");
}

void RandrTestLayout::setPrimary(const std::string &output)
{
    check(connection_, xcb_randr_set_output_primary_checked(connection_, root_, outputId(output)), "SetOutputPrimary");
}

void RandrTestLayout::clearPrimary()
{
    // Naming no output is how RandR takes the primary mark away.
    check(connection_, xcb_randr_set_output_primary_checked(connection_, root_, XCB_NONE), "SetOutputPrimary");
}

} // namespace quorvel::testing
