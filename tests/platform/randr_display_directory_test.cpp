/*
 * Drives a dummy X server through a layout helper and checks that a display directory on the same
 * server reports the result: names, bounds, vendor and model tags, and which display is main. The
 * directory is built once per test, before the layout changes, so each later expectation also
 * shows that it reads the server afresh. Identifiers are taken before a change and looked up after
 * it, which tells a display that moved from one that went away. The last two tests cover separate
 * instances on several threads and a server that cannot be reached.
 */
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/randr_test_layout.h"
#include "platform/virtual_display_tag.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace quorvel;
using platform::DisplayInfo;
using platform::RandrDisplayDirectory;
using platform::Rect;

namespace {

// The part of a display that a test can write down as a literal. The identifier is left out
// because the server hands it out at run time.
struct Seen {
    std::string name;
    Rect bounds;
    std::uint16_t vendor;
    std::uint16_t model;
    bool isMain;
    bool operator==(const Seen &) const = default;
};

// Keeps the directory's order, so comparing the result with a list checks the order as well as the
// contents.
std::vector<Seen> seen(const std::vector<DisplayInfo> &displays)
{
    std::vector<Seen> result;
    for (const auto &d : displays)
        result.push_back({d.name, d.bounds, d.vendor, d.model, d.isMain});
    return result;
}

// GoogleTest picks this up to print both lists when a comparison fails.
std::ostream &operator<<(std::ostream &out, const Seen &s)
{
    return out << s.name << " " << s.bounds.width << "x" << s.bounds.height << "+" << s.bounds.x << "+" << s.bounds.y
               << " vendor " << s.vendor << " model " << s.model << (s.isMain ? " main" : "");
}

class RandrDisplayDirectoryTest : public ::testing::Test {
protected:
    // Declared first so that it is built before, and destroyed after, the two members that use its
    // display name.
    quorvel::testing::XorgDummyServer server;
    quorvel::testing::RandrTestLayout layout{server.display()};
    RandrDisplayDirectory directory{server.display()};
};

} // namespace

TEST_F(RandrDisplayDirectoryTest, TheStartingScreenIsOneMainDisplay)
{
    const auto displays = directory.onlineDisplays();
    ASSERT_EQ(seen(displays), (std::vector<Seen>{{"DUMMY0", {0, 0, 1920, 1080}, 0, 0, true}}));
    EXPECT_EQ(displays[0].id, layout.outputId("DUMMY0"));
    EXPECT_EQ(directory.mainDisplay(), displays[0]);
    EXPECT_EQ(directory.display(displays[0].id), displays[0]);
}

TEST_F(RandrDisplayDirectoryTest, ExtensionDisplaysCarryTheirTagAndBoundsAreReadFresh)
{
    layout.enable("DUMMY1", 1920, 0, 1280, 720);
    layout.setEdid("DUMMY1", virtual_display_tag::vendor, virtual_display_tag::leftModel);
    // 3200 is 1920 + 1280, so the three displays touch without overlapping. The later move of
    // DUMMY0 to 5120, which is 3200 + 1920, puts it just past the right end of DUMMY2.
    layout.enable("DUMMY2", 3200, 0, 1920, 1080);
    layout.setEdid("DUMMY2", virtual_display_tag::vendor, virtual_display_tag::rightModel);
    EXPECT_EQ(seen(directory.onlineDisplays()), (std::vector<Seen>{
                                                    {"DUMMY0", {0, 0, 1920, 1080}, 0, 0, true},
                                                    {"DUMMY1", {1920, 0, 1280, 720}, 0x5156, 1, false},
                                                    {"DUMMY2", {3200, 0, 1920, 1080}, 0x5156, 2, false},
                                                }));

    // The helper shifts the main display right when it adds a left display; the same
    // directory sees that at once.
    layout.enable("DUMMY0", 5120, 0, 1920, 1080);
    EXPECT_EQ(directory.mainDisplay()->bounds, (Rect{5120, 0, 1920, 1080}));

    // The output itself outlives disable(), which only takes its CRTC away. The empty lookup
    // afterwards shows that display() answers for displays in use, not for every output the server
    // knows.
    const std::uint32_t right = layout.outputId("DUMMY2");
    ASSERT_TRUE(directory.display(right));
    layout.disable("DUMMY2");
    EXPECT_FALSE(directory.display(right));
    EXPECT_EQ(directory.onlineDisplays().size(), 2u);
}

TEST_F(RandrDisplayDirectoryTest, MonitorsWithoutAnOutputAreDisplaysTaggedByTheirName)
{
    // There is no output to carry an EDID here, so the vendor and model expected below can come
    // only from the monitor's name.
    layout.addMonitor(std::string(virtual_display_tag::rightMonitorName), 1920, 0, 1920, 1080);
    layout.addMonitor("SOMEONE-ELSE", 3840, 0, 800, 600);
    // With the main output primary-less, an untagged output-less monitor listed later must not win.
    layout.clearPrimary();
    EXPECT_EQ(seen(directory.onlineDisplays()), (std::vector<Seen>{
                                                    {"DUMMY0", {0, 0, 1920, 1080}, 0, 0, true},
                                                    {"QUORVEL-RIGHT", {1920, 0, 1920, 1080}, 0x5156, 2, false},
                                                    {"SOMEONE-ELSE", {3840, 0, 800, 600}, 0, 0, false},
                                                }));

    // Index 1 relies on the order just asserted. The two checks below keep this identifier apart
    // from an output's and from that of another monitor without an output.
    const auto right = directory.onlineDisplays()[1];
    EXPECT_NE(right.id, layout.outputId("DUMMY0"));
    EXPECT_NE(right.id, directory.onlineDisplays()[2].id);

    // The identifier holds while the monitor exists, however the layout changes around it.
    layout.addMonitor(std::string(virtual_display_tag::leftMonitorName), 0, 0, 1920, 1080);
    // Makes room for the left monitor: left covers x 0 to 1920, DUMMY0 1920 to 3840 and the right
    // monitor 3840 to 5760.
    layout.enable("DUMMY0", 1920, 0, 1920, 1080);
    // The name is taken already, so addMonitor() deletes the monitor and sets it again. The
    // identifier read earlier has to survive that.
    layout.addMonitor(std::string(virtual_display_tag::rightMonitorName), 3840, 0, 1920, 1080);
    const auto moved = directory.display(right.id);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->bounds, (Rect{3840, 0, 1920, 1080}));
    // No output is primary and the left monitor now sits at the origin, yet its tag keeps it from
    // becoming main.
    EXPECT_EQ(directory.mainDisplay()->name, "DUMMY0");
    const auto all = directory.onlineDisplays();
    EXPECT_EQ(std::count_if(all.begin(), all.end(),
                            [](const DisplayInfo &d) { return d.model == virtual_display_tag::leftModel && d.vendor; }),
              1);

    layout.removeMonitor(std::string(virtual_display_tag::rightMonitorName));
    EXPECT_FALSE(directory.display(right.id));
}

TEST_F(RandrDisplayDirectoryTest, MainIsThePrimaryOutputElseTheFirstUntaggedOne)
{
    // A tagged display listed first must not pass for the main display.
    layout.setEdid("DUMMY0", virtual_display_tag::vendor, virtual_display_tag::leftModel);
    layout.enable("DUMMY1", 1920, 0, 1920, 1080);
    layout.clearPrimary();
    EXPECT_EQ(directory.mainDisplay()->name, "DUMMY1");

    // Being primary outweighs the tag: DUMMY0 still carries the EDID that ruled it out a moment
    // ago.
    layout.setPrimary("DUMMY0");
    EXPECT_EQ(directory.mainDisplay()->name, "DUMMY0");

    // A primary output that went offline no longer counts.
    layout.disable("DUMMY0");
    EXPECT_EQ(directory.mainDisplay()->name, "DUMMY1");

    // Each true flag adds one, so the sum fails both when no display is marked main and when two
    // are.
    int mains = 0;
    for (const auto &d : directory.onlineDisplays())
        mains += d.isMain;
    EXPECT_EQ(mains, 1);
}

TEST_F(RandrDisplayDirectoryTest, InstancesOnSeparateThreadsReadConcurrently)
{
    layout.enable("DUMMY1", 1920, 0, 1920, 1080);
    // Threads only count their mismatches, and the one expectation runs after the joins. A wrong
    // size adds 1, so 0 means that all 3 x 200 reads saw both displays.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            // Built inside the thread, so no instance is shared between threads; sharing one is
            // not what this test covers.
            RandrDisplayDirectory own(server.display());
            for (int i = 0; i < 200; ++i)
                wrong += own.onlineDisplays().size() != 2;
        });
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
}

TEST(RandrDisplayDirectory, AnUnreachableServerThrows)
{
    // The failure has to come from the constructor, before there is an object to ask for displays.
    EXPECT_THROW(RandrDisplayDirectory(":4095"), std::runtime_error);
}
