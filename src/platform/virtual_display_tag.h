#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// The tag the helper gives the displays it creates, and by which the app finds them again.
// Shared by the app and gantry, which links nothing else of the app.
namespace quorvel::virtual_display_tag {
inline constexpr std::uint16_t vendor = 0x5156;
inline constexpr std::uint16_t leftModel = 1;
inline constexpr std::uint16_t rightModel = 2;

// A display made as a RandR monitor without an output has no EDID: its name carries the tag.
inline constexpr std::string_view leftMonitorName = "QUORVEL-LEFT";
inline constexpr std::string_view rightMonitorName = "QUORVEL-RIGHT";

inline constexpr std::string_view monitorName(std::uint16_t model)
{
    return model == leftModel ? leftMonitorName : rightMonitorName;
}

// The model a monitor name stands for; absent when the monitor is not one of ours.
inline constexpr std::optional<std::uint16_t> modelOfMonitor(std::string_view name)
{
    if (name == leftMonitorName)
        return leftModel;
    if (name == rightMonitorName)
        return rightModel;
    return std::nullopt;
}
} // namespace quorvel::virtual_display_tag
