#pragma once

#include "platform/desktop_permission.h"
#include "platform/permission_probe.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {

// What the X server lets this app do, whatever the user has said.
class DesktopCapabilities {
public:
    virtual ~DesktopCapabilities() = default;
    // A grab of the screen works.
    virtual bool canCaptureScreen() = 0;
    // The XTEST extension is there to post input.
    virtual bool canInjectInput() = 0;
};

// The capabilities of one X display, checked on a connection of their own.
class X11DesktopCapabilities final : public DesktopCapabilities {
public:
    // An empty name means $DISPLAY. A display that cannot be reached has no capabilities.
    explicit X11DesktopCapabilities(const std::string &displayName = {});
    ~X11DesktopCapabilities() override;

    bool canCaptureScreen() override;
    bool canInjectInput() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

// X11 has no permission system of its own, so a permission is granted when the desktop can do
// the thing and the user has consented in this app. Consent lives in the settings under
// "permissions/consent/<raw permission>", so it can be preset; asking for it goes through the
// request handler, which the window installs. Main thread.
class ConsentPermissionProbe final : public PermissionProbe {
public:
    using RequestHandler = std::function<void(DesktopPermission)>;

    explicit ConsentPermissionProbe(DesktopCapabilities &capabilities);

    bool screenRecordingGranted() override;
    bool accessibilityGranted() override;
    // Ask for consent through the handler, unless the user has consented already.
    void requestScreenRecordingAccess() override;
    void requestAccessibilityAccess();

    bool hasConsent(DesktopPermission permission) const;
    // Records the user's answer.
    void setConsent(DesktopPermission permission, bool consented);
    void setRequestHandler(RequestHandler handler) { requestHandler_ = std::move(handler); }

    static QString settingsKey(DesktopPermission permission);

private:
    void request(DesktopPermission permission);

    DesktopCapabilities &capabilities_;
    RequestHandler requestHandler_;
};

} // namespace quorvel::platform
