#include "gantry/gnome/monitor_layout.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace quorvel::gantry::gnome {

const PhysicalMonitor *DisplayState::monitor(const std::string &connector) const
{
    const auto found = std::find_if(monitors.begin(), monitors.end(),
                                    [&](const PhysicalMonitor &m) { return m.connector == connector; });
    return found == monitors.end() ? nullptr : &*found;
}

const LogicalMonitor *DisplayState::logicalMonitorOf(const std::string &connector) const
{
    for (const auto &logical : logicalMonitors)
        if (std::find(logical.connectors.begin(), logical.connectors.end(), connector) != logical.connectors.end())
            return &logical;
    return nullptr;
}

const LogicalMonitor *DisplayState::mainLogicalMonitor() const
{
    for (const auto &logical : logicalMonitors)
        if (logical.primary)
            return &logical;
    return logicalMonitors.empty() ? nullptr : &logicalMonitors.front();
}

std::pair<int, int> DisplayState::sizeOf(const LogicalMonitor &logical) const
{
    const PhysicalMonitor *first = logical.connectors.empty() ? nullptr : monitor(logical.connectors.front());
    if (!first)
        return {0, 0};
    int width = first->width, height = first->height;
    // Transforms 1, 3, 5 and 7 turn the monitor by a quarter.
    if (logical.transform % 2 == 1)
        std::swap(width, height);
    if (layoutMode == 1 && logical.scale > 0) {
        width = static_cast<int>(std::lround(width / logical.scale));
        height = static_cast<int>(std::lround(height / logical.scale));
    }
    return {width, height};
}

std::optional<std::vector<PlacedMonitor>> arrange(const DisplayState &state, const std::map<std::string, Side> &ours)
{
    const auto isOurs = [&](const LogicalMonitor &logical) {
        return std::any_of(logical.connectors.begin(), logical.connectors.end(),
                           [&](const std::string &c) { return ours.contains(c); });
    };
    std::vector<PlacedMonitor> placed;
    const LogicalMonitor *main = nullptr;
    int left = INT_MAX, right = INT_MIN;
    for (const auto &logical : state.logicalMonitors) {
        PlacedMonitor monitor{logical.x, logical.y, logical.scale, logical.transform, logical.primary, {}};
        for (const auto &connector : logical.connectors) {
            const PhysicalMonitor *physical = state.monitor(connector);
            if (!physical || physical->currentModeId.empty())
                return std::nullopt;
            monitor.connectorModes.emplace_back(connector, physical->currentModeId);
        }
        if (isOurs(logical))
            continue;
        if (!main || logical.primary)
            main = &logical;
        left = std::min(left, logical.x);
        right = std::max(right, logical.x + state.sizeOf(logical).first);
        placed.push_back(std::move(monitor));
    }
    if (!main)
        left = right = 0;
    const int top = main ? main->y : 0;
    for (const auto &[connector, side] : ours) {
        const PhysicalMonitor *physical = state.monitor(connector);
        if (!physical)
            continue; // gone already
        if (physical->currentModeId.empty())
            return std::nullopt;
        PlacedMonitor monitor;
        monitor.x = side == Side::left ? left - physical->width : right;
        monitor.y = top;
        monitor.connectorModes.emplace_back(connector, physical->currentModeId);
        placed.push_back(std::move(monitor));
    }
    int minX = INT_MAX, minY = INT_MAX;
    for (const auto &monitor : placed) {
        minX = std::min(minX, monitor.x);
        minY = std::min(minY, monitor.y);
    }
    for (auto &monitor : placed) {
        monitor.x -= minX;
        monitor.y -= minY;
    }
    return placed;
}

} // namespace quorvel::gantry::gnome
