/*
 * Runs the real helper as a child process against throwaway X servers and checks both its answer
 * lines and the state it leaves on the server. The tests start a server first, then a probe on it,
 * then the helper, since the later two need the server's display name. Requests go in as text
 * lines; outputs, monitors, root properties, windows and pointer are then read back through the
 * probe, not taken from the helper's word. Layout is compared right after an answer, while windows
 * are polled because a window manager moves them in its own time. Helpers end by shutdown, end of
 * input or a kill, and the next helper must clean up after a kill.
 */
#include "gantry/gantry_process.h"
#include "gantry/randr_probe.h"

#include "platform/linux/x11/randr_display_directory.h"
#include "support/wait.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>
#include <utility>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Tag = std::pair<std::uint16_t, std::uint16_t>;

// Builds the success answer, with the identifier in decimal and an empty last field, so the
// closing bar belongs to the format. For slot left and identifier 66 it gives "ACTIVE|left|66|".
std::string active(const std::string &slot, std::uint32_t id)
{
    return "ACTIVE|" + slot + "|" + std::to_string(id) + "|";
}

// The state the server must be back in once no helper display is left. Darkness alone is not
// enough: the tag on each output and the process id on the root window must be gone too, or
// leftovers could still mark a dark output as ours.
void expectOnlyTheMainDisplay(RandrProbe &probe)
{
    const auto main = probe.output("DUMMY0");
    EXPECT_TRUE(main.lit);
    EXPECT_EQ(main.x, 0);
    EXPECT_EQ(main.y, 0);
    for (const char *name : {"DUMMY1", "DUMMY2"}) {
        const auto output = probe.output(name);
        EXPECT_FALSE(output.lit) << name;
        EXPECT_FALSE(output.tag) << name;
    }
    EXPECT_EQ(probe.screenSize(), std::make_pair(1920u, 1080u));
    EXPECT_FALSE(probe.rootProperty("_QUORVEL_GANTRY_PID_1"));
    EXPECT_FALSE(probe.rootProperty("_QUORVEL_GANTRY_PID_2"));
}

TEST(GantryOnX, AnswersTheRequestTableAndShutsDownCleanly)
{
    XorgDummyServer server;
    RandrProbe probe(server.display());
    GantryProcess gantry(server.display());
    const auto left = probe.output("DUMMY1").id;

    // The line is 199 bytes before its line feed. The expected answers show it being cut after 127
    // bytes: "open|" and 122 of the x's form one request, and the other 72 x's, having no bar,
    // form a second one whose slot is unknown.
    const std::string longLine = "open|" + std::string(194, 'x') + "\n";
    const struct {
        std::string request;
        std::vector<std::string> responses;
    } table[] = {
        {"create|left\n", {active("left", left)}},
        {"create|left\n", {active("left", left)}},
        {"create|left\r\n", {active("left", left)}},
        {"create|left|extra\n", {active("left", left)}},
        {"remove|right\n", {"INACTIVE|right|0|"}},
        {"\n", {"ERROR|unknown|0|扩展屏标识无效。"}},
        {"create\n", {"ERROR|unknown|0|扩展屏标识无效。"}},
        {"create|\xff\n", {"ERROR|unknown|0|扩展屏标识无效。"}},
        {"create|LEFT\n", {"ERROR|LEFT|0|扩展屏标识无效。"}},
        {"create|left \n", {"ERROR|left |0|扩展屏标识无效。"}},
        {"open|left\n", {"ERROR|left|0|扩展屏命令无效。"}},
        {"open|up\n", {"ERROR|up|0|扩展屏标识无效。"}},
        {longLine, {"ERROR|" + std::string(122, 'x') + "|0|扩展屏标识无效。", "ERROR|unknown|0|扩展屏标识无效。"}},
    };
    // The rows share one helper, so order counts: the first row lights the left display, and the
    // repeats must return the same identifier. The open rows show that the slot is checked before
    // the command: a valid slot gets the command error, an invalid one the slot error. A slot that
    // is empty or not UTF-8 comes back as unknown, and others are echoed as sent, trailing space
    // included.
    for (const auto &row : table) {
        gantry.send(row.request);
        // Each expected answer has to be read here, since one left in the pipe would be taken for
        // the answer to the next row.
        for (const auto &expected : row.responses)
            EXPECT_EQ(gantry.readLine().value_or("<no answer>"), expected) << row.request;
    }
    // The bad requests after the first row must not have taken the display down.
    EXPECT_TRUE(probe.output("DUMMY1").lit);

    gantry.send("shutdown\n");
    EXPECT_EQ(gantry.waitForExit(), 0);
    // Shutdown has no answer line of its own. Reading after the exit also shows that no surplus
    // answer was left over from the table.
    EXPECT_EQ(gantry.readLine(100ms), std::nullopt);
    EXPECT_EQ(gantry.standardError(), "");
    expectOnlyTheMainDisplay(probe);
}

TEST(GantryOnX, LaysOutTaggedDisplaysBesideTheMainOneAndRemovesThemAtEndOfInput)
{
    XorgDummyServer server;
    RandrProbe probe(server.display());
    GantryProcess gantry(server.display());

    // Right comes first, so that the later left display has to shift two displays at once: main
    // from 0 to 1920 and right from 1920 to 3840.
    EXPECT_EQ(gantry.request("create|right\n"), active("right", probe.output("DUMMY2").id));
    EXPECT_EQ(probe.output("DUMMY2").x, 1920);
    EXPECT_EQ(gantry.request("create|left\n"), active("left", probe.output("DUMMY1").id));

    const auto left = probe.output("DUMMY1"), main = probe.output("DUMMY0"), right = probe.output("DUMMY2");
    EXPECT_EQ(std::make_tuple(left.x, left.y, left.width, left.height), std::make_tuple(0, 0, 1920u, 1080u));
    EXPECT_EQ(std::make_pair(main.x, main.y), std::make_pair(1920, 0));
    EXPECT_EQ(std::make_tuple(right.x, right.y, right.width, right.height), std::make_tuple(3840, 0, 1920u, 1080u));
    // The tag tells the two sides apart by its second number, 1 for left and 2 for right, and main
    // must carry none.
    EXPECT_EQ(left.tag, Tag(0x5156, 1));
    EXPECT_EQ(right.tag, Tag(0x5156, 2));
    EXPECT_FALSE(main.tag);
    // Three displays of 1920 side by side make 5760. The screen has to grow and shrink with the
    // layout, so it is 3840 once the left one is removed.
    EXPECT_EQ(probe.screenSize(), std::make_pair(5760u, 1080u));
    // The root property holds the process id of the helper that owns the left display; the one
    // ending in 2 does the same for the right.
    EXPECT_EQ(probe.rootProperty("_QUORVEL_GANTRY_PID_1"), std::uint32_t(gantry.pid()));

    EXPECT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
    EXPECT_EQ(probe.output("DUMMY0").x, 0);
    EXPECT_EQ(probe.output("DUMMY2").x, 1920);
    EXPECT_FALSE(probe.output("DUMMY1").tag);
    EXPECT_EQ(probe.screenSize(), std::make_pair(3840u, 1080u));

    // The right display is still up here, so closing the pipe tests that end of input cleans up
    // just as a shutdown request does.
    gantry.closeInput();
    EXPECT_EQ(gantry.waitForExit(), 0);
    expectOnlyTheMainDisplay(probe);
}

// A window that holds still: a window manager may still place it after framing it.
std::pair<int, int> settledOrigin(RandrProbe &probe, std::uint32_t window)
{
    auto origin = probe.windowOrigin(window);
    // Two equal readings 100 ms apart count as rest. The comparison takes both pairs by reference,
    // so its right side is read after the exchange and the old position is set against the new
    // one. A window that keeps moving fails the expectation, and the last reading is still
    // returned.
    EXPECT_TRUE(eventually([&] {
        std::this_thread::sleep_for(100ms);
        return std::exchange(origin, probe.windowOrigin(window)) == origin;
    }));
    return origin;
}

std::string at(std::pair<int, int> point)
{
    return std::to_string(point.first) + "," + std::to_string(point.second);
}

// The parameter says whether a window manager runs. With one, the client window sits inside a
// frame and moves when the manager acts; without one, nothing else is there to move it.
class WindowsStayOnTheMainDisplay : public ::testing::TestWithParam<bool> {};

// A plain X window with a border of its own, framed by no toolkit: a window manager that takes
// the border into the static gravity of a move would let it creep by the border on every shift.
TEST_P(WindowsStayOnTheMainDisplay, WhenTheLeftDisplayComesAndGoesAgainAndAgain)
{
    XorgDummyServer server({.windowManager = GetParam()});
    RandrProbe probe(server.display());
    const auto window = probe.mapWindow(300, 200, 400, 300, 2);
    // Without a window manager no frame would ever appear, and waiting for one would fail the
    // test.
    if (GetParam()) {
        ASSERT_TRUE(eventually([&] { return probe.isFramed(window); }));
    }
    const auto before = settledOrigin(probe, window);
    // The window has to lie wholly within main's 1920 pixels, or it would not be clear which
    // display it should follow.
    ASSERT_GT(before.first, 0);
    ASSERT_LT(before.first + 400, 1920);
    probe.warpPointer(500, 400);
    GantryProcess gantry(server.display());

    // The position from before the first cycle stays the yardstick, so a drift of even a pixel or
    // two per cycle shows up and adds up over the three.
    for (int cycle = 0; cycle < 3; ++cycle) {
        ASSERT_EQ(gantry.request("create|left\n"), active("left", probe.output("DUMMY1").id));
        const std::pair<int, int> shifted{before.first + 1920, before.second};
        EXPECT_TRUE(eventually([&] { return probe.windowOrigin(window) == shifted; }))
            << "cycle " << cycle << ": before " << at(before) << " now " << at(probe.windowOrigin(window));
        // The pointer moves with main as well, from 500 to 500 + 1920 = 2420. It is compared
        // without waiting, so it must be in place by the time the answer arrives.
        EXPECT_EQ(probe.pointer(), std::make_pair(2420, 400));

        ASSERT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
        EXPECT_TRUE(eventually([&] { return probe.windowOrigin(window) == before; }))
            << "cycle " << cycle << ": before " << at(before) << " now " << at(probe.windowOrigin(window));
        EXPECT_EQ(probe.pointer(), std::make_pair(500, 400));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktop, WindowsStayOnTheMainDisplay, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "WithWindowManager" : "WithoutWindowManager"; });

// The app moves the windows off a display just before it asks for its removal; the window
// manager may not have moved them yet when the helper reads where they are.
TEST(GantryOnX, AWindowMovedJustBeforeTheRemovalShiftsFromWhereItLands)
{
    XorgDummyServer server({.windowManager = true});
    RandrProbe probe(server.display());
    GantryProcess gantry(server.display());
    ASSERT_EQ(gantry.request("create|left\n"), active("left", probe.output("DUMMY1").id));
    const auto window = probe.mapWindow(500, 200, 400, 300, 2);
    ASSERT_TRUE(eventually([&] { return probe.isFramed(window); }));
    // Where the client's origin lies in its frame.
    probe.askToMove(window, 500, 200);
    const auto framed = settledOrigin(probe, window);
    // The move request places the frame, while the probe reports the client window inside it. If
    // the client rests at (502, 226) after a request for (500, 200), the offset is (2, 26), and
    // later expectations must add it.
    const std::pair<int, int> inFrame{framed.first - 500, framed.second - 200};

    // Whether the move or the removal gets through first is a matter of timing, so one good round
    // would prove little.
    for (int round = 0; round < 5; ++round) {
        // The frame onto main, and at once the removal.
        probe.askToMove(window, 2400, 300);
        ASSERT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
        // 2400 lies 480 pixels into main, which starts at 1920 while the left display is up. Once
        // main is back at 0 the frame belongs at 480, wherever the window was when the helper read
        // its position.
        const std::pair<int, int> shifted{2400 - 1920 + inFrame.first, 300 + inFrame.second};
        EXPECT_EQ(settledOrigin(probe, window), shifted) << "round " << round;
        ASSERT_EQ(gantry.request("create|left\n"), active("left", probe.output("DUMMY1").id));
        probe.askToMove(window, 500, 200);
        // Waits for the window to rest on the left display again, so that a late move from this
        // round cannot run into the next one.
        settledOrigin(probe, window);
    }
}

TEST(GantryOnX, ClearsTheDisplayOfAKilledHelper)
{
    XorgDummyServer server;
    RandrProbe probe(server.display());
    {
        // The inner scope ends the first helper's object before the second starts. A killed
        // process gets no chance to clean up, so its display and the shifted main must still be
        // there afterwards.
        GantryProcess killed(server.display());
        ASSERT_EQ(killed.request("create|left\n"), active("left", probe.output("DUMMY1").id));
        killed.kill();
    }
    ASSERT_TRUE(probe.output("DUMMY1").lit);
    ASSERT_EQ(probe.output("DUMMY0").x, 1920);

    // The next helper puts the layout back as soon as it starts, before any request.
    GantryProcess next(server.display());
    // Polled, because this cleanup happens at startup and no answer line marks its end.
    EXPECT_TRUE(eventually([&] { return !probe.output("DUMMY1").lit && probe.output("DUMMY0").x == 0; }));
    expectOnlyTheMainDisplay(probe);
    EXPECT_EQ(next.request("create|left\n"), active("left", probe.output("DUMMY1").id));
    EXPECT_EQ(probe.output("DUMMY0").x, 1920); // shifted once, not twice
    EXPECT_EQ(probe.output("DUMMY1").x, 0);
    EXPECT_EQ(probe.screenSize(), std::make_pair(3840u, 1080u));
    // The ownership record must name the new helper, not the dead one whose display was cleared.
    EXPECT_EQ(probe.rootProperty("_QUORVEL_GANTRY_PID_1"), std::uint32_t(next.pid()));
    next.closeInput();
    EXPECT_EQ(next.waitForExit(), 0);
    expectOnlyTheMainDisplay(probe);
}

TEST(GantryOnX, LeavesTheDisplayOfARunningHelperAlone)
{
    XorgDummyServer server;
    RandrProbe probe(server.display());
    GantryProcess first(server.display());
    // The first helper stays alive to the end of the test, and that is what sets this case apart
    // from the killed one: its display must not be cleared as a leftover.
    ASSERT_EQ(first.request("create|right\n"), active("right", probe.output("DUMMY2").id));

    GantryProcess second(server.display());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second.request("create|right\n"), "ERROR|right|0|显示服务器尚未完成旧扩展屏的释放，请稍后重试。");
    // The refusal comes only after at least three seconds of waiting for the old display to go. It
    // also has to come within the ten seconds that a request waits for its answer.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(probe.output("DUMMY2").lit);
    EXPECT_EQ(probe.rootProperty("_QUORVEL_GANTRY_PID_2"), std::uint32_t(first.pid()));
}

// The output-less monitors, left to right.
std::vector<RandrProbe::Monitor> outputless(RandrProbe &probe)
{
    std::vector<RandrProbe::Monitor> found;
    for (auto &monitor : probe.monitors())
        if (monitor.outputs == 0)
            found.push_back(std::move(monitor));
    // Sorted by position so that the comparisons do not depend on the order in which the server
    // lists its monitors.
    std::sort(found.begin(), found.end(), [](const auto &a, const auto &b) { return a.x < b.x; });
    return found;
}

// The monitor expected for one of our displays: top edge at 0, 1920x1080 and no outputs. Comparing
// whole monitors catches a wrong size or name as well as a wrong place.
RandrProbe::Monitor ours(const std::string &name, int x, std::uint32_t atom)
{
    return {name, atom, x, 0, 1920, 1080, 0};
}

// A dark output counts as -1, which no expected list contains, so an output switched off by
// mistake fails the comparison instead of passing for one at 0.
std::vector<int> outputOrigins(RandrProbe &probe)
{
    std::vector<int> origins;
    for (const char *name : {"DUMMY0", "DUMMY1", "DUMMY2"})
        origins.push_back(probe.output(name).lit ? probe.output(name).x : -1);
    return origins;
}

// A desktop without spare outputs: DUMMY1 and DUMMY2 are lit as the user's own monitors, right
// of the main one, as a GPU driver's outputs would be.
struct UsersOwnOutputs : ::testing::Test {
    // This is in SetUp because the ASSERT macros return from the function, which a constructor
    // does not allow. If one fails here, the test body is skipped.
    void SetUp() override
    {
        probe.occupy("DUMMY1", 1920);
        probe.occupy("DUMMY2", 3840);
        ASSERT_EQ(outputOrigins(probe), (std::vector<int>{0, 1920, 3840}));
        ASSERT_EQ(probe.screenSize(), std::make_pair(5760u, 1080u));
    }
    // The identifier of our monitor of that name: its name atom with the top bit set.
    std::uint32_t idOf(const std::string &name)
    {
        // X atoms leave their top bits clear, so setting the highest one keeps these identifiers
        // apart from plain atoms: atom 0x1f3 gives 0x800001f3. Zero means there is no such
        // monitor, and it cannot be mistaken for a real identifier.
        for (const auto &monitor : probe.monitors())
            if (monitor.name == name)
                return 0x80000000u | monitor.nameAtom;
        return 0;
    }

    // The server is declared before the probe because members are built in this order and
    // destroyed in reverse.
    XorgDummyServer server{{.windowManager = true}};
    RandrProbe probe{server.display()};
};

TEST_F(UsersOwnOutputs, DisplaysAreMonitorsBesideEverythingAndTheLayoutComesBack)
{
    const auto window = probe.mapWindow(300, 200, 400, 300, 2);
    ASSERT_TRUE(eventually([&] { return probe.isFramed(window); }));
    const auto before = settledOrigin(probe, window);
    probe.warpPointer(500, 400);
    GantryProcess gantry(server.display());
    // Opened before any display of ours exists and kept throughout, so its later lookups must
    // reflect layouts made after it was opened.
    platform::RandrDisplayDirectory directory(server.display());

    // The answer is stored before the identifier is looked up, because the monitor exists only
    // after the request. Inside one comparison the two calls could run in either order.
    const auto left = gantry.request("create|left\n");
    const std::uint32_t leftId = idOf("QUORVEL-LEFT");
    ASSERT_EQ(left, active("left", leftId));
    const std::uint32_t leftAtom = leftId & 0x7fffffffu;
    EXPECT_EQ(outputless(probe), std::vector{ours("QUORVEL-LEFT", 0, leftAtom)});
    // The left display goes at 0, so main and both of the user's monitors move right by 1920, and
    // the screen grows from 5760 to 7680.
    EXPECT_EQ(outputOrigins(probe), (std::vector<int>{1920, 3840, 5760}));
    EXPECT_EQ(probe.screenSize(), std::make_pair(7680u, 1080u));
    EXPECT_TRUE(eventually([&] { return probe.windowOrigin(window) == std::make_pair(before.first + 1920, before.second); }))
        << "before " << at(before) << " now " << at(probe.windowOrigin(window));
    EXPECT_EQ(probe.pointer(), std::make_pair(2420, 400));

    // Right of main is the user's DUMMY1, then DUMMY2: the right display goes against main and
    // both of them move right to make room, with the window on main staying where it is.
    const auto right = gantry.request("create|right\n");
    const std::uint32_t rightId = idOf("QUORVEL-RIGHT");
    ASSERT_EQ(right, active("right", rightId));
    EXPECT_EQ(outputless(probe),
              (std::vector{ours("QUORVEL-LEFT", 0, leftAtom), ours("QUORVEL-RIGHT", 3840, rightId & 0x7fffffffu)}));
    // Main stays at 1920 and ends at 3840, where the right display begins. The user's two monitors
    // give way by another 1920, which makes five displays and a screen 9600 wide.
    EXPECT_EQ(outputOrigins(probe), (std::vector<int>{1920, 5760, 7680}));
    EXPECT_EQ(probe.screenSize(), std::make_pair(9600u, 1080u));
    EXPECT_EQ(probe.windowOrigin(window), std::make_pair(before.first + 1920, before.second));
    EXPECT_EQ(probe.rootProperty("_QUORVEL_GANTRY_PID_1"), std::uint32_t(gantry.pid()));
    EXPECT_EQ(probe.rootProperty("_QUORVEL_GANTRY_PID_2"), std::uint32_t(gantry.pid()));

    // The app's directory lists them under the same identifiers, tagged as ours.
    const auto listedLeft = directory.display(leftId), listedRight = directory.display(rightId);
    ASSERT_TRUE(listedLeft && listedRight);
    EXPECT_EQ(std::make_tuple(listedLeft->vendor, listedLeft->model, listedLeft->bounds),
              std::make_tuple(std::uint16_t(0x5156), std::uint16_t(1), platform::Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(std::make_tuple(listedRight->vendor, listedRight->model, listedRight->bounds),
              std::make_tuple(std::uint16_t(0x5156), std::uint16_t(2), platform::Rect{3840, 0, 1920, 1080}));
    // The left display now holds the origin, but main must still be the user's primary output.
    EXPECT_EQ(directory.mainDisplay()->name, "DUMMY0");
    EXPECT_EQ(gantry.request("create|left\n"), left);

    EXPECT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
    EXPECT_EQ(outputless(probe), std::vector{ours("QUORVEL-RIGHT", 1920, rightId & 0x7fffffffu)});
    // Everything right of the removed display closes up by 1920: main returns to 0, our right
    // display to 1920, and the user's monitors stay beyond it.
    EXPECT_EQ(outputOrigins(probe), (std::vector<int>{0, 3840, 5760}));
    EXPECT_EQ(probe.screenSize(), std::make_pair(7680u, 1080u));
    EXPECT_TRUE(eventually([&] { return probe.windowOrigin(window) == before; }))
        << "before " << at(before) << " now " << at(probe.windowOrigin(window));
    EXPECT_EQ(probe.pointer(), std::make_pair(500, 400));
    EXPECT_EQ(directory.display(rightId)->bounds, (platform::Rect{1920, 0, 1920, 1080}));

    // The right display is still up, so the shutdown itself has to remove it and close the gap in
    // front of the user's monitors.
    gantry.send("shutdown\n");
    EXPECT_EQ(gantry.waitForExit(), 0);
    EXPECT_TRUE(outputless(probe).empty());
    EXPECT_EQ(outputOrigins(probe), (std::vector<int>{0, 1920, 3840}));
    EXPECT_EQ(probe.screenSize(), std::make_pair(5760u, 1080u));
    EXPECT_EQ(probe.windowOrigin(window), before);
    EXPECT_FALSE(probe.rootProperty("_QUORVEL_GANTRY_PID_1"));
    EXPECT_FALSE(probe.rootProperty("_QUORVEL_GANTRY_PID_2"));
    EXPECT_EQ(gantry.standardError(), "");
}

TEST_F(UsersOwnOutputs, TheNextHelperClearsTheMonitorsOfAKilledOne)
{
    {
        GantryProcess killed(server.display());
        const auto left = killed.request("create|left\n");
        ASSERT_EQ(left, active("left", idOf("QUORVEL-LEFT")));
        const auto right = killed.request("create|right\n");
        ASSERT_EQ(right, active("right", idOf("QUORVEL-RIGHT")));
        killed.kill();
    }
    // These monitors live in the server, not in the process, so both outlast the kill along with
    // the layout that made room for them.
    ASSERT_EQ(outputless(probe).size(), 2u);
    ASSERT_EQ(outputOrigins(probe), (std::vector<int>{1920, 5760, 7680}));

    GantryProcess next(server.display());
    const auto answer = next.request("create|right\n");
    EXPECT_EQ(answer, active("right", idOf("QUORVEL-RIGHT")));
    const auto right = outputless(probe);
    // Exactly one monitor shows that the old left and right ones both went and that the new right
    // one was not added beside its predecessor. With the left gone, main is at 0 and the new one
    // at 1920.
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(std::make_pair(right[0].name, right[0].x), std::make_pair(std::string("QUORVEL-RIGHT"), 1920));
    EXPECT_EQ(outputOrigins(probe), (std::vector<int>{0, 3840, 5760}));
    EXPECT_EQ(probe.screenSize(), std::make_pair(7680u, 1080u));
    EXPECT_FALSE(probe.rootProperty("_QUORVEL_GANTRY_PID_1"));
    EXPECT_EQ(probe.rootProperty("_QUORVEL_GANTRY_PID_2"), std::uint32_t(next.pid()));

    next.closeInput();
    EXPECT_EQ(next.waitForExit(), 0);
    EXPECT_TRUE(outputless(probe).empty());
    EXPECT_EQ(probe.screenSize(), std::make_pair(5760u, 1080u));
}

TEST(GantryOnX, AServerWhoseScreenCannotGrowRefusesWithTheReason)
{
    XvfbServer server;
    RandrProbe probe(server.display());
    // Taken before the helper starts, so that a change made at startup would show up as well as
    // one made by the refused request.
    const auto monitorsBefore = probe.monitors();
    GantryProcess gantry(server.display());

    // A second display needs 1920 + 1920 = 3840 pixels of width, but this server stops at 1920.
    // There is no spare output to fall back on either, and the answer has to name both reasons.
    EXPECT_EQ(gantry.request("create|left\n"), "ERROR|left|0|X 服务器没有空闲的显示输出 DUMMY1，屏幕帧缓冲区也无法扩大到 "
                                               "3840x1080（最大 1920x1080），无法创建虚拟扩展屏。");
    EXPECT_EQ(probe.monitors(), monitorsBefore);
    EXPECT_EQ(probe.screenSize(), std::make_pair(1920u, 1080u));
    EXPECT_FALSE(probe.rootProperty("_QUORVEL_GANTRY_PID_1"));
    // Removing a display that was never made is no error, and the helper still answers after its
    // refusal.
    EXPECT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
}

} // namespace
} // namespace quorvel::testing
