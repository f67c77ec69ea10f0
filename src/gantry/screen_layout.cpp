#include "gantry/screen_layout.h"

#include <algorithm>

namespace quorvel::gantry {
namespace {

void shiftPlacements(std::vector<Placement> &placements, Shift shift)
{
    for (auto &p : placements) {
        p.x += shift.dx;
        p.y += shift.dy;
    }
}

} // namespace

ScreenSize screenHolding(const std::vector<Placement> &placements)
{
    ScreenSize size;
    for (const auto &p : placements) {
        size.width = std::max(size.width, std::uint32_t(p.x) + p.width);
        size.height = std::max(size.height, std::uint32_t(p.y) + p.height);
    }
    return size;
}

LayoutChange withDisplayAdded(const Layout &before, Placement added)
{
    const Shift shift{std::max(0, -added.x), std::max(0, -added.y)};
    Layout after = before;
    shiftPlacements(after.placements, shift);
    added.x += shift.dx;
    added.y += shift.dy;
    after.placements.push_back(std::move(added));
    after.screen = screenHolding(after.placements);
    return {std::move(after), shift};
}

std::optional<DisplayRemoval> withDisplayRemoved(const Layout &before, std::uint32_t crtc)
{
    Layout after = before;
    const auto removed = std::find_if(after.placements.begin(), after.placements.end(),
                                      [&](const Placement &p) { return p.crtc == crtc; });
    if (removed == after.placements.end())
        return std::nullopt;
    const Placement gone = *removed;
    after.placements.erase(removed);
    if (after.placements.empty())
        return DisplayRemoval{{std::move(after), {}}, gone};

    std::int32_t minX = after.placements.front().x, minY = after.placements.front().y;
    for (const auto &p : after.placements) {
        minX = std::min(minX, p.x);
        minY = std::min(minY, p.y);
    }
    const Shift shift{gone.x < minX ? -minX : 0, gone.y < minY ? -minY : 0};
    shiftPlacements(after.placements, shift);
    after.screen = screenHolding(after.placements);
    return DisplayRemoval{{std::move(after), shift}, gone};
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
    if (to.screen != both)
        steps.shrink = to.screen;
    return steps;
}

} // namespace quorvel::gantry
