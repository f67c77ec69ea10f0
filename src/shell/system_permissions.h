#pragma once

#include "platform/desktop_permission.h"
#include "platform/desktop_session.h"
#include "runtime/clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <set>

namespace quorvel::platform {
class PermissionProbe;
}

namespace quorvel::shell {

using platform::DesktopPermission;
using platform::DesktopSession;

// The alert shown when a permission the user was asked for still reads as missing: how to grant
// it after all, in the words of the desktop the app runs on, which is what grants it there.
struct RestartGuidance {
    QString message;
    QString informativeText;
    QString button;

    bool operator==(const RestartGuidance &) const = default;
    static RestartGuidance forPermission(DesktopPermission permission, DesktopSession session);
};

// What the window does for the permission handling.
class PermissionPrompts {
public:
    virtual ~PermissionPrompts() = default;
    // Activates the application and brings its window to the front, if it has one.
    virtual void presentApplicationForAuthorization() = 0;
    // Shows the alert as a sheet on the window; shows nothing when there is no window.
    virtual void presentRestartGuidance(const RestartGuidance &guidance) = 0;
};

// The pairing side's part in a permission check. The two requests end in the permission
// probe, which asks the user for consent.
struct PermissionServices {
    // Tells the headset both current states, even when unchanged.
    std::function<void()> publishPermissions;
    // Starts the capture service's Screen Recording request and display refresh.
    std::function<void()> requestScreenCaptureAccess;
    // Asks for the right to control the computer.
    std::function<void()> requestAccessibilityAccess;
};

// The two permission flags and their bookkeeping: the user's request asks for a missing
// permission every time, the app's automatic ones (the sign-in check, the headset's needs) at
// most once until it is seen granted; each ask is re-checked a
// second later, and the guidance shows once when the user comes back 1.5 s or more after being
// asked and the permission still reads missing.
// Main thread only.
class SystemPermissions final : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasScreenCaptureAccess READ hasScreenCaptureAccess NOTIFY hasScreenCaptureAccessChanged)
    Q_PROPERTY(bool hasAccessibilityAccess READ hasAccessibilityAccess NOTIFY hasAccessibilityAccessChanged)

public:
    static constexpr std::chrono::seconds recheckDelay{1};
    static constexpr std::chrono::milliseconds restartGuidanceDelay{1500};

    // Everything given must outlive this object. The session kind decides the guidance texts.
    SystemPermissions(platform::PermissionProbe &probe, PermissionPrompts &prompts, PermissionServices services,
                      runtime::Clock &clock, DesktopSession session, QObject *parent = nullptr);

    bool hasScreenCaptureAccess() const { return hasScreenCaptureAccess_; }
    bool hasAccessibilityAccess() const { return hasAccessibilityAccess_; }
    bool isGranted(DesktopPermission permission) const;

    // Re-reads both permissions, forgets the bookkeeping of granted ones, tells the headset.
    void refreshAccessibilityStatus();
    void applicationDidBecomeActive();
    // Asks for the first missing permission, Screen Recording first, unless it was asked already.
    void checkRequiredPermissions();
    // The user asked, with a button: asks for a missing permission even when asked before.
    void requestSystemPermission(DesktopPermission permission);
    // The app needs the permission (the headset sent input, or asked to stream): asks only when
    // it has not asked since the permission was last seen granted, so that a user who said "not
    // now" is not asked again at every event.
    void requestSystemPermissionAutomatically(DesktopPermission permission);

signals:
    void hasScreenCaptureAccessChanged();
    void hasAccessibilityAccessChanged();

private:
    // Brings the window forward, asks, and re-checks a second later.
    void ask(DesktopPermission permission);
    void setFlag(bool &flag, bool value, void (SystemPermissions::*changed)());

    platform::PermissionProbe &probe_;
    PermissionPrompts &prompts_;
    PermissionServices services_;
    runtime::Clock &clock_;
    DesktopSession session_;

    bool hasScreenCaptureAccess_ = false;
    bool hasAccessibilityAccess_ = false;
    std::set<DesktopPermission> requestedSystemPermissions_;
    std::map<DesktopPermission, runtime::Clock::TimePoint> requestDates_;
    std::set<DesktopPermission> shownRestartGuidance_;
};

} // namespace quorvel::shell
