#include "platform/linux/consent_permission_probe.h"

#include <QSettings>

namespace quorvel::platform {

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
