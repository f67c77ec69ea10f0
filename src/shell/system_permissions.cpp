#include "shell/system_permissions.h"

#include "desktop/unsupported_desktop_text.h"
#include "platform/permission_probe.h"
#include "runtime/task.h"

namespace quorvel::shell {

namespace {

// Why a permission the user allowed still reads as missing: what the desktop would not do.
QString desktopRefusal(DesktopPermission permission, DesktopSession session)
{
    const bool control = permission == DesktopPermission::accessibility;
    switch (session) {
    case DesktopSession::gnomeWayland:
        // mutter's remote desktop and screen cast sessions are what GNOME gives for this; the
        // top bar shows them as screen sharing.
        return control ? QStringLiteral("说明 GNOME 桌面的远程桌面功能没有接受Oribel的控制请求。")
                       : QStringLiteral("说明 GNOME 桌面的屏幕共享功能没有开始录制这台电脑的屏幕。");
    case DesktopSession::unsupportedWayland:
        return QStringLiteral("说明") + QString::fromStdString(desktop::unsupportedWaylandText) + QStringLiteral("。");
    case DesktopSession::x11: break;
    }
    return control ? QStringLiteral("说明这台电脑的 X 服务器没有提供 XTEST 输入扩展。")
                   : QStringLiteral("说明这台电脑的 X 服务器不允许读取屏幕画面。");
}

} // namespace

RestartGuidance RestartGuidance::forPermission(DesktopPermission permission, DesktopSession session)
{
    // On this desktop the app's own consent dialog is the system's prompt: answering it takes
    // effect at once, so the way forward is to ask again, never to restart.
    const QString informative =
        (permission == DesktopPermission::accessibility
             ? QStringLiteral("如果您在Oribel的授权对话框中选择了“暂不允许”，请点击“打开辅助功能授权”，再选择“允许”，"
                              "无需退出或重新打开Oribel。如果已选择“允许”仍显示未授权，")
             : QStringLiteral("如果您在Oribel的授权对话框中选择了“暂不允许”，请点击“授权屏幕录制”，再选择“允许”，"
                              "无需退出或重新打开Oribel。如果已选择“允许”仍显示未授权，"))
        + desktopRefusal(permission, session);
    return {QStringLiteral("权限尚未授权"), informative, QStringLiteral("知道了")};
}

SystemPermissions::SystemPermissions(platform::PermissionProbe &probe, PermissionPrompts &prompts,
                                     PermissionServices services, runtime::Clock &clock, DesktopSession session,
                                     QObject *parent)
    : QObject(parent)
    , probe_(probe)
    , prompts_(prompts)
    , services_(std::move(services))
    , clock_(clock)
    , session_(session)
{
}

bool SystemPermissions::isGranted(DesktopPermission permission) const
{
    return permission == DesktopPermission::screenCapture ? hasScreenCaptureAccess_ : hasAccessibilityAccess_;
}

void SystemPermissions::setFlag(bool &flag, bool value, void (SystemPermissions::*changed)())
{
    if (flag == value)
        return;
    flag = value;
    emit(this->*changed)();
}

void SystemPermissions::refreshAccessibilityStatus()
{
    setFlag(hasAccessibilityAccess_, probe_.accessibilityGranted(), &SystemPermissions::hasAccessibilityAccessChanged);
    setFlag(hasScreenCaptureAccess_, probe_.screenRecordingGranted(), &SystemPermissions::hasScreenCaptureAccessChanged);
    for (DesktopPermission permission : platform::allDesktopPermissions) {
        if (!isGranted(permission))
            continue;
        requestedSystemPermissions_.erase(permission);
        requestDates_.erase(permission);
        shownRestartGuidance_.erase(permission);
    }
    if (services_.publishPermissions)
        services_.publishPermissions();
}

void SystemPermissions::applicationDidBecomeActive()
{
    refreshAccessibilityStatus();
    const runtime::Clock::TimePoint now = clock_.now();
    for (DesktopPermission permission : requestedSystemPermissions_) {
        const auto asked = requestDates_.find(permission);
        if (isGranted(permission) || asked == requestDates_.end())
            continue;
        if (now - asked->second < restartGuidanceDelay || shownRestartGuidance_.contains(permission))
            continue;
        shownRestartGuidance_.insert(permission);
        prompts_.presentRestartGuidance(RestartGuidance::forPermission(permission, session_));
    }
}

void SystemPermissions::checkRequiredPermissions()
{
    refreshAccessibilityStatus();
    const DesktopPermission missing =
        hasScreenCaptureAccess_ ? DesktopPermission::accessibility : DesktopPermission::screenCapture;
    if (!isGranted(missing))
        requestSystemPermissionAutomatically(missing);
}

void SystemPermissions::requestSystemPermissionAutomatically(DesktopPermission permission)
{
    refreshAccessibilityStatus();
    // The question asked on the app's own behalf comes once until the permission is seen
    // granted; a user who said "not now" asks again through a button.
    if (!isGranted(permission) && !requestedSystemPermissions_.contains(permission))
        ask(permission);
}

void SystemPermissions::requestSystemPermission(DesktopPermission permission)
{
    refreshAccessibilityStatus();
    // Asked again even when asked before: the consent dialog is the only prompt there is, and a
    // declined one would otherwise leave no way to grant the permission for the rest of the run.
    if (!isGranted(permission))
        ask(permission);
}

void SystemPermissions::ask(DesktopPermission permission)
{
    requestedSystemPermissions_.insert(permission);
    requestDates_[permission] = clock_.now();
    prompts_.presentApplicationForAuthorization();
    const std::function<void()> &prompt = permission == DesktopPermission::screenCapture
                                              ? services_.requestScreenCaptureAccess
                                              : services_.requestAccessibilityAccess;
    if (prompt)
        prompt();
    runtime::spawnWeak(this, [](QPointer<SystemPermissions> self, runtime::CancellationToken token) -> QCoro::Task<> {
        co_await runtime::sleep(self->clock_, recheckDelay, token);
        if (self)
            self->refreshAccessibilityStatus();
    });
}

} // namespace quorvel::shell
