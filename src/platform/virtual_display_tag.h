#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

// The tag the helper gives the displays it creates, and by which the app finds them again: the
// vendor and model numbers of the display's EDID. Shared by the app and gantry, which links
// nothing else of the app.
namespace quorvel::virtual_display_tag {
inline constexpr std::uint16_t vendor = 0x5156;
inline constexpr std::uint16_t leftModel = 1;
inline constexpr std::uint16_t rightModel = 2;

// The eight bytes every EDID base block begins with.
inline constexpr std::array<std::uint8_t, 8> edidHeader{0x00, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x00};

// The vendor (manufacturer id) and model (product code) numbers of an EDID block.
struct EdidTag {
    std::uint16_t vendor = 0;
    std::uint16_t model = 0;
    bool operator==(const EdidTag &) const = default;
};

// Absent when the block is too short or lacks the EDID header.
inline std::optional<EdidTag> readEdidTag(std::span<const std::uint8_t> edid)
{
    if (edid.size() < 12 || !std::equal(edidHeader.begin(), edidHeader.end(), edid.begin()))
        return std::nullopt;
    // Manufacturer id big-endian, product code little-endian, as the EDID layout has them.
    return EdidTag{std::uint16_t(edid[8] << 8 | edid[9]), std::uint16_t(edid[10] | edid[11] << 8)};
}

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

// X resource ids use 29 bits, so an id with the top bit set names no output: a monitor without an
// output is known by its name atom with this bit, which holds for the monitor's lifetime. The
// helper answers this id from create, and the app's display directory lists the monitor under it.
inline constexpr std::uint32_t outputlessMonitorBit = 0x80000000u;

inline constexpr std::uint32_t outputlessMonitorId(std::uint32_t nameAtom)
{
    return outputlessMonitorBit | nameAtom;
}

// The name atom of an output-less monitor's id; absent when the id names an output.
inline constexpr std::optional<std::uint32_t> monitorNameOfId(std::uint32_t id)
{
    if (!(id & outputlessMonitorBit))
        return std::nullopt;
    return id & ~outputlessMonitorBit;
}
} // namespace quorvel::virtual_display_tag
