#pragma once

#include "platform/desktop_session.h"
#include "platform/linux/desktop_bundle.h"

#include <memory>
#include <string>

namespace quorvel::platform {

// Decided from the environment, once at start, by the app: WAYLAND_DISPLAY set means Wayland,
// and mutter is the compositor when org.gnome.Mutter.ScreenCast has an owner on the session bus.
DesktopSession detectDesktopSession();

// The bundle of backends for a session kind: X11's on `x11DisplayName` ($DISPLAY when empty),
// GNOME's on the session bus, and for another Wayland compositor one that refuses to capture
// (with XWayland's displays, windows and input where there is an XWayland).
std::unique_ptr<DesktopBundle> openDesktop(DesktopSession session, const std::string &x11DisplayName);

} // namespace quorvel::platform
