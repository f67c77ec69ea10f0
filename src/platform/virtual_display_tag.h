#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <charconv>
#include <span>
#include <string>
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

// GNOME on Wayland. A display is a monitor of mutter's DisplayConfig, known by its connector
// ("Meta-1"), and its id is the connector's 32-bit FNV-1a hash (never 0): the helper answers it
// from create, and the app's display directory lists the monitor under it.
inline constexpr std::uint32_t gnomeMonitorId(std::string_view connector)
{
    std::uint32_t hash = 2166136261u;
    for (const char c : connector) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
}

// mutter names the monitors it makes for RecordVirtual itself ("Virtual remote monitor", with a
// serial counting up per compositor), so the helper records which of them are its own: one file
// per slot in $XDG_RUNTIME_DIR/quorvel, holding "connector|serial|pid" of the monitor and of the
// helper that holds it. A record counts only while its monitor has that connector and serial and
// its helper runs.
struct GnomeMonitorRecord {
    std::string connector;
    std::string serial;
    std::int64_t helperPid = 0;
    bool operator==(const GnomeMonitorRecord &) const = default;
};

inline constexpr std::string_view gnomeRecordFolder = "quorvel";

inline constexpr std::string_view gnomeRecordFileName(std::uint16_t model)
{
    return model == leftModel ? "virtual-monitor-left" : "virtual-monitor-right";
}

inline std::string formatGnomeMonitorRecord(const GnomeMonitorRecord &record)
{
    return record.connector + "|" + record.serial + "|" + std::to_string(record.helperPid) + "\n";
}

// Absent unless the text is exactly one well-formed record (a final line feed allowed).
inline std::optional<GnomeMonitorRecord> parseGnomeMonitorRecord(std::string_view text)
{
    if (text.ends_with('\n'))
        text.remove_suffix(1);
    if (text.size() > 256)
        return std::nullopt;
    const auto first = text.find('|');
    const auto second = first == std::string_view::npos ? first : text.find('|', first + 1);
    if (second == std::string_view::npos || first == 0)
        return std::nullopt;
    GnomeMonitorRecord record{std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1))};
    const auto pid = text.substr(second + 1);
    const auto [end, error] = std::from_chars(pid.data(), pid.data() + pid.size(), record.helperPid);
    if (error != std::errc() || end != pid.data() + pid.size() || record.helperPid <= 0
        || record.connector.find_first_of("\n/") != std::string::npos)
        return std::nullopt;
    return record;
}
} // namespace quorvel::virtual_display_tag
