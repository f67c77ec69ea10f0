/*
 * Names two permissions and converts them to and from text, also at compile time.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace quorvel::platform {

// The two system permissions the headset session needs, in this order.
enum class DesktopPermission { screenCapture, accessibility };

inline constexpr std::array<DesktopPermission, 2> allDesktopPermissions{DesktopPermission::screenCapture,
                                                                       DesktopPermission::accessibility};

constexpr std::string_view toRaw(DesktopPermission permission)
{
    // Any value but screenCapture becomes "accessibility", so a third permission needs its own
    // branch here and an entry in the array.
    return permission == DesktopPermission::screenCapture ? "screenCapture" : "accessibility";
}

constexpr std::optional<DesktopPermission> desktopPermissionFromRaw(std::string_view raw)
{
    // Searching through toRaw() keeps both directions in step; the match is exact, so
    // "Accessibility" gives none.
    for (const auto permission : allDesktopPermissions) {
        if (toRaw(permission) == raw)
            return permission;
    }
    return std::nullopt;
}

} // namespace quorvel::platform
