/*
 * Changes what an X server shows, where its pointer is and which RandR outputs are on, over one
 * xcb connection. Requests are buffered and run in order, so the methods differ in what holds on
 * return: paint(), the pointer calls and enableOutput() end in sync(), recolour() only flushes,
 * and raise() and move() leave their request in the buffer until a later call sends it. Call
 * sync() after those before relying on the result. enableOutput() builds on output() and
 * modeOfSize() to find what it configures.
 */
#include "platform/x_test_client.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <vector>

namespace quorvel::testing {

namespace {
// Takes ownership of a reply, which xcb allocates with malloc. A null reply is accepted and simply
// gives an empty pointer.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> adopt(T *reply)
{
    return {reply, &std::free};
}
} // namespace

XTestClient::XTestClient(const std::string &display) : connection_(xcb_connect(display.c_str(), nullptr))
{
    if (xcb_connection_has_error(connection_))
        throw std::runtime_error("cannot connect to " + display);
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
}

// The server destroys a client's windows when its connection closes, so painted windows last only
// as long as this object.
XTestClient::~XTestClient() { xcb_disconnect(connection_); }

std::uint32_t XTestClient::paint(const PixelRect &rect, std::uint32_t rgb)
{
    const xcb_window_t window = xcb_generate_id(connection_);
    // In mask bit order: background pixel, then override-redirect, which keeps a window manager
    // from moving or framing the window. The colour is used as a raw pixel value, which relies on
    // a true-colour visual laid out as 0xRRGGBB.
    const std::uint32_t values[] = {rgb, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window, root_, std::int16_t(rect.x), std::int16_t(rect.y),
                      std::uint16_t(rect.width), std::uint16_t(rect.height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window);
    sync();
    return window;
}

void XTestClient::recolour(std::uint32_t window, std::uint32_t rgb)
{
    xcb_change_window_attributes(connection_, window, XCB_CW_BACK_PIXEL, &rgb);
    // A new background does not repaint the window by itself; clearing does. Zero width and height
    // mean up to the window's far edges.
    xcb_clear_area(connection_, 0, window, 0, 0, 0, 0);
    xcb_flush(connection_);
}

void XTestClient::raise(std::uint32_t window)
{
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void XTestClient::move(std::uint32_t window, int x, int y)
{
    // Negative positions survive the cast, as the server reads the low 16 bits as signed.
    const std::uint32_t position[] = {std::uint32_t(x), std::uint32_t(y)};
    xcb_configure_window(connection_, window, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, position);
}

void XTestClient::warpPointer(int x, int y)
{
    // With no source window the move is unconditional, and with the root as destination the
    // coordinates are absolute.
    xcb_warp_pointer(connection_, XCB_NONE, root_, 0, 0, 0, 0, std::int16_t(x), std::int16_t(y));
    sync();
}

void XTestClient::movePointer(int x, int y)
{
    // Detail 0 makes the motion absolute; 1 would make it relative.
    xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, std::int16_t(x), std::int16_t(y), 0);
    sync();
}

std::uint32_t XTestClient::output(const std::string &name)
{
    auto resources = adopt(xcb_randr_get_screen_resources_current_reply(
        connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
    const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < resources->num_outputs; ++i) {
        auto info = adopt(xcb_randr_get_output_info_reply(
            connection_, xcb_randr_get_output_info(connection_, outputs[i], XCB_CURRENT_TIME), nullptr));
        // The name in the reply is not null-terminated, so its length must be passed.
        const std::string outputName(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                                     std::size_t(xcb_randr_get_output_info_name_length(info.get())));
        if (outputName == name)
            return outputs[i];
    }
    return 0;
}

std::uint32_t XTestClient::modeOfSize(int width, int height)
{
    auto resources = adopt(xcb_randr_get_screen_resources_reply(
        connection_, xcb_randr_get_screen_resources(connection_, root_), nullptr));
    const xcb_randr_mode_info_t *modes = xcb_randr_get_screen_resources_modes(resources.get());
    for (int i = 0; i < resources->num_modes; ++i) {
        // Size alone decides, so an existing mode is reused whatever its refresh rate.
        if (modes[i].width == width && modes[i].height == height)
            return modes[i].id;
    }
    xcb_randr_mode_info_t mode{};
    const std::string name = std::to_string(width) + "x" + std::to_string(height) + "_test";
    mode.width = std::uint16_t(width);
    mode.height = std::uint16_t(height);
    // The sync pulse must lie between the visible size and the total. For 1920x1080 the totals are
    // 2080 and 1120, so the clock is 2080 * 1120 * 60 = 139776000 Hz, or 60 frames a second.
    mode.hsync_start = mode.width + 48;
    mode.hsync_end = mode.width + 80;
    mode.htotal = mode.width + 160;
    mode.vsync_start = mode.height + 3;
    mode.vsync_end = mode.height + 8;
    mode.vtotal = mode.height + 40;
    mode.dot_clock = std::uint32_t(mode.htotal) * mode.vtotal * 60;
    mode.name_len = std::uint16_t(name.size());
    auto created = adopt(xcb_randr_create_mode_reply(
        connection_, xcb_randr_create_mode(connection_, root_, mode, std::uint32_t(name.size()), name.c_str()),
        nullptr));
    if (!created)
        throw std::runtime_error("cannot create mode " + name);
    return created->mode;
}

void XTestClient::enableOutput(const std::string &name, int width, int height, int x, int y)
{
    const std::uint32_t target = output(name);
    const std::uint32_t mode = modeOfSize(width, height);
    // The server refuses a mode that is not on the output's list, so it is added before the CRTC
    // is configured.
    xcb_randr_add_output_mode(connection_, target, mode);
    auto info = adopt(xcb_randr_get_output_info_reply(
        connection_, xcb_randr_get_output_info(connection_, target, XCB_CURRENT_TIME), nullptr));
    // An output that is already on keeps its CRTC, so calling again changes its mode or position;
    // one that is off takes the first CRTC it can use.
    const xcb_randr_crtc_t crtc = info->crtc ? info->crtc : xcb_randr_get_output_info_crtcs(info.get())[0];
    auto geometry = adopt(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
    // The screen must grow first, since a CRTC may not reach past its edge. It never shrinks here:
    // 1280x720 at (1920, 0) on a 1920x1080 screen gives 3200x1080.
    const int screenWidth = std::max<int>(geometry->width, x + width);
    const int screenHeight = std::max<int>(geometry->height, y + height);
    if (screenWidth != geometry->width || screenHeight != geometry->height)
        xcb_randr_set_screen_size(connection_, root_, std::uint16_t(screenWidth), std::uint16_t(screenHeight),
                                  std::uint32_t(screenWidth * 254 / 960), std::uint32_t(screenHeight * 254 / 960));
    auto reply = adopt(xcb_randr_set_crtc_config_reply(
        connection_,
        xcb_randr_set_crtc_config(connection_, crtc, XCB_CURRENT_TIME, XCB_CURRENT_TIME, std::int16_t(x),
                                  std::int16_t(y), mode, XCB_RANDR_ROTATION_ROTATE_0, 1, &target),
        nullptr));
    if (!reply || reply->status != XCB_RANDR_SET_CONFIG_SUCCESS)
        throw std::runtime_error("cannot enable " + name);
    sync();
}

void XTestClient::disableOutput(const std::string &name)
{
    auto info = adopt(xcb_randr_get_output_info_reply(
        connection_, xcb_randr_get_output_info(connection_, output(name), XCB_CURRENT_TIME), nullptr));
    // No CRTC means the output is already off.
    if (!info->crtc)
        return;
    auto reply = adopt(xcb_randr_set_crtc_config_reply(
        connection_,
        xcb_randr_set_crtc_config(connection_, info->crtc, XCB_CURRENT_TIME, XCB_CURRENT_TIME, 0, 0, XCB_NONE,
                                  XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
        nullptr));
    sync();
}

void XTestClient::sync()
{
    // Any request with a reply would do: the server answers one client's requests in order, and
    // waiting for the answer also flushes the buffer. Requests of other clients are not covered.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

} // namespace quorvel::testing
