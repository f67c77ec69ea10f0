#pragma once

#include "platform/desktop_permission.h"
#include "platform/permission_probe.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {

// What the desktop lets this app do, whatever the user has said; each bundle gives its own.
class DesktopCapabilities {
public:
    virtual ~DesktopCapabilities() = default;
    // A grab of the screen works.
    virtual bool canCaptureScreen() = 0;
    // Input can be posted.
    virtual bool canInjectInput() = 0;
};

// A permission is granted when the desktop can do the thing and the user has consented in this
// app (X11 has no permission system of its own; on GNOME the consent comes before GNOME's own). Consent lives in the
// settings under "permissions/consent/<raw permission>", so it can be preset; asking for it goes through the request
// handler, which the window installs. Main thread.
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
