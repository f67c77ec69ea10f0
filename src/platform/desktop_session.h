#pragma once

#include <optional>
#include <string_view>

namespace quorvel::platform {

// The kind of desktop session the app runs in, which decides its backends. The app detects it
// once at start and hands it to whatever needs it, Gantry included (on its command line).
enum class DesktopSession {
    x11,               // an X server: RandR, MIT-SHM, XTEST, EWMH
    gnomeWayland,      // a Wayland session whose compositor is mutter: its D-Bus interfaces
    unsupportedWayland // another Wayland compositor: nothing to capture or control with
};

// The session's name on a command line: "x11", "gnome-wayland", "unsupported-wayland".
constexpr std::string_view desktopSessionName(DesktopSession session)
{
    switch (session) {
    case DesktopSession::x11: return "x11";
    case DesktopSession::gnomeWayland: return "gnome-wayland";
    case DesktopSession::unsupportedWayland: return "unsupported-wayland";
    }
    return "x11";
}

constexpr std::optional<DesktopSession> desktopSessionNamed(std::string_view name)
{
    for (const auto session : {DesktopSession::x11, DesktopSession::gnomeWayland, DesktopSession::unsupportedWayland})
        if (desktopSessionName(session) == name)
            return session;
    return std::nullopt;
}

} // namespace quorvel::platform
