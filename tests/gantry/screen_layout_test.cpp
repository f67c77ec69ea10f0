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

Layout layoutOf(std::vector<Placement> placements)
{
    Layout layout{std::move(placements), {}};
    layout.screen = screenHolding(layout.placements);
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
        Shift shift;
        std::vector<std::pair<std::int32_t, std::int32_t>> origins; // main's, then the new one's
        ScreenSize screen;
    };
    const Case cases[] = {
        {"right of main", 1920, 0, {0, 0}, {{0, 0}, {1920, 0}}, {3840, 1080}},
        {"left of main", -1920, 0, {1920, 0}, {{1920, 0}, {0, 0}}, {3840, 1080}},
        {"above main", 0, -1080, {0, 1080}, {{0, 1080}, {0, 0}}, {1920, 2160}},
        {"left and above", -1920, -540, {1920, 540}, {{1920, 540}, {0, 0}}, {3840, 1620}},
        {"apart on the right", 2000, 100, {0, 0}, {{0, 0}, {2000, 100}}, {3920, 1180}},
    };
    for (const auto &c : cases) {
        const auto added = withDisplayAdded(main, display(2, c.x, c.y));
        EXPECT_EQ(added.shift, c.shift) << c.what;
        EXPECT_EQ(origins(added.layout), c.origins) << c.what;
        EXPECT_EQ(added.layout.screen, c.screen) << c.what;
    }
}

TEST(ScreenLayout, AddingLeftThenRightKeepsOneRow)
{
    const auto left = withDisplayAdded(layoutOf({display(1, 0, 0)}), display(2, -1920, 0));
    // The right display is asked for beside main where the headset sees it, which is now 3840.
    const auto right = withDisplayAdded(left.layout, display(3, 3840, 0));
    EXPECT_EQ(right.shift, Shift{});
    EXPECT_EQ(origins(right.layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1920, 0}, {0, 0}, {3840, 0}}));
    EXPECT_EQ(right.layout.screen, (ScreenSize{5760, 1080}));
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
    const auto left = withDisplayAdded(main, display(2, -1920, 0)).layout;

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
