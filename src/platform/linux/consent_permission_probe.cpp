#include "platform/linux/consent_permission_probe.h"

#include "platform/linux/xcb_handle.h"

#include <QSettings>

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
            return nullptr;
        }
        return &*x;
    }
};

X11DesktopCapabilities::X11DesktopCapabilities(const std::string &displayName)
    : connection_(std::make_unique<Connection>())
{
    connection_->displayName = displayName;
}

X11DesktopCapabilities::~X11DesktopCapabilities() = default;

bool X11DesktopCapabilities::canCaptureScreen()
{
    auto *x = connection_->get();
    if (!x)
        return false;
    const auto *shm = xcb_get_extension_data(x->get(), &xcb_shm_id);
    if (!shm || !shm->present)
        return false;
    // One pixel read back proves the server hands out the screen's contents.
    xcb_generic_error_t *error = nullptr;
    const auto image = xcb::reply(
        xcb_get_image_reply(x->get(),
                            xcb_get_image(x->get(), XCB_IMAGE_FORMAT_Z_PIXMAP, x->root(), 0, 0, 1, 1, ~0u), &error),
        error);
    return image != nullptr;
}

bool X11DesktopCapabilities::canInjectInput()
{
    auto *x = connection_->get();
    if (!x)
        return false;
    const auto *test = xcb_get_extension_data(x->get(), &xcb_test_id);
    return test && test->present;
}

ConsentPermissionProbe::ConsentPermissionProbe(DesktopCapabilities &capabilities) : capabilities_(capabilities) {}

QString ConsentPermissionProbe::settingsKey(DesktopPermission permission)
{
    return QStringLiteral("permissions/consent/") + QString::fromUtf8(toRaw(permission).data(), toRaw(permission).size());
}

bool ConsentPermissionProbe::hasConsent(DesktopPermission permission) const
{
    return QSettings().value(settingsKey(permission), false).toBool();
}

void ConsentPermissionProbe::setConsent(DesktopPermission permission, bool consented)
{
    QSettings().setValue(settingsKey(permission), consented);
}

bool ConsentPermissionProbe::screenRecordingGranted()
{
    return hasConsent(DesktopPermission::screenCapture) && capabilities_.canCaptureScreen();
}

bool ConsentPermissionProbe::accessibilityGranted()
{
    return hasConsent(DesktopPermission::accessibility) && capabilities_.canInjectInput();
}

void ConsentPermissionProbe::requestScreenRecordingAccess()
{
    request(DesktopPermission::screenCapture);
}

void ConsentPermissionProbe::requestAccessibilityAccess()
{
    request(DesktopPermission::accessibility);
}

void ConsentPermissionProbe::request(DesktopPermission permission)
{
    // The user has said yes already: what is missing is the desktop's, and asking again could
    // only invite a "no" (or, after one, bring the dialog straight back) without mending it.
    if (hasConsent(permission))
        return;
    if (requestHandler_)
        requestHandler_(permission);
}

} // namespace quorvel::platform
