#pragma once

#include "platform/window_system.h"

namespace quorvel::desktop {

// What the user has to do before windows can be placed, in a sentence for the launch answer.
constexpr const char *windowSystemUnavailableText(platform::WindowSystemUnavailability reason)
{
    using platform::WindowSystemUnavailability;
    switch (reason) {
    case WindowSystemUnavailability::extensionSwitchedOff:
        return "Oribel 窗口扩展已关闭，无法将窗口移到目标屏幕；请在“扩展”应用中打开“Oribel 窗口”。";
    case WindowSystemUnavailability::extensionUnsupported:
        return "这台电脑的 GNOME Shell 不支持已安装的 Oribel 窗口扩展版本，无法将窗口移到目标屏幕；请安装适合此 GNOME "
               "版本的 Oribel。";
    case WindowSystemUnavailability::extensionFailed:
        return "Oribel 窗口扩展在 GNOME Shell 中出错，无法将窗口移到目标屏幕；请重新安装 Oribel，再注销并重新登录。";
    case WindowSystemUnavailability::screenLocked:
        return "这台电脑的屏幕已锁定，无法将窗口移到目标屏幕；请先在电脑上解锁。";
    case WindowSystemUnavailability::extensionNotLoaded: break;
    }
    // Installed after the shell started: the shell finds extensions only at login.
    return "GNOME Shell 尚未加载 Oribel 窗口扩展，无法将窗口移到目标屏幕；请注销并重新登录后再试。";
}

} // namespace quorvel::desktop
