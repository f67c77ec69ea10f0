#include "gantry/gantry_process.h"
#include "gantry/randr_probe.h"

#include "support/wait.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <utility>

namespace quorvel::testing {
namespace {

using namespace std::chrono_literals;
using Tag = std::pair<std::uint16_t, std::uint16_t>;

std::string active(const std::string &slot, std::uint32_t id)
{
    return "ACTIVE|" + slot + "|" + std::to_string(id) + "|";
}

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
    for (const auto &row : table) {
        gantry.send(row.request);
        for (const auto &expected : row.responses)
            EXPECT_EQ(gantry.readLine().value_or("<no answer>"), expected) << row.request;
    }
    EXPECT_TRUE(probe.output("DUMMY1").lit);

    gantry.send("shutdown\n");
    EXPECT_EQ(gantry.waitForExit(), 0);
    EXPECT_EQ(gantry.readLine(100ms), std::nullopt);
    EXPECT_EQ(gantry.standardError(), "");
    expectOnlyTheMainDisplay(probe);
}

TEST(GantryOnX, LaysOutTaggedDisplaysBesideTheMainOneAndRemovesThemAtEndOfInput)
{
    XorgDummyServer server;
    RandrProbe probe(server.display());
    GantryProcess gantry(server.display());

    EXPECT_EQ(gantry.request("create|right\n"), active("right", probe.output("DUMMY2").id));
    EXPECT_EQ(probe.output("DUMMY2").x, 1920);
    EXPECT_EQ(gantry.request("create|left\n"), active("left", probe.output("DUMMY1").id));

    const auto left = probe.output("DUMMY1"), main = probe.output("DUMMY0"), right = probe.output("DUMMY2");
    EXPECT_EQ(std::make_tuple(left.x, left.y, left.width, left.height), std::make_tuple(0, 0, 1920u, 1080u));
    EXPECT_EQ(std::make_pair(main.x, main.y), std::make_pair(1920, 0));
    EXPECT_EQ(std::make_tuple(right.x, right.y, right.width, right.height), std::make_tuple(3840, 0, 1920u, 1080u));
    EXPECT_EQ(left.tag, Tag(0x5156, 1));
    EXPECT_EQ(right.tag, Tag(0x5156, 2));
    EXPECT_FALSE(main.tag);
    EXPECT_EQ(probe.screenSize(), std::make_pair(5760u, 1080u));
    EXPECT_EQ(probe.rootProperty("_QUORVEL_GANTRY_PID_1"), std::uint32_t(gantry.pid()));

    EXPECT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
    EXPECT_EQ(probe.output("DUMMY0").x, 0);
    EXPECT_EQ(probe.output("DUMMY2").x, 1920);
    EXPECT_FALSE(probe.output("DUMMY1").tag);
    EXPECT_EQ(probe.screenSize(), std::make_pair(3840u, 1080u));

    gantry.closeInput();
    EXPECT_EQ(gantry.waitForExit(), 0);
    expectOnlyTheMainDisplay(probe);
}

class WindowsStayOnTheMainDisplay : public ::testing::TestWithParam<bool> {};

TEST_P(WindowsStayOnTheMainDisplay, WhenTheLeftDisplayComesAndGoes)
{
    XorgDummyServer server({.windowManager = GetParam()});
    RandrProbe probe(server.display());
    const auto window = probe.mapWindow(300, 200, 400, 300);
    if (GetParam()) {
        ASSERT_TRUE(eventually([&] { return probe.isFramed(window); }));
    }
    // A window manager may still place it after framing it: take the origin once it holds still.
    auto before = probe.windowOrigin(window);
    ASSERT_TRUE(eventually([&] {
        std::this_thread::sleep_for(100ms);
        return std::exchange(before, probe.windowOrigin(window)) == before;
    }));
    ASSERT_GT(before.first, 0);
    ASSERT_LT(before.first + 400, 1920);
    probe.warpPointer(500, 400);
    GantryProcess gantry(server.display());

    ASSERT_EQ(gantry.request("create|left\n"), active("left", probe.output("DUMMY1").id));
    const std::pair<int, int> shifted{before.first + 1920, before.second};
    EXPECT_TRUE(eventually([&] { return probe.windowOrigin(window) == shifted; }))
        << "before " << before.first << "," << before.second << " now " << probe.windowOrigin(window).first << "," << probe.windowOrigin(window).second;
    EXPECT_EQ(probe.pointer(), std::make_pair(2420, 400));

    ASSERT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
    EXPECT_TRUE(eventually([&] { return probe.windowOrigin(window) == before; }))
        << "before " << before.first << "," << before.second << " now " << probe.windowOrigin(window).first << "," << probe.windowOrigin(window).second;
    EXPECT_EQ(probe.pointer(), std::make_pair(500, 400));
}

INSTANTIATE_TEST_SUITE_P(Desktop, WindowsStayOnTheMainDisplay, ::testing::Values(false, true),
                         [](const auto &info) { return info.param ? "WithWindowManager" : "WithoutWindowManager"; });

TEST(GantryOnX, ClearsTheDisplayOfAKilledHelper)
{
    XorgDummyServer server;
    RandrProbe probe(server.display());
    {
        GantryProcess killed(server.display());
        ASSERT_EQ(killed.request("create|left\n"), active("left", probe.output("DUMMY1").id));
        killed.kill();
    }
    ASSERT_TRUE(probe.output("DUMMY1").lit);
    ASSERT_EQ(probe.output("DUMMY0").x, 1920);

    // The next helper puts the layout back as soon as it starts, before any request.
    GantryProcess next(server.display());
    EXPECT_TRUE(eventually([&] { return !probe.output("DUMMY1").lit && probe.output("DUMMY0").x == 0; }));
    expectOnlyTheMainDisplay(probe);
    EXPECT_EQ(next.request("create|left\n"), active("left", probe.output("DUMMY1").id));
    EXPECT_EQ(probe.output("DUMMY0").x, 1920); // shifted once, not twice
    EXPECT_EQ(probe.output("DUMMY1").x, 0);
    EXPECT_EQ(probe.screenSize(), std::make_pair(3840u, 1080u));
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
    ASSERT_EQ(first.request("create|right\n"), active("right", probe.output("DUMMY2").id));

    GantryProcess second(server.display());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(second.request("create|right\n"), "ERROR|right|0|macOS 尚未完成旧扩展屏的释放，请稍后重试。");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(probe.output("DUMMY2").lit);
    EXPECT_EQ(probe.rootProperty("_QUORVEL_GANTRY_PID_2"), std::uint32_t(first.pid()));
}

TEST(GantryOnX, WithoutASpareOutputCreateFailsAndChangesNothing)
{
    XorgDummyServer server;
    RandrProbe probe(server.display());
    probe.occupy("DUMMY1", 1920);
    ASSERT_TRUE(probe.output("DUMMY1").lit);
    GantryProcess gantry(server.display());

    EXPECT_EQ(gantry.request("create|left\n"), "ERROR|left|0|X 服务器没有空闲的显示输出 DUMMY1，无法创建虚拟扩展屏。");
    const auto occupied = probe.output("DUMMY1");
    EXPECT_EQ(std::make_pair(occupied.x, occupied.lit), std::make_pair(1920, true));
    EXPECT_FALSE(occupied.tag);
    EXPECT_EQ(probe.output("DUMMY0").x, 0);
    EXPECT_EQ(probe.screenSize(), std::make_pair(3840u, 1080u));
    EXPECT_FALSE(probe.rootProperty("_QUORVEL_GANTRY_PID_1"));
    EXPECT_EQ(gantry.request("remove|left\n"), "INACTIVE|left|0|");
}

} // namespace
} // namespace quorvel::testing
