/*
 * Answers lookups on a monitor layout and works out a new one with the virtual monitors at the
 * main monitor's sides. arrange first copies the user's logical monitors and picks the main one,
 * then sets each of ours against its edge while pushing outward what lies beyond, and last shifts
 * everything to start at zero. It changes only its own copies. The pointers that the lookups
 * return point into the DisplayState and hold only while its vectors stay unchanged.
 */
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
    // With mirrored connectors the first one's mode gives the size. At scale 1.5 and transform 1,
    // a 3840 x 2160 mode turns into 2160 x 3840 and then, in layout mode 1, into 1440 x 2560.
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
    std::vector<std::pair<int, int>> sizes; // of the user's monitors, in the order placed
    const LogicalMonitor *main = nullptr;
    for (const auto &logical : state.logicalMonitors) {
        PlacedMonitor monitor{logical.x, logical.y, logical.scale, logical.transform, logical.primary, {}};
        for (const auto &connector : logical.connectors) {
            const PhysicalMonitor *physical = state.monitor(connector);
            // One of ours without a mode also ends the attempt here, since this check comes before
            // ours are skipped.
            if (!physical || physical->currentModeId.empty())
                return std::nullopt;
            monitor.connectorModes.emplace_back(connector, physical->currentModeId);
        }
        if (isOurs(logical))
            continue;
        // The first user monitor serves as main until a primary one is met.
        if (!main || logical.primary)
            main = &logical;
        sizes.push_back(state.sizeOf(logical));
        placed.push_back(std::move(monitor));
    }
    // Ours go against the main monitor's edges, so the pointer crosses straight onto them; the
    // user's monitors in the way move outward, together with everything beyond them on that side.
    const int mainLeft = main ? main->x : 0, mainRight = main ? main->x + state.sizeOf(*main).first : 0;
    const int top = main ? main->y : 0;
    const std::size_t users = placed.size();
    for (const auto &[connector, side] : ours) {
        const PhysicalMonitor *physical = state.monitor(connector);
        if (!physical)
            continue; // gone already
        if (physical->currentModeId.empty())
            return std::nullopt;
        PlacedMonitor monitor;
        monitor.x = side == Side::left ? mainLeft - physical->width : mainRight;
        monitor.y = top;
        monitor.connectorModes.emplace_back(connector, physical->currentModeId);
        // With a width above zero the main monitor is beyond neither edge, so mainLeft and
        // mainRight stay valid while the others move.
        const auto beyond = [&, side = side](std::size_t i) {
            return side == Side::left ? placed[i].x + sizes[i].first <= mainLeft : placed[i].x >= mainRight;
        };
        // The room is the deepest overlap with the new monitor. If main starts at 1280, a 1280
        // wide monitor lies at 0 beside it and ours is 1920 wide on the left, ours goes to -640,
        // the room is 1280 + 640 = 1920 and the neighbour moves to -1920.
        int room = 0;
        for (std::size_t i = 0; i < users; ++i)
            if (beyond(i) && placed[i].x < monitor.x + physical->width && monitor.x < placed[i].x + sizes[i].first
                && placed[i].y < top + physical->height && top < placed[i].y + sizes[i].second)
                room = std::max(room, side == Side::left ? placed[i].x + sizes[i].first - monitor.x
                                                         : monitor.x + physical->width - placed[i].x);
        for (std::size_t i = 0; i < users && room > 0; ++i)
            if (beyond(i))
                placed[i].x += side == Side::left ? -room : room;
        placed.push_back(std::move(monitor));
    }
    int minX = INT_MAX, minY = INT_MAX;
    for (const auto &monitor : placed) {
        minX = std::min(minX, monitor.x);
        minY = std::min(minY, monitor.y);
    }
    // In the example above minX is -1920, so the neighbour lands at 0, ours at 1280 and main at
    // 3200.
    for (auto &monitor : placed) {
        monitor.x -= minX;
        monitor.y -= minY;
    }
    return placed;
}

} // namespace quorvel::gantry::gnome
