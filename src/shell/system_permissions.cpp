#include "shell/system_permissions.h"

#include "platform/permission_probe.h"
#include "runtime/task.h"

namespace quorvel::app {

RestartGuidance RestartGuidance::forPermission(DesktopPermission permission)
{
    const QString informative =
        permission == DesktopPermission::accessibility
            ? QStringLiteral("如果您已在系统设置中允许“辅助功能”，但Oribel仍显示未授权，请退出并重新打开Oribel后再使用。")
            : QStringLiteral(
                  "如果您已在系统设置中允许“屏幕与系统音频录制”，但Oribel仍显示未授权，请退出并重新打开Oribel后再使用。");
    return {QStringLiteral("权限状态需要重新加载"), informative, QStringLiteral("知道了")};
}

SystemPermissions::SystemPermissions(platform::PermissionProbe &probe, PermissionPrompts &prompts,
                                     PermissionServices services, runtime::Clock &clock, QObject *parent)
    : QObject(parent), probe_(probe), prompts_(prompts), services_(std::move(services)), clock_(clock)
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
        prompts_.presentRestartGuidance(RestartGuidance::forPermission(permission));
    }
}

void SystemPermissions::checkRequiredPermissions()
{
    refreshAccessibilityStatus();
    if (!hasScreenCaptureAccess_)
        requestSystemPermission(DesktopPermission::screenCapture);
    else if (!hasAccessibilityAccess_)
        requestSystemPermission(DesktopPermission::accessibility);
}

void SystemPermissions::requestSystemPermission(DesktopPermission permission)
{
    refreshAccessibilityStatus();
    if (isGranted(permission) || !requestedSystemPermissions_.insert(permission).second)
        return;
    requestDates_[permission] = clock_.now();
    prompts_.presentApplicationForAuthorization();
    const std::function<void()> &ask = permission == DesktopPermission::screenCapture
                                           ? services_.requestScreenCaptureAccess
                                           : services_.requestAccessibilityAccess;
    if (ask)
        ask();
    runtime::spawnWeak(this, [](QPointer<SystemPermissions> self, runtime::CancellationToken token) -> QCoro::Task<> {
        co_await runtime::sleep(self->clock_, recheckDelay, token);
        if (self)
            self->refreshAccessibilityStatus();
    });
}

} // namespace quorvel::app
