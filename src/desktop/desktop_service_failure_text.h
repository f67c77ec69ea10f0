#pragma once

#include "platform/desktop_service_failure.h"

#include <string>

// Header-only, as gantry writes these same words on its line protocol and links nothing of the
// app's.
namespace quorvel::desktop {

// The reason in the user's words, to follow a "无法…：" that says what failed.
inline std::string desktopServiceFailureText(platform::DesktopServiceFailure failure)
{
    using platform::DesktopServiceFailure;
    switch (failure) {
    case DesktopServiceFailure::serviceAbsent: return "GNOME 桌面没有提供所需的服务";
    case DesktopServiceFailure::accessDenied: return "GNOME 桌面拒绝了请求";
    case DesktopServiceFailure::timedOut: return "GNOME 桌面没有及时应答";
    case DesktopServiceFailure::sessionGone: return "GNOME 桌面的屏幕共享会话已结束";
    case DesktopServiceFailure::disconnected: return "与 GNOME 桌面的连接已断开";
    case DesktopServiceFailure::other: break;
    }
    return "GNOME 桌面没有完成请求";
}

} // namespace quorvel::desktop
