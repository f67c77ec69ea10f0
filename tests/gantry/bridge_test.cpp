/*
 * Checks the C entry points that create and destroy a virtual display on their failing path, and
 * the sentences made from a RandR failure. The first tests call QXVirtualDisplayCreate and look at
 * what it leaves in the caller's id and error buffer. The last one passes hand-made failures
 * straight to failureText.
 */
#include "gantry/virtual_display_bridge.h"

#include "gantry/randr_screen.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

// Runs without a reachable X server, so every create fails with the connection text.
namespace {

const std::string noServerText = "无法连接 X 服务器，不能创建虚拟扩展屏。";

TEST(VirtualDisplayBridge, FailureStoresZeroAndTheText)
{
    // Starts non-zero, so a stored 0 can be told from an id left alone.
    std::uint32_t id = 77;
    char error[256];
    // No terminator anywhere, so the comparison below holds only if the bridge writes its own.
    std::memset(error, 'x', sizeof error);
    EXPECT_EQ(QXVirtualDisplayCreate(nullptr, 1, 1920, 1080, 0, 0, 60.0, &id, error, sizeof error), nullptr);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(std::string(error), noServerText);
}

TEST(VirtualDisplayBridge, TextIsCutToTheBufferAndTerminated)
{
    char error[8];
    std::memset(error, 'x', sizeof error);
    QXVirtualDisplayCreate("n", 2, 1920, 1080, 0, 0, 60.0, nullptr, error, sizeof error);
    // Seven bytes and the terminator fill the buffer. These characters take three bytes each in
    // UTF-8, so the cut falls after two characters and one byte of the third.
    EXPECT_EQ(std::string(error), noServerText.substr(0, 7));
}

TEST(VirtualDisplayBridge, NullPointersAndZeroSizeAreAccepted)
{
    char error[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(QXVirtualDisplayCreate(nullptr, 1, 1920, 1080, 0, 0, 60.0, nullptr, nullptr, 64), nullptr);
    // With size 0 there is no room even for a terminator, so the first byte must still be 'a'.
    EXPECT_EQ(QXVirtualDisplayCreate(nullptr, 1, 1920, 1080, 0, 0, 60.0, nullptr, error, 0), nullptr);
    EXPECT_EQ(error[0], 'a');
    QXVirtualDisplayDestroy(nullptr);
}

// A code of 0 is no code: the text then says what failed, without "错误 0".
TEST(VirtualDisplayBridge, FailureTextsGiveACodeOnlyWhenThereIsOne)
{
    using Failure = quorvel::gantry::RandrScreen::Failure;
    using Step = Failure::Step;
    struct Case {
        Step step;
        int code;
        std::string text;
    };
    const std::vector<Case> cases{
        {Step::begin, 0, "无法开始显示器配置。"},           {Step::begin, 11, "无法开始显示器配置（错误 11）。"},
        {Step::position, 0, "无法定位虚拟显示器。"},        {Step::position, 8, "无法定位虚拟显示器（错误 8）。"},
        {Step::commit, 0, "无法提交显示器配置。"},          {Step::commit, 3, "无法提交显示器配置（错误 3）。"},
        {Step::refused, 0, "X 服务器拒绝创建虚拟显示器。"}, {Step::notOnline, 0, "虚拟显示器未能在规定时间内上线。"},
    };
    for (const Case &c : cases) {
        Failure failure{c.step, c.code, {}, {}, {}};
        EXPECT_EQ(quorvel::gantry::failureText(failure), c.text) << int(c.step) << " " << c.code;
    }
    Failure grow{Step::cannotGrow, 0, "DUMMY1", {5760, 1080}, {4096, 4096}};
    EXPECT_EQ(quorvel::gantry::failureText(grow), "X 服务器没有空闲的显示输出 DUMMY1，屏幕帧缓冲区也无法扩大到 "
                                                  "5760x1080（最大 4096x4096），无法创建虚拟扩展屏。");
}

} // namespace
