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

bool contains(const Area &a, std::int32_t x, std::int32_t y)
{
    return a.x <= x && x < a.x + std::int64_t(a.width) && a.y <= y && y < a.y + std::int64_t(a.height);
}

bool sideBySide(const Area &a, const Area &b)
{
    return a.y < b.y + std::int64_t(b.height) && b.y < a.y + std::int64_t(a.height);
}

std::int64_t rightOf(const Area &a) { return a.x + std::int64_t(a.width); }

// Whether `a` lies wholly on `side` of the vertical line at `edge`.
bool beyond(const Area &a, std::int64_t edge, Side side)
{
    return side == Side::left ? rightOf(a) <= edge : a.x >= edge;
}

// Moves every area wholly beyond `edge` on `side` by `dx`, and notes where each was.
void moveBeyond(Layout &layout, std::int64_t edge, Side side, std::int32_t dx, std::vector<MovedArea> &apart)
{
    const auto move = [&](auto &item) {
        if (!beyond(areaOf(item), edge, side))
            return;
        apart.push_back({item.x, item.y, item.width, item.height, {dx, 0}});
        item.x += dx;
    };
    for (auto &p : layout.placements)
        move(p);
    for (auto &m : layout.monitors)
        move(m);
}

// The shift that brings every area and `extra` clear of the origin: none when they are already.
Shift clearOfTheOrigin(const Layout &layout, const Area &extra)
{
    std::int32_t minX = std::min(0, extra.x), minY = std::min(0, extra.y);
    for (const auto &a : areasOf(layout)) {
        minX = std::min(minX, a.x);
        minY = std::min(minY, a.y);
    }
    return {-minX, -minY};
}

void addToEach(std::vector<MovedArea> &apart, Shift shift)
{
    for (auto &moved : apart) {
        moved.shift.dx += shift.dx;
        moved.shift.dy += shift.dy;
    }
}

// Puts `item` where it was asked, against the main display's edge on the far side from `side`,
// and moves what is in its way toward `side`: every area wholly beyond that edge, as one, so the
// user's displays there keep their arrangement and the nearest touches the new one. Nothing
// else can be in the way of a display asked for beside the main one; should a layout with
// overlapping displays still leave some, the item walks past them as a last resort.
template <typename Item>
LayoutChange makeRoom(Layout &layout, Item &item, Side side)
{
    LayoutChange change;
    const Area wanted = areaOf(item);
    const std::int64_t edge = side == Side::left ? rightOf(wanted) : wanted.x;
    std::int64_t room = 0;
    for (const auto &other : areasOf(layout))
        if (overlap(wanted, other) && beyond(other, edge, side))
            room = std::max(room, side == Side::left ? rightOf(other) - wanted.x : rightOf(wanted) - other.x);
    if (room > 0)
        moveBeyond(layout, edge, side, std::int32_t(side == Side::left ? -room : room), change.apart);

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
    const Shift shift = clearOfTheOrigin(layout, areaOf(item));
    shiftAll(layout, shift);
    addToEach(change.apart, shift);
    item.x += shift.dx;
    item.y += shift.dy;
    change.shift = shift;
    return change;
}

// How far the displays that gave way to `gone` on `side` may close in again: its width, as long
// as they do not then reach a display that stayed. None unless one of them touches it.
std::int32_t closingIn(const Layout &after, const Area &gone, Side side)
{
    const std::int64_t edge = side == Side::left ? rightOf(gone) : gone.x;
    std::vector<Area> movers, stayers;
    for (const auto &a : areasOf(after))
        (beyond(a, edge, side) ? movers : stayers).push_back(a);
    const bool touches = std::any_of(movers.begin(), movers.end(), [&](const Area &a) {
        return sideBySide(a, gone) && (side == Side::left ? rightOf(a) == gone.x : a.x == rightOf(gone));
    });
    if (!touches)
        return 0;
    std::int64_t room = gone.width;
    for (const auto &mover : movers)
        for (const auto &stayer : stayers)
            if (sideBySide(mover, stayer))
                room = std::min(room, std::max<std::int64_t>(0, side == Side::left ? stayer.x - rightOf(mover)
                                                                                   : mover.x - rightOf(stayer)));
    return std::int32_t(room);
}

// `after` has lost `gone`, added on `side`: the displays that gave way to it close in, and when
// everything then lies clear of where the layout began, it shifts back to close the gap; a
// screen left empty keeps its size.
LayoutChange closingTheGap(Layout after, const Area &gone, Side side)
{
    LayoutChange change;
    const auto rest = areasOf(after);
    if (rest.empty()) {
        change.layout = std::move(after);
        return change;
    }
    std::int32_t leadX = gone.x, leadY = gone.y;
    for (const auto &a : rest) {
        leadX = std::min(leadX, a.x);
        leadY = std::min(leadY, a.y);
    }
    if (const std::int32_t room = closingIn(after, gone, side); room > 0)
        moveBeyond(after, side == Side::left ? rightOf(gone) : gone.x, side, side == Side::left ? room : -room,
                   change.apart);
    std::int32_t minX = areasOf(after).front().x, minY = areasOf(after).front().y;
    for (const auto &a : areasOf(after)) {
        minX = std::min(minX, a.x);
        minY = std::min(minY, a.y);
    }
    change.shift = {minX > leadX ? -minX : 0, minY > leadY ? -minY : 0};
    shiftAll(after, change.shift);
    addToEach(change.apart, change.shift);
    after.screen = screenHolding(after);
    change.layout = std::move(after);
    return change;
}

// `before` without the first item of `list` that `matches`, and that item; none when none matches.
template <typename Item, typename Matches>
std::optional<std::pair<LayoutChange, Item>> without(const Layout &before, std::vector<Item> Layout::*list, Side side,
                                                     Matches matches)
{
    Layout after = before;
    auto &items = after.*list;
    const auto found = std::find_if(items.begin(), items.end(), matches);
    if (found == items.end())
        return std::nullopt;
    const Item gone = *found;
    items.erase(found);
    return std::pair{closingTheGap(std::move(after), areaOf(gone), side), gone};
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

Shift LayoutChange::shiftAt(std::int32_t x, std::int32_t y) const
{
    for (const auto &moved : apart)
        if (contains({moved.x, moved.y, moved.width, moved.height}, x, y))
            return moved.shift;
    return shift;
}

bool LayoutChange::movesNothing() const
{
    return shift.isNone()
           && std::all_of(apart.begin(), apart.end(), [](const MovedArea &moved) { return moved.shift.isNone(); });
}

LayoutChange withDisplayAdded(const Layout &before, Placement added, Side side)
{
    Layout after = before;
    LayoutChange change = makeRoom(after, added, side);
    after.placements.push_back(std::move(added));
    after.screen = screenHolding(after);
    change.layout = std::move(after);
    return change;
}

LayoutChange withMonitorAdded(const Layout &before, MonitorArea added, Side side)
{
    Layout after = before;
    LayoutChange change = makeRoom(after, added, side);
    after.monitors.push_back(added);
    after.screen = screenHolding(after);
    change.layout = std::move(after);
    return change;
}

std::optional<DisplayRemoval> withDisplayRemoved(const Layout &before, std::uint32_t crtc, Side side)
{
    auto removal = without(before, &Layout::placements, side, [&](const Placement &p) { return p.crtc == crtc; });
    if (!removal)
        return std::nullopt;
    return DisplayRemoval{std::move(removal->first), removal->second};
}

std::optional<LayoutChange> withMonitorRemoved(const Layout &before, std::uint32_t name, Side side)
{
    auto removal = without(before, &Layout::monitors, side, [&](const MonitorArea &m) { return m.name == name; });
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
