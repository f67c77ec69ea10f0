/*
 * Tells whether an X display allows screen capture and input injection. Both checks first ask
 * get() for a live connection, which is opened on first use and replaced after an error; without
 * one the answer is false.
 */
#include "platform/linux/x11/x11_desktop_capabilities.h"

#include "platform/linux/x11/xcb_handle.h"

#include <xcb/shm.h>
#include <xcb/xtest.h>

#include <optional>
#include <stdexcept>

namespace quorvel::platform {

struct X11DesktopCapabilities::Connection {
    std::string displayName;
    std::optional<xcb::Connection> x;

    // The live connection, made again when the server went away and came back.
    xcb::Connection *get()
    {
        if (x && !x->hasError())
            return &*x;
        x.reset();
        try {
            x.emplace(displayName);
        } catch (const std::runtime_error &) {
            // x stays empty after a failed attempt, so the next check tries to connect again.
            return nullptr;
        }
        return &*x;
    }
};

X11DesktopCapabilities::X11DesktopCapabilities(const std::string &displayName)
    : connection_(std::make_unique<Connection>())
{
    // Only the name is kept here, so an unreachable display does not make construction fail.
    connection_->displayName = displayName;
}

X11DesktopCapabilities::~X11DesktopCapabilities() = default;

bool X11DesktopCapabilities::canCaptureScreen()
{
    auto *x = connection_->get();
    if (!x)
        return false;
    // XCB caches this answer per connection and owns it: it must not be freed.
    const auto *shm = xcb_get_extension_data(x->get(), &xcb_shm_id);
    if (!shm || !shm->present)
        return false;
    // One pixel read back proves the server hands out the screen's contents.
    xcb_generic_error_t *error = nullptr;
    const auto image = xcb::reply(
        xcb_get_image_reply(x->get(), xcb_get_image(x->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 1, 1, ~0u),
                            &error),
        error);
    return image != nullptr;
}

bool X11DesktopCapabilities::canInjectInput()
{
    auto *x = connection_->get();
    if (!x)
        return false;
    const auto *test = xcb_get_extension_data(x->get(), &xcb_test_id);
    // The extension's presence is enough; no test event is sent.
    return test && test->present;
}

} // namespace quorvel::platform
