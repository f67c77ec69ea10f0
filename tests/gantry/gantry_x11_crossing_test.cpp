// The helper and the input controller together on a real X server, with a monitor of the
// user's own left of the main one: the left display must touch the main display, or the
// pointer, which keeps to the headset's displays, can never reach it.
#include "desktop/input_controller.h"
#include "gantry/gantry_process.h"
#include "gantry/randr_probe.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/linux/x11/xtest_input_sink.h"
#include "platform/randr_test_layout.h"
#include "support/wait.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <utility>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using desktop::MacInputController;
using platform::Point;
using transport::RemoteInputTarget;
namespace event = transport::remote_input_event;

std::pair<double, double> at(const std::optional<Point> &p)
{
    return p ? std::pair(p->x, p->y) : std::pair(-1.0, -1.0);
}

std::pair<int, int> originOf(RandrProbe &probe, const std::string &output)
{
    const auto o = probe.output(output);
    return o.lit ? std::pair(o.x, o.y) : std::pair(-1, -1);
}

// A window that holds still: the window manager may still place it after framing it.
std::pair<int, int> restingOrigin(RandrProbe &probe, std::uint32_t window)
{
    auto origin = probe.windowOrigin(window);
    EXPECT_TRUE(eventually([&] {
        std::this_thread::sleep_for(100ms);
        return std::exchange(origin, probe.windowOrigin(window)) == origin;
    }));
    return origin;
}

struct AMonitorLeftOfMain : ::testing::Test {
    AMonitorLeftOfMain()
    {
        // A 1440p monitor at the origin and the main display right of it.
        layout.enable("DUMMY0", 2560, 0, 1920, 1080);
        layout.enable("DUMMY3", 0, 0, 2560, 1440);
        layout.setPrimary("DUMMY0");
    }

    XorgDummyServer server{{.windowManager = true}};
    RandrTestLayout layout{server.display()};
    RandrProbe probe{server.display()};
};

TEST_F(AMonitorLeftOfMain, TheLeftDisplayGoesBetweenThemAndThePointerCrossesOntoIt)
{
    const auto onMonitor = probe.mapWindow(300, 200, 400, 300);
    const auto onMain = probe.mapWindow(3000, 200, 400, 300);
    ASSERT_TRUE(eventually([&] { return probe.isFramed(onMonitor) && probe.isFramed(onMain); }));
    // The window manager places new windows on the primary display: put one on the monitor.
    probe.askToMove(onMonitor, 300, 200);
    ASSERT_TRUE(eventually([&] { return probe.windowOrigin(onMonitor).first < 2560; }));
    const auto monitorWindow = restingOrigin(probe, onMonitor), mainWindow = restingOrigin(probe, onMain);

    GantryProcess gantry(server.display());
    const auto leftId = probe.output("DUMMY1").id;
    ASSERT_EQ(gantry.request("create|left\n"), "ACTIVE|left|" + std::to_string(leftId) + "|");
    // [monitor][left][main]: the monitor keeps its place, main moves right to make room.
    EXPECT_EQ(originOf(probe, "DUMMY3"), std::pair(0, 0));
    EXPECT_EQ(originOf(probe, "DUMMY1"), std::pair(2560, 0));
    EXPECT_EQ(originOf(probe, "DUMMY0"), std::pair(4480, 0));
    EXPECT_EQ(probe.screenSize(), std::pair(6400u, 1440u));
    // Each window stays on its display.
    EXPECT_TRUE(eventually(
        [&] { return probe.windowOrigin(onMain) == std::pair(mainWindow.first + 1920, mainWindow.second); }));
    EXPECT_EQ(probe.windowOrigin(onMonitor), monitorWindow);

    platform::RandrDisplayDirectory displays(server.display());
    platform::XTestInputSink sink(server.display());
    MacInputController controller{sink, displays, runtime::Clock::system(), [] { return true; }};
    controller.selectInputTarget(RemoteInputTarget::mainDisplay);
    EXPECT_EQ(at(sink.pointerLocation()), std::pair(5440.0, 540.0));
    controller.apply(event::PointerGesture{1, true});
    std::vector<RemoteInputTarget> crossings;
    for (std::uint64_t step = 1; step <= 60; ++step)
        if (const auto target = controller.apply(event::PointerDelta{1, -100, 0, step}))
            crossings.push_back(*target);
    EXPECT_EQ(crossings, std::vector<RemoteInputTarget>{RemoteInputTarget::leftExtension});
    // It stops at the left display's outer edge: the user's monitor is not the headset's.
    EXPECT_EQ(at(sink.pointerLocation()), std::pair(2560.0, 540.0));

    // Without it the layout is the user's again.
    EXPECT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
    EXPECT_EQ(originOf(probe, "DUMMY3"), std::pair(0, 0));
    EXPECT_EQ(originOf(probe, "DUMMY0"), std::pair(2560, 0));
    EXPECT_EQ(probe.screenSize(), std::pair(4480u, 1440u));
    EXPECT_TRUE(eventually([&] { return probe.windowOrigin(onMain) == mainWindow; }));
    EXPECT_EQ(probe.windowOrigin(onMonitor), monitorWindow);
    gantry.send("shutdown\n");
    EXPECT_EQ(gantry.waitForExit(), 0);
}

} // namespace
} // namespace quorvel::testing
