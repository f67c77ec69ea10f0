/*
 * Checks the arithmetic that adds displays and monitors to a desktop layout, removes them again,
 * and works out the steps between two layouts. Helpers build small layouts, the tests pass them
 * through the functions, and the results are compared as origins, boxes, screen sizes and shifts.
 * Two kinds of movement recur: neighbours give way to a new display or close in after it, and the
 * whole layout shifts so that it starts at the origin again. Placements keep their order, with a
 * new one last, and many expectations rely on that.
 */
#include "gantry/screen_layout.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel::gantry {
namespace {

// Derives the mode and the last list from the CRTC, so display(2, ...) carries 102 and 52. A
// placement whose fields were mixed up with another's would then fail a comparison.
Placement display(std::uint32_t crtc, std::int32_t x, std::int32_t y, std::uint32_t width = 1920,
                  std::uint32_t height = 1080)
{
    return Placement{crtc, x, y, width, height, 100 + crtc, unrotated, {crtc + 50}};
}

// Monitors here differ only in name and origin, so comparing whole areas amounts to checking where
// each one went.
MonitorArea monitor(std::uint32_t name, std::int32_t x, std::int32_t y)
{
    return MonitorArea{name, x, y, 1920, 1080, 531, 299};
}

// The screen is computed from the finished layout, so it must be set after the placements and
// monitors are in. Starting layouts therefore always have the size that screenHolding gives them.
Layout layoutOf(std::vector<Placement> placements, std::vector<MonitorArea> monitors = {})
{
    Layout layout{std::move(placements), std::move(monitors), {}};
    layout.screen = screenHolding(layout);
    return layout;
}

// Keeps the order of the placements, so comparing the result also checks that existing displays
// stay in order and the new one comes last.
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
    // The shift is whatever brings the smallest coordinates back to 0. For "left and above" the
    // new display starts at -1920, -540, so everything moves by 1920, 540: main lands there, the
    // new one at 0, 0, and main's lower edge makes the screen 540 + 1080 = 1620 high. For "apart
    // on the right" the gap survives: the screen is 2000 + 1920 = 3920 wide.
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
    // Nothing lies before the origin this time, so the earlier two displays stay put and the
    // screen ends at 3840 + 1920 = 5760.
    EXPECT_EQ(right.shift, Shift{});
    EXPECT_EQ(origins(right.layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1920, 0}, {0, 0}, {3840, 0}}));
    EXPECT_EQ(right.layout.screen, (ScreenSize{5760, 1080}));
}

TEST(ScreenLayout, ADisplayAskedForWhereOthersAreMakesThemGiveWayToItsSide)
{
    // The user's own [main 1][second 4][third 5], and a monitor of theirs below the second.
    const Layout desk = layoutOf({display(1, 0, 0), display(4, 1920, 0), display(5, 3840, 0)}, {monitor(9, 1920, 1080)});
    // The right display goes beside main; the second, the third and the one below move along.
    const auto right = withMonitorAdded(desk, monitor(7, 1920, 0), Side::right);
    // The shift of the whole layout is zero although some displays moved. Movement of single
    // displays shows only in the origins and through shiftAt.
    EXPECT_EQ(right.shift, Shift{});
    // The new area takes 1920 to 3840, so display 4 moves by its width to 3840 and display 5 to
    // 5760. The new monitor does not appear here, because it is kept among the monitors.
    EXPECT_EQ(origins(right.layout),
              (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {3840, 0}, {5760, 0}}));
    EXPECT_EQ(right.layout.monitors, (std::vector<MonitorArea>{monitor(9, 3840, 1080), monitor(7, 1920, 0)}));
    EXPECT_EQ(right.layout.screen, (ScreenSize{7680, 2160}));
    // shiftAt takes a point of the old layout and tells how far what lay there moved. The first
    // point is on main, which stayed; the second is on monitor 9, which moved along with the
    // display above it.
    EXPECT_EQ(right.shiftAt(100, 100), Shift{});
    EXPECT_EQ(right.shiftAt(2000, 1500), (Shift{1920, 0}));

    // Main on the right of the user's second: the left display goes between them.
    const Layout mainRight = layoutOf({display(4, 0, 0), display(1, 1920, 0)}, {monitor(9, 0, 1080)});
    // The new display wants the place of display 4, which gives way to -1920. The whole layout
    // then shifts by 1920: display 4 is back at 0, the new one is at 1920 and main at 3840.
    const auto left = withDisplayAdded(mainRight, display(2, 0, 0), Side::left);
    EXPECT_EQ(left.shift, (Shift{1920, 0}));
    EXPECT_EQ(origins(left.layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}, {3840, 0}, {1920, 0}}));
    EXPECT_EQ(left.layout.monitors, std::vector<MonitorArea>{monitor(9, 0, 1080)});
    EXPECT_EQ(left.layout.screen, (ScreenSize{5760, 2160}));
    // Monitor 9 gave way by -1920 and was shifted by 1920, so its net movement is zero, while main
    // below has the shift alone.
    EXPECT_EQ(left.shiftAt(100, 1500), Shift{});
    EXPECT_EQ(left.shiftAt(2000, 100), (Shift{1920, 0}));
}

// A placement reduced to its rectangle. The default size lets the tables give only an origin for a
// 1920x1080 display.
struct Box {
    std::int32_t x, y;
    std::uint32_t width = 1920, height = 1080;
    bool operator==(const Box &) const = default;
};

// Lets GoogleTest print a failing box as a readable geometry such as 1920x1080+2560+0.
std::ostream &operator<<(std::ostream &out, const Box &b)
{
    return out << b.width << "x" << b.height << "+" << b.x << "+" << b.y;
}

// The user's displays as boxes, main first (CRTC 1, then 3, 4, ...).
Layout desktopOf(const std::vector<Box> &boxes)
{
    std::vector<Placement> placements;
    std::uint32_t crtc = 1;
    for (const auto &b : boxes) {
        placements.push_back(display(crtc, b.x, b.y, b.width, b.height));
        // Skips CRTC 2, which besideMain gives to the new display and which the test later removes
        // by that number. A desk display with the same number would make the removal ambiguous.
        crtc = crtc == 1 ? 3 : crtc + 1;
    }
    return layoutOf(std::move(placements));
}

std::vector<Box> boxesOf(const Layout &layout)
{
    std::vector<Box> boxes;
    for (const auto &p : layout.placements)
        boxes.push_back({p.x, p.y, p.width, p.height});
    return boxes;
}

// The headset's display asked for as the helper asks: against main's edge, sharing its top.
Placement besideMain(const Layout &desk, Side side)
{
    // Relies on desktopOf having put main first.
    const Placement &main = desk.placements.front();
    // On the left the distance is the new display's own width, on the right it is main's. With
    // main at 2560 the left display is asked for at 640; with main at 0 it is asked for at -1920,
    // before the origin.
    return display(2, side == Side::left ? main.x - 1920 : main.x + std::int32_t(main.width), main.y);
}

bool overlapping(const Box &a, const Box &b)
{
    // Edges are half-open, so displays that merely touch do not overlap. The 64-bit casts keep the
    // sums signed: adding a 32-bit signed and unsigned value gives an unsigned one, and a negative
    // edge would turn into a huge number.
    return a.x < b.x + std::int64_t(b.width) && b.x < a.x + std::int64_t(a.width) && a.y < b.y + std::int64_t(b.height)
           && b.y < a.y + std::int64_t(a.height);
}

// Whatever monitors the user has beside main, the new display touches main on its side and
// shares its top edge; the displays it met keep their arrangement, and removing it again puts
// them back.
TEST(ScreenLayout, TheNewDisplayTouchesTheMainOneWhateverMonitorsLieBeside)
{
    const Box main1080{2560, 0};
    struct Case {
        std::string what;
        std::vector<Box> desk; // main first
        Side side;
        std::vector<Box> after;   // the desk's displays, then the new one
        std::vector<Box> removed; // the desk once the new one is gone again
    };
    // In the first case the new display is asked for at 640 to 2560, over the 1440p monitor. That
    // monitor gives way until its right edge is at 640, so it starts at -1920, and the layout
    // shifts by 1920: monitor 0, new display 2560, main 4480. In the corner to corner case the two
    // only touch, at height 1440, so nothing moves.
    const Case cases[] = {
        {"a 1440p monitor left of main",
         {main1080, {0, 0, 2560, 1440}},
         Side::left,
         {{4480, 0}, {0, 0, 2560, 1440}, {2560, 0}},
         {main1080, {0, 0, 2560, 1440}}},
        {"main alone", {{0, 0}}, Side::left, {{1920, 0}, {0, 0}}, {{0, 0}}},
        {"a 1440p monitor right of main",
         {{0, 0}, {1920, 0, 2560, 1440}},
         Side::right,
         {{0, 0}, {3840, 0, 2560, 1440}, {1920, 0}},
         {{0, 0}, {1920, 0, 2560, 1440}}},
        {"two monitors left of main",
         {{3840, 0}, {0, 0}, {1920, 0}},
         Side::left,
         {{5760, 0}, {0, 0}, {1920, 0}, {3840, 0}},
         {{3840, 0}, {0, 0}, {1920, 0}}},
        {"a monitor left of main and one below it",
         {main1080, {0, 0, 2560, 1440}, {0, 1440}},
         Side::left,
         {{4480, 0}, {0, 0, 2560, 1440}, {0, 1440}, {2560, 0}},
         {main1080, {0, 0, 2560, 1440}, {0, 1440}}},
        {"main lower than the monitor left of it",
         {{2560, 720}, {0, 0, 2560, 1440}},
         Side::left,
         {{4480, 720}, {0, 0, 2560, 1440}, {2560, 720}},
         {{2560, 720}, {0, 0, 2560, 1440}}},
        {"a small monitor left of main with a gap",
         {main1080, {0, 0, 1000, 800}},
         Side::left,
         {{2920, 0}, {0, 0, 1000, 800}, {1000, 0}},
         {{1000, 0}, {0, 0, 1000, 800}}},
        {"a monitor above and left of main, corner to corner",
         {{2560, 1440}, {0, 0, 2560, 1440}},
         Side::left,
         {{2560, 1440}, {0, 0, 2560, 1440}, {640, 1440}},
         {{2560, 1440}, {0, 0, 2560, 1440}}},
        {"a monitor right of main, the left display asked for",
         {{0, 0}, {1920, 0}},
         Side::left,
         {{1920, 0}, {3840, 0}, {0, 0}},
         {{0, 0}, {1920, 0}}},
    };
    for (const auto &c : cases) {
        const Layout desk = desktopOf(c.desk);
        const auto added = withDisplayAdded(desk, besideMain(desk, c.side), c.side);
        const auto boxes = boxesOf(added.layout);
        EXPECT_EQ(boxes, c.after) << c.what;
        // The new display is last because additions are appended, and main is first because the
        // desk listed it first.
        const Box &main = boxes.front(), &made = boxes.back();
        if (c.side == Side::left)
            EXPECT_EQ(made.x + std::int32_t(made.width), main.x) << c.what;
        else
            EXPECT_EQ(main.x + std::int32_t(main.width), made.x) << c.what;
        EXPECT_EQ(made.y, main.y) << c.what;
        // Compares each pair once, the new display included.
        for (std::size_t i = 0; i < boxes.size(); ++i)
            for (std::size_t j = i + 1; j < boxes.size(); ++j)
                EXPECT_FALSE(overlapping(boxes[i], boxes[j])) << c.what << ": " << boxes[i] << " and " << boxes[j];
        // Whatever lay on a display moves with it.
        for (std::size_t i = 0; i < c.desk.size(); ++i) {
            const Box &was = c.desk[i], &now = boxes[i];
            // Probes a point 10 pixels inside the display's old corner, in coordinates from before
            // the change, and expects the movement that the boxes show.
            EXPECT_EQ(added.shiftAt(was.x + 10, was.y + 10), (Shift{now.x - was.x, now.y - was.y}))
                << c.what << ": display " << i;
        }
        EXPECT_EQ(added.layout.screen, screenHolding(added.layout)) << c.what;

        const auto removal = withDisplayRemoved(added.layout, 2, c.side);
        // Stops the test here on failure, since the result is dereferenced next.
        ASSERT_TRUE(removal) << c.what;
        const auto left = boxesOf(removal->change.layout);
        // A gap that existed before is not restored. In the small monitor case the addition moved
        // it from 0 to -360, and the shift of 360 put main at 2920. Removal brings the monitor
        // 1920 closer, up against main, so main ends at 1000 rather than its former 2560.
        EXPECT_EQ(left, c.removed) << c.what;
        // Leaves out the last box, the removed display, so the same index means the same display
        // in both lists. The points are now in the coordinates of the layout before the removal.
        for (std::size_t i = 0; i < boxes.size() - 1; ++i)
            EXPECT_EQ(removal->change.shiftAt(boxes[i].x + 10, boxes[i].y + 10),
                      (Shift{left[i].x - boxes[i].x, left[i].y - boxes[i].y}))
                << c.what << ": display " << i;
    }
}

TEST(ScreenLayout, MonitorsShiftWithTheOutputsAndTheirRemovalClosesTheGap)
{
    const Layout main = layoutOf({display(1, 0, 0)});
    // The monitor lies before the origin, so the display, which is a placement and not a monitor,
    // shifts with it.
    const auto left = withMonitorAdded(main, monitor(7, -1920, 0), Side::left);
    EXPECT_EQ(left.shift, (Shift{1920, 0}));
    EXPECT_EQ(origins(left.layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{1920, 0}}));
    // Main now spans 1920 to 3840, so the right monitor is asked for at 3840 and nothing has to
    // move.
    const auto both = withMonitorAdded(left.layout, monitor(8, 3840, 0), Side::right);
    EXPECT_EQ(both.layout.monitors, (std::vector<MonitorArea>{monitor(7, 0, 0), monitor(8, 3840, 0)}));
    EXPECT_EQ(both.layout.screen, (ScreenSize{5760, 1080}));

    const auto withoutLeft = withMonitorRemoved(both.layout, 7, Side::left);
    ASSERT_TRUE(withoutLeft);
    // Monitor 7 held the space from 0 to 1920. Without it the layout would start at 1920, so main
    // and monitor 8 both move back by that much.
    EXPECT_EQ(withoutLeft->shift, (Shift{-1920, 0}));
    EXPECT_EQ(origins(withoutLeft->layout), (std::vector<std::pair<std::int32_t, std::int32_t>>{{0, 0}}));
    EXPECT_EQ(withoutLeft->layout.monitors, std::vector<MonitorArea>{monitor(8, 1920, 0)});
    EXPECT_EQ(withoutLeft->layout.screen, (ScreenSize{3840, 1080}));
    const auto alone = withMonitorRemoved(withoutLeft->layout, 8, Side::right);
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->shift, Shift{});
    EXPECT_EQ(alone->layout.screen, main.screen);
    // Monitor 8 is already gone, and removing an unknown name gives no result rather than an
    // unchanged layout.
    EXPECT_FALSE(withMonitorRemoved(alone->layout, 8, Side::right));

    // A moved monitor is deleted and set again, after the CRTCs and before the screen shrinks.
    const auto steps = transitionBetween(both.layout, withoutLeft->layout);
    EXPECT_EQ(steps.set, withoutLeft->layout.placements);
    // Monitor 7 is deleted because it is gone, monitor 8 because it moved; only 8 is set again.
    EXPECT_EQ(steps.deleteMonitors, (std::vector<std::uint32_t>{7, 8}));
    EXPECT_EQ(steps.setMonitors, std::vector<MonitorArea>{monitor(8, 1920, 0)});
    EXPECT_EQ(steps.shrink, (ScreenSize{3840, 1080}));
    const auto adding = transitionBetween(main, left.layout);
    EXPECT_EQ(adding.grow, (ScreenSize{3840, 1080}));
    // The starting layout has no monitors, so there is nothing to delete before the new one is
    // set.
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
        Side side;
        Shift shift;
        std::vector<std::pair<std::int32_t, std::int32_t>> origins;
        ScreenSize screen;
    };
    // Removing the leftmost display leaves 1920 as the smallest x, so the layout shifts by -1920.
    // Removing the middle one leaves a display at 0, so the shift is zero, yet the one at 3840
    // still closes in to 1920.
    const Case cases[] = {
        {"the leftmost", row, 2, Side::left, {-1920, 0}, {{0, 0}, {1920, 0}}, {3840, 1080}},
        {"the rightmost", row, 3, Side::right, {0, 0}, {{0, 0}, {1920, 0}}, {3840, 1080}},
        // The one beyond it on its side closes in; the rest stays.
        {"the middle one", row, 1, Side::right, {0, 0}, {{0, 0}, {1920, 0}}, {3840, 1080}},
        {"the topmost",
         layoutOf({display(2, 0, 0), display(1, 0, 1080)}),
         2,
         Side::left,
         {0, -1080},
         {{0, 0}},
         {1920, 1080}},
        // A smaller display at the origin beside a taller one: only the axis it led on shifts.
        {"a leading smaller one",
         layoutOf({display(2, 0, 0, 800, 600), display(1, 800, 0)}),
         2,
         Side::left,
         {-800, 0},
         {{0, 0}},
         {1920, 1080}},
    };
    for (const auto &c : cases) {
        const auto removal = withDisplayRemoved(c.before, c.crtc, c.side);
        ASSERT_TRUE(removal) << c.what;
        EXPECT_EQ(removal->removed.crtc, c.crtc) << c.what;
        // The removed placement is handed back whole. Its mode, derived from the CRTC by display,
        // shows that it is the right one and not merely its number.
        EXPECT_EQ(removal->removed.mode, 100 + c.crtc) << c.what;
        EXPECT_EQ(removal->change.shift, c.shift) << c.what;
        EXPECT_EQ(origins(removal->change.layout), c.origins) << c.what;
        EXPECT_EQ(removal->change.layout.screen, c.screen) << c.what;
    }
}

TEST(ScreenLayout, RemovingTheLastDisplayKeepsTheScreenAndAnUnknownOneIsNoChange)
{
    const Layout only = layoutOf({display(1, 0, 0, 2560, 1440)});
    const auto removal = withDisplayRemoved(only, 1, Side::left);
    ASSERT_TRUE(removal);
    EXPECT_TRUE(removal->change.layout.placements.empty());
    // No display is left to size the screen by, so it keeps its former size instead of becoming
    // empty.
    EXPECT_EQ(removal->change.layout.screen, (ScreenSize{2560, 1440}));
    EXPECT_EQ(removal->change.shift, Shift{});

    // An unknown CRTC, or a layout without displays, gives no result. That differs from the
    // removal above, which succeeds and leaves no placements.
    EXPECT_FALSE(withDisplayRemoved(only, 7, Side::left));
    EXPECT_FALSE(withDisplayRemoved(Layout{}, 1, Side::left));
}

TEST(ScreenLayout, TransitionSetsOnlyWhatChangesAndSizesTheScreenAroundBoth)
{
    const Layout main = layoutOf({display(1, 0, 0)});
    const auto left = withDisplayAdded(main, display(2, -1920, 0), Side::left).layout;

    const auto adding = transitionBetween(main, left);
    // The screen must hold the old and the new layout at once, so it grows to the larger of both
    // in each direction. That is already the target's size here, so no shrink follows.
    EXPECT_EQ(adding.grow, (ScreenSize{3840, 1080}));
    EXPECT_EQ(adding.set, left.placements); // main moved, and the new one
    EXPECT_TRUE(adding.turnOff.empty());
    EXPECT_FALSE(adding.shrink);

    const auto removing = transitionBetween(left, main);
    // The old screen is large enough for both layouts, so only the shrink at the end remains.
    // Display 2 is turned off and main is set again because it moves back to 0.
    EXPECT_FALSE(removing.grow);
    EXPECT_EQ(removing.set, main.placements);
    EXPECT_EQ(removing.turnOff, std::vector<std::uint32_t>{2});
    EXPECT_EQ(removing.shrink, (ScreenSize{1920, 1080}));

    // Equal layouts give no steps at all, so applying such a transition changes nothing.
    const auto same = transitionBetween(left, left);
    EXPECT_FALSE(same.grow);
    EXPECT_TRUE(same.set.empty());
    EXPECT_TRUE(same.turnOff.empty());
    EXPECT_FALSE(same.shrink);

    // Wider but shorter: the screen grows to hold both on the way, then fits the target.
    const Layout tall = layoutOf({display(1, 0, 0, 1080, 1920)});
    const auto turning = transitionBetween(tall, main);
    // The larger value is taken for each axis separately: 1920 from main's width and 1920 from the
    // tall display's height. Neither layout has that size, so a grow and a shrink are both needed.
    EXPECT_EQ(turning.grow, (ScreenSize{1920, 1920}));
    EXPECT_EQ(turning.shrink, (ScreenSize{1920, 1080}));
}

} // namespace
} // namespace quorvel::gantry
