#include "gantry/screen_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::gantry {
namespace {

Placement display(std::uint32_t crtc, std::int32_t x, std::int32_t y, std::uint32_t width = 1920,
                  std::uint32_t height = 1080)
{
    return Placement{crtc, x, y, width, height, 100 + crtc, unrotated, {crtc + 50}};
}

MonitorArea monitor(std::uint32_t name, std::int32_t x, std::int32_t y)
{
    return MonitorArea{name, x, y, 1920, 1080, 531, 299};
}

Layout layoutOf(std::vector<Placement> placements, std::vector<MonitorArea> monitors = {})
{
    Layout layout{std::move(placements), std::move(monitors), {}};
    layout.screen = screenHolding(layout);
    return layout;
}

std::vector<std::pair<std::int32_t, std::int32_t>> origins(const Layout &layout)
{
    std::vector<std::pair<std::int32_t, std::int32_t>> result;
    for (const auto &p : layout.placements)
        result.emplace_back(p.x, p.y);
    return result;
}

TEST(ScreenLayout, AddingADisplayShiftsTheRestOnlyWhenItLiesBeforeTheOrigin)
{
    const Layout main = layoutOf({display(1, 0, 0)});
    struct Case {
        std::string what;
        std::int32_t x, y;
        Side side;
        Shift shift;
        std::vector<std::pair<std::int32_t, std::int32_t>> origins; // main's, then the new one's
        ScreenSize screen;
    };
    const Case cases[] = {
        {"right of main", 1920, 0, Side::right, {0, 0}, {{0, 0}, {1920, 0}}, {3840, 1080}},
        {"left of main", -1920, 0, Side::left, {1920, 0}, {{1920, 0}, {0, 0}}, {3840, 1080}},
        {"above main", 0, -1080, Side::left, {0, 1080}, {{0, 1080}, {0, 0}}, {1920, 2160}},
        {"left and above", -1920, -540, Side::left, {1920, 540}, {{1920, 540}, {0, 0}}, {3840, 1620}},
        {"apart on the right", 2000, 100, Side::right, {0, 0}, {{0, 0}, {2000, 100}}, {3920, 1180}},
    };
    for (const auto &c : cases) {
        const auto added = withDisplayAdded(main, display(2, c.x, c.y), c.side);
        EXPECT_EQ(added.shift, c.shift) << c.what;
        EXPECT_EQ(origins(added.layout), c.origins) << c.what;
        EXPECT_EQ(added.layout.screen, c.screen) << c.what;
    }
}

TEST(ScreenLayout, AddingLeftThenRightKeepsOneRow)
{
    const auto left = withDisplayAdded(layoutOf({display(1, 0, 0)}), display(2, -1920, 0), Side::left);
    // The right display is asked for beside main where the headset sees it, which is now 3840.
    const auto right = withDisplayAdded(left.layout, display(3, 3840, 0), Side::right);
    EXPECT_EQ(right.shift, Shift{});
    EXPECT_EQ(origins(right.layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1920, 0}, {0, 0}, {3840, 0}}));
    EXPECT_EQ(right.layout.screen, (ScreenSize{5760, 1080}));
}

TEST(ScreenLayout, ADisplayAskedForWhereOthersAreGivesWayToItsSide)
{
    // The user's own [main 1][second 4][third 5], and a monitor of theirs below the second.
    const Layout desk = layoutOf({display(1, 0, 0), display(4, 1920, 0), display(5, 3840, 0)}, {monitor(9, 1920, 1080)});
    // Right of main is taken all the way along the row: the right display goes after the third.
    const auto right = withMonitorAdded(desk, monitor(7, 1920, 0), Side::right);
    EXPECT_EQ(right.shift, Shift{});
    EXPECT_EQ(right.layout.monitors.back(), monitor(7, 5760, 0));
    EXPECT_EQ(right.layout.screen, (ScreenSize{7680, 2160}));

    // Main on the right of the user's second: the left display goes left of both and shifts all.
    const Layout mainRight = layoutOf({display(4, 0, 0), display(1, 1920, 0)}, {monitor(9, 0, 1080)});
    const auto left = withDisplayAdded(mainRight, display(2, 0, 0), Side::left);
    EXPECT_EQ(left.shift, (Shift{1920, 0}));
    EXPECT_EQ(origins(left.layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1920, 0}, {3840, 0}, {0, 0}}));
    EXPECT_EQ(left.layout.monitors, std::vector<MonitorArea>{monitor(9, 1920, 1080)});
    EXPECT_EQ(left.layout.screen, (ScreenSize{5760, 2160}));
}

TEST(ScreenLayout, MonitorsShiftWithTheOutputsAndTheirRemovalClosesTheGap)
{
    const Layout main = layoutOf({display(1, 0, 0)});
    const auto left = withMonitorAdded(main, monitor(7, -1920, 0), Side::left);
    EXPECT_EQ(left.shift, (Shift{1920, 0}));
    EXPECT_EQ(origins(left.layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1920, 0}}));
    const auto both = withMonitorAdded(left.layout, monitor(8, 3840, 0), Side::right);
    EXPECT_EQ(both.layout.monitors, (std::vector<MonitorArea>{monitor(7, 0, 0), monitor(8, 3840, 0)}));
    EXPECT_EQ(both.layout.screen, (ScreenSize{5760, 1080}));

    const auto withoutLeft = withMonitorRemoved(both.layout, 7);
    ASSERT_TRUE(withoutLeft);
    EXPECT_EQ(withoutLeft->shift, (Shift{-1920, 0}));
    EXPECT_EQ(origins(withoutLeft->layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}}));
    EXPECT_EQ(withoutLeft->layout.monitors, std::vector<MonitorArea>{monitor(8, 1920, 0)});
    EXPECT_EQ(withoutLeft->layout.screen, (ScreenSize{3840, 1080}));
    const auto alone = withMonitorRemoved(withoutLeft->layout, 8);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->shift, Shift{});
    EXPECT_EQ(alone->layout.screen, main.screen);
    EXPECT_FALSE(withMonitorRemoved(alone->layout, 8));

    // A moved monitor is deleted and set again, after the CRTCs and before the screen shrinks.
    const auto steps = transitionBetween(both.layout, withoutLeft->layout);
    EXPECT_EQ(steps.set, withoutLeft->layout.placements);
    EXPECT_EQ(steps.deleteMonitors, (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(steps.setMonitors, std::vector<MonitorArea>{monitor(8, 1920, 0)});
    EXPECT_EQ(steps.shrink, (ScreenSize{3840, 1080}));
    const auto adding = transitionBetween(main, left.layout);
    EXPECT_EQ(adding.grow, (ScreenSize{3840, 1080}));
    EXPECT_TRUE(adding.deleteMonitors.empty());
    EXPECT_EQ(adding.setMonitors, std::vector<MonitorArea>{monitor(7, 0, 0)});
}

TEST(ScreenLayout, RemovingADisplayClosesTheGapOnlyWhenItLayBeforeEverythingElse)
{
    // [left 2][main 1][right 3]
    const Layout row = layoutOf({display(2, 0, 0), display(1, 1920, 0), display(3, 3840, 0)});
    struct Case {
        std::string what;
        Layout before;
        std::uint32_t crtc;
        Shift shift;
        std::vector<std::pair<std::int32_t, std::int32_t>> origins;
        ScreenSize screen;
    };
    const Case cases[] = {
        {"the leftmost", row, 2, {-1920, 0}, {{0, 0}, {1920, 0}}, {3840, 1080}},
        {"the rightmost", row, 3, {0, 0}, {{0, 0}, {1920, 0}}, {3840, 1080}},
        {"the middle one", row, 1, {0, 0}, {{0, 0}, {3840, 0}}, {5760, 1080}},
        {"the topmost", layoutOf({display(2, 0, 0), display(1, 0, 1080)}), 2, {0, -1080}, {{0, 0}}, {1920, 1080}},
        // A smaller display at the origin beside a taller one: only the axis it led on shifts.
        {"a leading smaller one", layoutOf({display(2, 0, 0, 800, 600), display(1, 800, 0)}), 2, {-800, 0},
         {{0, 0}}, {1920, 1080}},
    };
    for (const auto &c : cases) {
        const auto removal = withDisplayRemoved(c.before, c.crtc);
        ASSERT_TRUE(removal) << c.what;
        EXPECT_EQ(removal->removed.crtc, c.crtc) << c.what;
        EXPECT_EQ(removal->removed.mode, 100 + c.crtc) << c.what;
        EXPECT_EQ(removal->change.shift, c.shift) << c.what;
        EXPECT_EQ(origins(removal->change.layout), c.origins) << c.what;
        EXPECT_EQ(removal->change.layout.screen, c.screen) << c.what;
    }
}

TEST(ScreenLayout, RemovingTheLastDisplayKeepsTheScreenAndAnUnknownOneIsNoChange)
{
    const Layout only = layoutOf({display(1, 0, 0, 2560, 1440)});
    const auto removal = withDisplayRemoved(only, 1);
    ASSERT_TRUE(removal);
    EXPECT_TRUE(removal->change.layout.placements.empty());
    EXPECT_EQ(removal->change.layout.screen, (ScreenSize{2560, 1440}));
    EXPECT_EQ(removal->change.shift, Shift{});

    EXPECT_FALSE(withDisplayRemoved(only, 7));
    EXPECT_FALSE(withDisplayRemoved(Layout{}, 1));
}

TEST(ScreenLayout, TransitionSetsOnlyWhatChangesAndSizesTheScreenAroundBoth)
{
    const Layout main = layoutOf({display(1, 0, 0)});
    const auto left = withDisplayAdded(main, display(2, -1920, 0), Side::left).layout;

    const auto adding = transitionBetween(main, left);
    EXPECT_EQ(adding.grow, (ScreenSize{3840, 1080}));
    EXPECT_EQ(adding.set, left.placements); // main moved, and the new one
    EXPECT_TRUE(adding.turnOff.empty());
    EXPECT_FALSE(adding.shrink);

    const auto removing = transitionBetween(left, main);
    EXPECT_FALSE(removing.grow);
    EXPECT_EQ(removing.set, main.placements);
    EXPECT_EQ(removing.turnOff, std::vector<std::uint32_t>{2});
    EXPECT_EQ(removing.shrink, (ScreenSize{1920, 1080}));

    const auto same = transitionBetween(left, left);
    EXPECT_FALSE(same.grow);
    EXPECT_TRUE(same.set.empty());
    EXPECT_TRUE(same.turnOff.empty());
    EXPECT_FALSE(same.shrink);

    // Wider but shorter: the screen grows to hold both on the way, then fits the target.
    const Layout tall = layoutOf({display(1, 0, 0, 1080, 1920)});
    const auto turning = transitionBetween(tall, main);
    EXPECT_EQ(turning.grow, (ScreenSize{1920, 1920}));
    EXPECT_EQ(turning.shrink, (ScreenSize{1920, 1080}));
}

} // namespace
} // namespace quorvel::gantry
