/*
 * Names the two permissions and converts them to and from text; the reverse lookup runs toRaw()
 * over the list, so each spelling stands in one place.
 */
#pragma once

#include <QString>

#include <array>
#include <optional>

namespace quorvel::app {

// The two system permissions the desktop side needs.
enum class DesktopPermission { screenCapture, accessibility };

inline constexpr std::array<DesktopPermission, 2> allDesktopPermissions{DesktopPermission::screenCapture,
                                                                        DesktopPermission::accessibility};

inline QString toRaw(DesktopPermission permission)
{
    // Whatever is not screenCapture reads as accessibility, so a third enumerator would need its
    // own case here.
    return permission == DesktopPermission::screenCapture ? QStringLiteral("screenCapture")
                                                          : QStringLiteral("accessibility");
}

inline std::optional<DesktopPermission> desktopPermissionFromRaw(const QString &raw)
{
    // The match is exact and case-sensitive: "ScreenCapture" gives nothing.
    for (DesktopPermission permission : allDesktopPermissions)
        if (toRaw(permission) == raw)
            return permission;
    return std::nullopt;
}

} // namespace quorvel::app
