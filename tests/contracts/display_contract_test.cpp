// What every DisplayDirectory does alike, with the real helper changing the layout: run against
// RandR on an Xorg-dummy server and against mutter's DisplayConfig in a headless GNOME session.
#include "display_contract.h"

#include "platform/virtual_display_tag.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <string>
#include <thread>

namespace quorvel::platform {
void PrintTo(const Rect &r, std::ostream *out) { *out << r.width << "x" << r.height << "+" << r.x << "+" << r.y; }
} // namespace quorvel::platform

namespace {

using namespace quorvel::platform;
namespace tag = quorvel::virtual_display_tag;
using quorvel::testing::runUntil;

// What a display is to the app: the main one, one of the helper's slots by its tag, or another.
std::string roleOf(const DisplayInfo &display)
{
    if (display.isMain)
        return "main";
    if (display.vendor == tag::vendor && display.model == tag::leftModel)
        return "left";
    if (display.vendor == tag::vendor && display.model == tag::rightModel)
        return "right";
    return "other " + display.name;
}

// Each display's role and its bounds.
using Layout = std::map<std::string, Rect>;

Layout layoutOf(const std::vector<DisplayInfo> &displays)
{
    Layout layout;
    for (const auto &display : displays)
        layout[roleOf(display)] = display.bounds;
    return layout;
}

std::string text(const Layout &layout)
{
    std::string all;
    for (const auto &[title, r] : layout)
        all += title + " " + std::to_string(int(r.width)) + "x" + std::to_string(int(r.height)) + "+"
               + std::to_string(int(r.x)) + "+" + std::to_string(int(r.y)) + "; ";
    return all;
}

class DisplayDirectoryContract : public ::testing::Test {
protected:
    // Whether the directory shows that layout: at once for one that reads it fresh, else once the
    // compositor's announcement has come.
    bool shows(const Layout &wanted)
    {
        if (subject->readsFresh())
            return layoutOf(directory.onlineDisplays()) == wanted;
        return runUntil([&] { return layoutOf(directory.onlineDisplays()) == wanted; });
    }
    bool knowsNo(std::uint32_t id)
    {
        if (subject->readsFresh())
            return !directory.display(id);
        return runUntil([&] { return !directory.display(id); });
    }

    std::unique_ptr<quorvel::testing::DisplaySubject> subject = quorvel::testing::makeDisplaySubject();
    DisplayDirectory &directory = subject->directory();
};

// Each binary names the suite after its backend, so that the test names differ.
using DISPLAY_CONTRACT = DisplayDirectoryContract;

TEST_F(DISPLAY_CONTRACT, TheStartingLayoutIsOneMainDisplayFoundByItsId)
{
    const auto displays = directory.onlineDisplays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_TRUE(displays[0].isMain);
    EXPECT_EQ(displays[0].bounds, (Rect{0, 0, 1920, 1080}));
    EXPECT_EQ(directory.mainDisplay(), displays[0]);
    EXPECT_EQ(directory.display(displays[0].id), displays[0]);
    for (const std::uint32_t unknown : {0u, displays[0].id ^ 1u, 0x7fffffffu})
        EXPECT_FALSE(directory.display(unknown)) << unknown;
}

// As the helper adds and removes its displays, each is found by its id as soon as the helper
// names it, with its slot's tag; the layout follows every change, the main display keeps its id,
// and at the end the layout is as before.
TEST_F(DISPLAY_CONTRACT, ExtensionDisplaysCarryTheirSlotsTagAndTheLayoutFollowsTheHelper)
{
    const auto main = directory.mainDisplay();
    ASSERT_TRUE(main);
    const Rect at0{0, 0, 1920, 1080}, at1920{1920, 0, 1920, 1080}, at3840{3840, 0, 1920, 1080};

    const std::uint32_t left = subject->createExtensionDisplay("left");
    const auto found = directory.display(left);
    ASSERT_TRUE(found) << "a display the helper just named";
    EXPECT_EQ(std::make_tuple(found->vendor, found->model, found->isMain),
              std::make_tuple(tag::vendor, tag::leftModel, false));
    EXPECT_TRUE(shows({{"left", at0}, {"main", at1920}})) << text(layoutOf(directory.onlineDisplays()));

    const std::uint32_t right = subject->createExtensionDisplay("right");
    ASSERT_TRUE(directory.display(right));
    EXPECT_EQ(roleOf(*directory.display(right)), "right");
    EXPECT_TRUE(shows({{"left", at0}, {"main", at1920}, {"right", at3840}}))
        << text(layoutOf(directory.onlineDisplays()));
    EXPECT_EQ(directory.mainDisplay().value_or(DisplayInfo{}).id, main->id) << "the main display keeps its id";

    subject->removeExtensionDisplay("left");
    EXPECT_TRUE(knowsNo(left));
    EXPECT_TRUE(shows({{"main", at0}, {"right", at1920}})) << text(layoutOf(directory.onlineDisplays()));
    EXPECT_EQ(directory.display(right).value_or(DisplayInfo{}).bounds, at1920) << "found by the id it had";

    subject->removeExtensionDisplay("right");
    EXPECT_TRUE(knowsNo(right));
    EXPECT_TRUE(shows({{"main", at0}}));
    EXPECT_EQ(directory.mainDisplay(), main);
}

// Reads on other threads while the helper changes the layout each see a whole layout: one main
// display, and either the display before the change or both.
TEST_F(DISPLAY_CONTRACT, ReadsOnOtherThreadsSeeWholeLayoutsWhileTheHelperChangesIt)
{
    std::atomic<bool> done = false;
    std::atomic<int> reads = 0, torn = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, own = subject->directoryForAnotherThread()] {
            while (!done || reads < 300) {
                const auto displays = own->onlineDisplays();
                const auto mains =
                    std::count_if(displays.begin(), displays.end(), [](const auto &d) { return d.isMain; });
                torn += mains != 1 || displays.empty() || displays.size() > 2;
                ++reads;
            }
        });
    const std::uint32_t left = subject->createExtensionDisplay("left");
    EXPECT_TRUE(shows({{"left", {0, 0, 1920, 1080}}, {"main", {1920, 0, 1920, 1080}}}));
    subject->removeExtensionDisplay("left");
    EXPECT_TRUE(knowsNo(left));
    done = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

} // namespace
