#include "gantry/screen_layout.h"

#include <algorithm>

namespace quorvel::gantry {
namespace {

struct Area {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

template <typename Item>
Area areaOf(const Item &item)
{
    return {item.x, item.y, item.width, item.height};
}

std::vector<Area> areasOf(const Layout &layout)
{
    std::vector<Area> areas;
    for (const auto &p : layout.placements)
        areas.push_back(areaOf(p));
    for (const auto &m : layout.monitors)
        areas.push_back(areaOf(m));
    return areas;
}

bool overlap(const Area &a, const Area &b)
{
    return a.x < b.x + std::int64_t(b.width) && b.x < a.x + std::int64_t(a.width) &&
           a.y < b.y + std::int64_t(b.height) && b.y < a.y + std::int64_t(a.height);
}

void shiftAll(Layout &layout, Shift shift)
{
    for (auto &p : layout.placements) {
        p.x += shift.dx;
        p.y += shift.dy;
    }
    for (auto &m : layout.monitors) {
        m.x += shift.dx;
        m.y += shift.dy;
    }
}

// Moves `item` toward `side` past every area it overlaps, then shifts everything so that no
// coordinate is negative. Each step puts the item wholly beyond the area it met, so x only ever
// falls (or only rises) and the walk ends.
template <typename Item>
Shift makeRoom(Layout &layout, Item &item, Side side)
{
    const auto areas = areasOf(layout);
    for (bool moved = true; moved;) {
        moved = false;
        for (const auto &other : areas) {
            if (!overlap(areaOf(item), other))
                continue;
            item.x = side == Side::left ? other.x - std::int32_t(item.width) : other.x + std::int32_t(other.width);
            moved = true;
        }
    }
    const Shift shift{std::max(0, -item.x), std::max(0, -item.y)};
    shiftAll(layout, shift);
    item.x += shift.dx;
    item.y += shift.dy;
    return shift;
}

// `after` has lost `gone`: when it lay before everything left, the rest shift back to close the
// gap; a screen left empty keeps its size.
LayoutChange closingTheGap(Layout after, const Area &gone)
{
    const auto rest = areasOf(after);
    if (rest.empty())
        return {std::move(after), {}};
    std::int32_t minX = rest.front().x, minY = rest.front().y;
    for (const auto &a : rest) {
        minX = std::min(minX, a.x);
        minY = std::min(minY, a.y);
    }
    const Shift shift{gone.x < minX ? -minX : 0, gone.y < minY ? -minY : 0};
    shiftAll(after, shift);
    after.screen = screenHolding(after);
    return {std::move(after), shift};
}

// `before` without the first item of `list` that `matches`, and that item; none when none matches.
template <typename Item, typename Matches>
std::optional<std::pair<LayoutChange, Item>> without(const Layout &before, std::vector<Item> Layout::*list,
                                                     Matches matches)
{
    Layout after = before;
    auto &items = after.*list;
    const auto found = std::find_if(items.begin(), items.end(), matches);
    if (found == items.end())
        return std::nullopt;
    const Item gone = *found;
    items.erase(found);
    return std::pair{closingTheGap(std::move(after), areaOf(gone)), gone};
}

} // namespace

ScreenSize screenHolding(const Layout &layout)
{
    ScreenSize size;
    for (const auto &a : areasOf(layout)) {
        size.width = std::max(size.width, std::uint32_t(a.x) + a.width);
        size.height = std::max(size.height, std::uint32_t(a.y) + a.height);
    }
    return size;
}

LayoutChange withDisplayAdded(const Layout &before, Placement added, Side side)
{
    Layout after = before;
    const Shift shift = makeRoom(after, added, side);
    after.placements.push_back(std::move(added));
    after.screen = screenHolding(after);
    return {std::move(after), shift};
}

LayoutChange withMonitorAdded(const Layout &before, MonitorArea added, Side side)
{
    Layout after = before;
    const Shift shift = makeRoom(after, added, side);
    after.monitors.push_back(added);
    after.screen = screenHolding(after);
    return {std::move(after), shift};
}

std::optional<DisplayRemoval> withDisplayRemoved(const Layout &before, std::uint32_t crtc)
{
    auto removal = without(before, &Layout::placements, [&](const Placement &p) { return p.crtc == crtc; });
    if (!removal)
        return std::nullopt;
    return DisplayRemoval{std::move(removal->first), removal->second};
}

std::optional<LayoutChange> withMonitorRemoved(const Layout &before, std::uint32_t name)
{
    auto removal = without(before, &Layout::monitors, [&](const MonitorArea &m) { return m.name == name; });
    if (!removal)
        return std::nullopt;
    return std::move(removal->first);
}

Transition transitionBetween(const Layout &from, const Layout &to)
{
    Transition steps;
    const ScreenSize both{std::max(from.screen.width, to.screen.width), std::max(from.screen.height, to.screen.height)};
    if (both != from.screen)
        steps.grow = both;
    for (const auto &wanted : to.placements)
        if (std::find(from.placements.begin(), from.placements.end(), wanted) == from.placements.end())
            steps.set.push_back(wanted);
    for (const auto &old : from.placements) {
        const bool kept = std::any_of(to.placements.begin(), to.placements.end(),
                                      [&](const Placement &p) { return p.crtc == old.crtc; });
        if (!kept)
            steps.turnOff.push_back(old.crtc);
    }
    for (const auto &old : from.monitors)
        if (std::find(to.monitors.begin(), to.monitors.end(), old) == to.monitors.end())
            steps.deleteMonitors.push_back(old.name);
    for (const auto &wanted : to.monitors)
        if (std::find(from.monitors.begin(), from.monitors.end(), wanted) == from.monitors.end())
            steps.setMonitors.push_back(wanted);
    if (to.screen != both)
        steps.shrink = to.screen;
    return steps;
}

} // namespace quorvel::gantry
