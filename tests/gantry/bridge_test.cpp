#include "gantry/virtual_display_bridge.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// Runs without a reachable X server, so every create fails with the connection text.
namespace {

const std::string noServerText = "无法连接 X 服务器，不能创建虚拟扩展屏。";

TEST(VirtualDisplayBridge, FailureStoresZeroAndTheText)
{
    std::uint32_t id = 77;
    char error[256];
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
    EXPECT_EQ(std::string(error), noServerText.substr(0, 7));
}

TEST(VirtualDisplayBridge, NullPointersAndZeroSizeAreAccepted)
{
    char error[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(QXVirtualDisplayCreate(nullptr, 1, 1920, 1080, 0, 0, 60.0, nullptr, nullptr, 64), nullptr);
    EXPECT_EQ(QXVirtualDisplayCreate(nullptr, 1, 1920, 1080, 0, 0, 60.0, nullptr, error, 0), nullptr);
    EXPECT_EQ(error[0], 'a');
    QXVirtualDisplayDestroy(nullptr);
}

} // namespace
