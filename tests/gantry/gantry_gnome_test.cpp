// The real helper in a headless GNOME session: mutter's virtual monitors beside the user's.
#include "gantry/gantry_process.h"
#include "gantry/gnome/mutter_display_config.h"
#include "platform/linux/gnome/virtual_monitor_records.h"
#include "platform/virtual_display_tag.h"
#include "support/gnome_session.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <map>

namespace {

using quorvel::gantry::gnome::DisplayState;
using quorvel::gantry::gnome::MutterDisplayConfig;
using quorvel::testing::eventually;
using quorvel::testing::GantryProcess;
using quorvel::testing::HeadlessGnomeSession;
namespace tag = quorvel::virtual_display_tag;

// Each connector's top-left corner.
using Layout = std::map<std::string, std::pair<int, int>>;

// Gives each test its own headless session and records in before_ the layout it starts with, to
// which the monitors must return once the helper's are gone.
class GantryOnGnome : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Must come before the bus is opened and a helper is started: both find the session
        // through the environment, which the helper inherits.
        session_.exportEnvironment();
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
        before_ = layout();
        // The tests take the only entry as the user's monitor, so there must be exactly one.
        ASSERT_EQ(before_.size(), 1u);
    }
    void TearDown() override
    {
        // TearDown also runs when SetUp failed, and then there may be no connection to release.
        if (bus_)
            g_object_unref(bus_);
    }

    // A state that cannot be read becomes an empty one, so layout comparisons fail, or are tried
    // again under eventually, instead of throwing.
    DisplayState state() { return MutterDisplayConfig(bus_).currentState().value_or(DisplayState{}); }

    // Connectors that share a logical monitor get the same corner.
    Layout layout()
    {
        Layout positions;
        for (const auto &logical : state().logicalMonitors)
            for (const auto &connector : logical.connectors)
                positions[connector] = {logical.x, logical.y};
        return positions;
    }

    // The connector whose id the helper answered in "ACTIVE|slot|id|"; empty when none has it.
    std::string connectorOfAnswer(const std::string &answer, const std::string &slot)
    {
        const std::string prefix = "ACTIVE|" + slot + "|";
        if (!answer.starts_with(prefix) || !answer.ends_with("|"))
            return {};
        // stoul stops at the closing bar, so "100|" reads as 100.
        const auto id = std::stoul(answer.substr(prefix.size()));
        for (const auto &monitor : state().monitors)
            if (tag::gnomeMonitorId(monitor.connector) == id)
                return monitor.connector;
        return {};
    }

    HeadlessGnomeSession session_;
    GDBusConnection *bus_ = nullptr;
    Layout before_;
};

TEST_F(GantryOnGnome, PlacesLeftAndRightBesideTheMonitorAndRemovingThemRestoresTheLayout)
{
    const std::string main = before_.begin()->first;
    // An empty display name makes GantryProcess start the helper with --session=gnome-wayland.
    GantryProcess gantry("");

    const auto left = connectorOfAnswer(gantry.request("create|left\n"), "left");
    ASSERT_FALSE(left.empty()) << gantry.standardError();
    // The layout starts at 0, so the left monitor does not go to -1920; the user's monitor moves
    // right by 1920 instead.
    EXPECT_EQ(layout(), (Layout{{left, {0, 0}}, {main, {1920, 0}}}));
    EXPECT_EQ(quorvel::platform::gnome::virtualMonitorModel(left, state().monitor(left)->serial), tag::leftModel);
    // The same request again answers the same display.
    EXPECT_EQ(connectorOfAnswer(gantry.request("create|left\n"), "left"), left);

    const auto right = connectorOfAnswer(gantry.request("create|right\n"), "right");
    ASSERT_FALSE(right.empty());
    // The user's monitor runs from 1920 to 3840, and the right one begins there.
    EXPECT_EQ(layout(), (Layout{{left, {0, 0}}, {main, {1920, 0}}, {right, {3840, 0}}}));
    EXPECT_EQ(quorvel::platform::gnome::virtualMonitorModel(right, state().monitor(right)->serial), tag::rightModel);

    EXPECT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
    // Without the left monitor the others move back by 1920, so the layout starts at 0 again.
    EXPECT_EQ(layout(), (Layout{{main, {0, 0}}, {right, {1920, 0}}}));
    EXPECT_EQ(gantry.request("remove|right\n"), "INACTIVE|right|0|");
    // Polled, because the compositor may need a moment to settle back to its first layout.
    EXPECT_TRUE(eventually([&] { return layout() == before_; }));
    EXPECT_FALSE(quorvel::platform::gnome::readVirtualMonitorRecord(tag::rightModel));
}

TEST_F(GantryOnGnome, TheEndOfInputRemovesEveryMonitorAndExits)
{
    GantryProcess gantry("");
    ASSERT_FALSE(connectorOfAnswer(gantry.request("create|left\n"), "left").empty());
    ASSERT_FALSE(connectorOfAnswer(gantry.request("create|right\n"), "right").empty());
    gantry.closeInput();
    // Exit code 0 shows an orderly end, not a death by signal, which waitForExit reports as 128 or
    // more.
    EXPECT_EQ(gantry.waitForExit(quorvel::testing::generousWait), 0);
    EXPECT_TRUE(eventually([&] { return layout() == before_; }));
    EXPECT_FALSE(quorvel::platform::gnome::readVirtualMonitorRecord(tag::leftModel));
}

TEST_F(GantryOnGnome, AHelperThatDiesTakesItsMonitorsWithIt)
{
    GantryProcess gantry("");
    ASSERT_FALSE(connectorOfAnswer(gantry.request("create|left\n"), "left").empty());
    ASSERT_FALSE(connectorOfAnswer(gantry.request("create|right\n"), "right").empty());
    // SIGKILL leaves the helper no chance to clean up, so its monitors must go without its help.
    gantry.kill();
    EXPECT_TRUE(eventually([&] { return layout() == before_; }));
    // Its records name a helper that no longer runs, so they tag nothing.
    EXPECT_FALSE(quorvel::platform::gnome::readVirtualMonitorRecord(tag::leftModel));

    // A new helper makes the slot again.
    GantryProcess next("");
    // Neither the dead helper's monitor nor its record may block the slot.
    EXPECT_FALSE(connectorOfAnswer(next.request("create|left\n"), "left").empty());
}

} // namespace
