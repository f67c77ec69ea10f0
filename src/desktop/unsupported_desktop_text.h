#pragma once

#include <string>

namespace quorvel::desktop {

// What the user is told in a Wayland session that is not GNOME's: by a capture that cannot
// start, and by the permission guidance.
inline const std::string unsupportedWaylandText =
    "当前 Wayland 桌面不支持屏幕采集和远程控制；请在 GNOME 桌面或 X11 会话中使用";

} // namespace quorvel::desktop
