/*
 * Checks the layout computation on plain data, with no display server or helper process. The small
 * builders make a display state, arrange gets it together with a map from our connectors to their
 * sides, and the resulting corners are compared in order. The cases pin down the rules: our
 * monitor touches the primary one at its top edge, the user's monitors move only where room is
 * needed, and sizes count in logical pixels. Two single tests cover what corners leave out: modes,
 * scale and the primary flag, and the refusal when a mode is missing.
 */
#include "gantry/gnome/monitor_layout.h"

#include <gtest/gtest.h>

namespace {

using namespace quorvel::gantry::gnome;

PhysicalMonitor monitor(std::string connector, int width, int height)
{
    return {connector, "v", "p", "s", std::to_string(width) + "x" + std::to_string(height) + "@60.000", width, height};
}

// Carries a position but no size. The size has to come from the mode of the monitor with the same
// connector, divided by the scale and with its sides swapped for a quarter turn: 2880 at scale 2
// is 1440 wide, and 1920x1080 with transform 1 is 1080 wide.
LogicalMonitor logical(std::string connector, int x, int y, bool primary = false, double scale = 1,
                       std::uint32_t transform = 0)
{
    return {x, y, scale, transform, primary, {std::move(connector)}};
}

// Each connector's top-left corner, in layout order.
std::vector<std::pair<std::string, std::pair<int, int>>> corners(const std::vector<PlacedMonitor> &layout)
{
    // Takes just the first connector of each placed monitor, which is enough because the states
    // here put one connector in each logical monitor.
    std::vector<std::pair<std::string, std::pair<int, int>>> result;
    for (const auto &m : layout)
        result.push_back({m.connectorModes.front().first, {m.x, m.y}});
    return result;
}

// The description serves twice, as the printed parameter and as the source of the test's name, so
// it has to differ between cases. The map may name a connector that the state lacks, which stands
// for a monitor of ours that has gone.
struct Case {
    const char *what;
    DisplayState state;
    std::map<std::string, Side> ours;
    std::vector<std::pair<std::string, std::pair<int, int>>> expected;
};

// GoogleTest finds this through the namespace of Case, so the two must stay together. Without it a
// failure would print the raw bytes of the struct.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.what;
}

// In the case with a 1440p monitor on the left, main starts at 2560. Our display takes that place
// and main moves to 2560 + 1920 = 4480, while the left monitor stays at 0. In the corner-to-corner
// case our display fits at 2560 - 1920 = 640, level with main at 1440. The other monitor ends at
// that height, so they touch without overlapping and nothing moves.
class Arrange : public ::testing::TestWithParam<Case> {};

TEST_P(Arrange, PutsOursBesideTheUsersMonitors)
{
    const auto layout = arrange(GetParam().state, GetParam().ours);
    // An empty result means refusal, so this must stop the test before the next line dereferences
    // it.
    ASSERT_TRUE(layout);
    // The order is compared too: placed monitors come in the order of the state's logical
    // monitors, not from left to right.
    EXPECT_EQ(corners(*layout), GetParam().expected);
}

// mutter lays a new monitor out at the right end, and its own layouts start at (0, 0).
INSTANTIATE_TEST_SUITE_P(
    Layouts, Arrange,
    ::testing::Values(Case{"a new left monitor shifts the main one right",
                           {1,
                            {monitor("Meta-0", 1920, 1080), monitor("Meta-1", 1920, 1080)},
                            {logical("Meta-0", 0, 0, true), logical("Meta-1", 1920, 0)},
                            1},
                           {{"Meta-1", Side::left}},
                           {{"Meta-0", {1920, 0}}, {"Meta-1", {0, 0}}}},
                      Case{"right of the main one, at its top, the monitor beside it moving over",
                           {1,
                            {monitor("DP-1", 2560, 1440), monitor("DP-2", 1920, 1080), monitor("Meta-1", 1920, 1080)},
                            {logical("DP-1", 0, 100, true), logical("DP-2", 2560, 0), logical("Meta-1", 0, 1540)},
                            1},
                           {{"Meta-1", Side::right}},
                           {{"DP-1", {0, 100}}, {"DP-2", {4480, 0}}, {"Meta-1", {2560, 100}}}},
                      Case{"left of the main one, between it and a 1440p monitor left of it",
                           {1,
                            {monitor("DP-1", 2560, 1440), monitor("DP-2", 1920, 1080), monitor("Meta-1", 1920, 1080)},
                            {logical("DP-1", 0, 0), logical("DP-2", 2560, 0, true), logical("Meta-1", 4480, 0)},
                            1},
                           {{"Meta-1", Side::left}},
                           {{"DP-1", {0, 0}}, {"DP-2", {4480, 0}}, {"Meta-1", {2560, 0}}}},
                      Case{"a monitor above and left of the main one, corner to corner, stays",
                           {1,
                            {monitor("DP-1", 2560, 1440), monitor("DP-2", 1920, 1080), monitor("Meta-1", 1920, 1080)},
                            {logical("DP-1", 0, 0), logical("DP-2", 2560, 1440, true), logical("Meta-1", 4480, 0)},
                            1},
                           {{"Meta-1", Side::left}},
                           {{"DP-1", {0, 0}}, {"DP-2", {2560, 1440}}, {"Meta-1", {640, 1440}}}},
                      Case{"both at once, after mutter put the left one on the right",
                           {1,
                            {monitor("Meta-0", 1920, 1080), monitor("Meta-1", 1920, 1080),
                             monitor("Meta-2", 1920, 1080)},
                            {logical("Meta-0", 0, 0, true), logical("Meta-1", 1920, 0), logical("Meta-2", 3840, 0)},
                            1},
                           {{"Meta-1", Side::left}, {"Meta-2", Side::right}},
                           {{"Meta-0", {1920, 0}}, {"Meta-1", {0, 0}}, {"Meta-2", {3840, 0}}}},
                      Case{"a scaled main monitor counts in logical pixels",
                           {1,
                            {monitor("eDP-1", 2880, 1800), monitor("Meta-1", 1920, 1080)},
                            {logical("eDP-1", 0, 0, true, 2), logical("Meta-1", 1440, 0)},
                            1},
                           {{"Meta-1", Side::right}},
                           {{"eDP-1", {0, 0}}, {"Meta-1", {1440, 0}}}},
                      Case{"a turned monitor is as wide as it was high",
                           {1,
                            {monitor("DP-1", 1920, 1080), monitor("Meta-1", 1920, 1080)},
                            {logical("DP-1", 0, 0, true, 1, 1), logical("Meta-1", 1080, 0)},
                            1},
                           {{"Meta-1", Side::right}},
                           {{"DP-1", {0, 0}}, {"Meta-1", {1080, 0}}}},
                      Case{"a monitor of ours that has gone is left out",
                           {1, {monitor("Meta-0", 1920, 1080)}, {logical("Meta-0", 1920, 0, true)}, 1},
                           {{"Meta-1", Side::left}},
                           {{"Meta-0", {0, 0}}}}),
    [](const auto &info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so each other
        // character becomes one underscore: "a new left" turns into "a_new_left". Descriptions
        // that differ only in punctuation would give the same name, which it rejects. The cast is
        // there because isalnum is undefined for negative char values.
        std::string name;
        for (const char c : std::string(info.param.what))
            name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return name;
    });

TEST(Arrange, KeepsEachConnectorsModeAndTheMainMonitorsScaleAndPrimary)
{
    // Main has scale 2 and ours scale 1, so a mixed-up scale would show. Our display is 1920 wide
    // and goes at 0, which puts main at 1920.
    const DisplayState state{1, {monitor("eDP-1", 2880, 1800), monitor("Meta-1", 1920, 1080)},
                             {logical("eDP-1", 0, 0, true, 2), logical("Meta-1", 1440, 0)}, 1};
    const auto layout = arrange(state, {{"Meta-1", Side::left}});
    ASSERT_TRUE(layout);
    // Main keeps its full mode of 2880x1800 although it takes up 1440 logical pixels in width: the
    // scale affects the placement, not the mode.
    EXPECT_EQ(*layout, (std::vector<PlacedMonitor>{{1920, 0, 2, 0, true, {{"eDP-1", "2880x1800@60.000"}}},
                                                   {0, 0, 1, 0, false, {{"Meta-1", "1920x1080@60.000"}}}}));
}

TEST(Arrange, RefusesAMonitorWithoutAMode)
{
    DisplayState state{1, {monitor("Meta-0", 1920, 1080), monitor("Meta-1", 1920, 1080)},
                       {logical("Meta-0", 0, 0, true), logical("Meta-1", 1920, 0)}, 1};
    // The monitor is still listed and has a size, but no mode to set it to. The whole layout is
    // refused then, unlike the case of a monitor that has gone, which is just left out.
    state.monitors[1].currentModeId.clear();
    EXPECT_FALSE(arrange(state, {{"Meta-1", Side::left}}));
}

} // namespace
