#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// mutter's monitor layout as DisplayConfig describes it, and where the helper's virtual monitors
// go in it. Pure, so the arithmetic is tested without a compositor.
namespace quorvel::gantry::gnome {

struct PhysicalMonitor {
    std::string connector, vendor, product, serial;
    std::string currentModeId; // empty when the monitor has no current mode
    int width = 0, height = 0; // of the current mode
    bool operator==(const PhysicalMonitor &) const = default;
};

struct LogicalMonitor {
    int x = 0, y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    bool primary = false;
    std::vector<std::string> connectors;
    bool operator==(const LogicalMonitor &) const = default;
};

struct DisplayState {
    std::uint32_t serial = 0;
    std::vector<PhysicalMonitor> monitors;
    std::vector<LogicalMonitor> logicalMonitors;
    // 1: logical monitors are sized in logical pixels (mode / scale); 2: in physical pixels.
    std::uint32_t layoutMode = 1;

    const PhysicalMonitor *monitor(const std::string &connector) const;
    const LogicalMonitor *logicalMonitorOf(const std::string &connector) const;
    // The primary logical monitor, else the first; none when there is no monitor.
    const LogicalMonitor *mainLogicalMonitor() const;
    // A logical monitor's width and height in layout coordinates.
    std::pair<int, int> sizeOf(const LogicalMonitor &logical) const;
};

enum class Side { left, right };

// One logical monitor of a configuration to apply, with each connector's mode.
struct PlacedMonitor {
    int x = 0, y = 0;
    double scale = 1;
    std::uint32_t transform = 0;
    bool primary = false;
    std::vector<std::pair<std::string, std::string>> connectorModes; // connector, mode id
    bool operator==(const PlacedMonitor &) const = default;
};

// Each of ours goes against the main monitor's edge on its side, at its top edge; the user's
// monitors beyond that edge move outward as one to make room, so they keep their places
// relative to each other. The whole is shifted so that it starts at (0, 0), as
// mutter requires. Absent when a monitor in the layout has no current mode.
std::optional<std::vector<PlacedMonitor>> arrange(const DisplayState &state,
                                                  const std::map<std::string, Side> &ours);

} // namespace quorvel::gantry::gnome
