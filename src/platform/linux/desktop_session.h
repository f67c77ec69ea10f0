#pragma once

#include <string>

namespace quorvel::platform {

// The kind of desktop session the app runs in, which decides its backends.
enum class DesktopSession {
    x11,               // an X server: RandR, MIT-SHM, XTEST, EWMH
    gnomeWayland,      // a Wayland session whose compositor is mutter: its D-Bus interfaces
    unsupportedWayland // another Wayland compositor: nothing to capture or control with
};

// Decided from the environment once at start: WAYLAND_DISPLAY set means Wayland, and mutter
// is the compositor when org.gnome.Mutter.ScreenCast has an owner on the session bus.
DesktopSession detectDesktopSession();

// What the user is told in a Wayland session that is not GNOME's.
inline const std::string unsupportedWaylandText =
    "当前 Wayland 桌面不支持屏幕采集和远程控制；请在 GNOME 桌面或 X11 会话中使用";

} // namespace quorvel::platform
