#include "platform/window_system.h"

#include <gtest/gtest.h>

namespace quorvel::platform {
namespace {

// Three windows already there and two new ones: a classic client without a pid, and a toolkit
// window that took part in startup notification.
const std::vector<WindowIdentity> windows{
    {.window = 1, .pid = 100, .instanceName = "editor", .className = "Editor"},
    {.window = 2, .instanceName = "xlogo", .className = "XLogo"},
    {.window = 3, .pid = 300, .applicationId = "org.example.Viewer"},
    {.window = 4, .instanceName = "xlogo", .className = "XLogo"},
    {.window = 5, .pid = 500, .startupId = "launch-7", .applicationId = "org.example.Viewer"},
};
const std::map<WindowId, std::uint64_t> earlier{{1, 0}, {2, 0}, {3, 0}};

TEST(WindowsOwnedBy, TheStrongestEvidenceThatFindsAWindowDecides)
{
    struct Case {
        const char *label;
        WindowOwner owner;
        std::vector<WindowId> expected;
    };
    const std::vector<Case> cases{
        {"the pid claims even an earlier window, over every other match",
         {.pid = 100, .startupId = "launch-7", .wmClasses = {"XLogo"}, .earlierWindows = earlier}, {1}},
        {"a pid without windows falls back to the startup id",
         {.pid = 999, .startupId = "launch-7", .applicationId = "org.example.Viewer", .earlierWindows = earlier}, {5}},
        {"the application id finds only new windows",
         {.applicationId = "org.example.Viewer", .earlierWindows = earlier}, {5}},
        {"WM_CLASS matches either name in any case", {.wmClasses = {"", "xLoGo"}, .earlierWindows = earlier}, {4}},
        {"without earlier windows every match counts", {.wmClasses = {"xlogo"}}, {2, 4}},
        {"an earlier window alone is not claimed by class", {.wmClasses = {"editor"}, .earlierWindows = earlier}, {}},
        {"an owner that names nothing owns nothing", {}, {}},
        {"an empty startup id matches no window without one", {.startupId = ""}, {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(windowsOwnedBy(c.owner, windows), c.expected) << c.label;
}

// X gives a closed client's window ids to the next client: a relaunched app's window may carry
// the id of a window that was there when the launch began. The instance tells them apart.
TEST(WindowsOwnedBy, AWindowUnderAnEarlierIdIsNewOnlyWhenItIsAnotherInstance)
{
    const std::vector<WindowIdentity> relaunched{
        {.window = 7, .instanceName = "xlogo", .className = "XLogo", .instance = 42},
        {.window = 8, .startupId = "launch-9", .instance = 43},
    };
    struct Case {
        const char *label;
        std::map<WindowId, std::uint64_t> earlier;
        std::vector<WindowId> byClass, byStartupId;
    };
    const std::vector<Case> cases{
        {"the closed window's id, another instance: new", {{7, 41}, {8, 40}}, {7}, {8}},
        {"the same instance as before the launch: earlier", {{7, 42}, {8, 43}}, {}, {}},
        {"ids not seen before the launch: new", {{1, 42}}, {7}, {8}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(windowsOwnedBy({.wmClasses = {"XLogo"}, .earlierWindows = c.earlier}, relaunched), c.byClass)
            << c.label;
        EXPECT_EQ(windowsOwnedBy({.startupId = "launch-9", .earlierWindows = c.earlier}, relaunched), c.byStartupId)
            << c.label;
    }
}

} // namespace
} // namespace quorvel::platform
