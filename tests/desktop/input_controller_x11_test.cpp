// The controller on a real X server: XTest posts, RandR lays out the displays, and a separate
// X client records what an application would receive.
#include "desktop/input_controller.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/linux/x11/xtest_input_sink.h"
#include "platform/randr_test_layout.h"
#include "platform/virtual_display_tag.h"
#include "platform/x_input_recorder.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quorvel;
using desktop::MacInputController;
using platform::Point;
using transport::RemoteInputTarget;
using transport::RemoteKey;
using transport::RemoteModifier;
using transport::RemotePointerButton;
using Kind = quorvel::testing::XInputRecorder::Event::Kind;
namespace event = transport::remote_input_event;

namespace {

// Members are built top to bottom and torn down in reverse, so the server outlives the clients of
// its display, and the controller goes before the sink and directory it was given. The constructor
// body runs after they all exist, so the outputs are placed once the directory and controller are
// already built.
class MacInputControllerX11Test : public ::testing::Test {
protected:
    MacInputControllerX11Test()
    {
        // [left][main] as the helper lays them out: the main display shifted right.
        layout.enable("DUMMY0", 1920, 0, 1920, 1080);
        layout.setPrimary("DUMMY0");
        // The tag goes on after the output is placed: placing it resets its EDID.
        layout.enable("DUMMY1", 0, 0, 1920, 1080);
        // Vendor and model mark DUMMY1 as the left extension, which the tests then select or cross
        // into.
        layout.setEdid("DUMMY1", virtual_display_tag::vendor, virtual_display_tag::leftModel);
    }

    Point pointer() { return *sink.pointerLocation(); }
    // The log of everything the controller sent so far, once it has all arrived: a motion posted
    // through the same sink comes after it.
    std::vector<quorvel::testing::XInputRecorder::Event> everythingSent()
    {
        // The marker leaves the pointer at (7, 9), so pointer() has to be read before this call.
        sink.movePointer({7, 9});
        return recorder.upToMarker(7, 9);
    }
    std::optional<RemoteInputTarget> move(double dx, double dy)
    {
        // Deltas are numbered upwards from 1. The result holds a target only when the move enters
        // another display.
        return controller.apply(event::PointerDelta{1, dx, dy, ++sequence});
    }

    quorvel::testing::XorgDummyServer server;
    quorvel::testing::RandrTestLayout layout{server.display()};
    quorvel::testing::XInputRecorder recorder{server.display()};
    platform::XTestInputSink sink{server.display()};
    platform::RandrDisplayDirectory displays{server.display()};
    MacInputController controller{sink, displays, runtime::Clock::system(), [] { return true; }};
    std::uint64_t sequence = 0;
};

} // namespace

TEST_F(MacInputControllerX11Test, ThePointerCrossesDisplaysAndStopsAtTheEdgeOfTheirUnion)
{
    // Selecting a target centres the pointer on it: 1920 + 1920 / 2 = 2880 and 1080 / 2 = 540.
    controller.selectInputTarget(RemoteInputTarget::mainDisplay);
    EXPECT_EQ(pointer(), (Point{2880, 540}));
    controller.apply(event::PointerGesture{1, true});

    for (int i = 0; i < 10; ++i)
        move(100, 0); // 120 pixels each, past the main display's right edge
    // Ten moves would reach 2880 + 1200 = 4080, but the last column of the union is 3839.
    EXPECT_EQ(pointer(), (Point{3839, 540}));
    for (int i = 0; i < 6; ++i)
        move(0, -100);
    EXPECT_EQ(pointer(), (Point{3839, 0}));

    // At 120 pixels a move, the sixteenth move from 3839 lands on 1919, inside the left display,
    // and gives the single crossing. The thirty-second reaches 0 and the last eight are held
    // there.
    std::vector<RemoteInputTarget> crossings;
    for (int i = 0; i < 40; ++i)
        if (const auto target = move(-100, 0))
            crossings.push_back(*target);
    EXPECT_EQ(crossings, std::vector<RemoteInputTarget>{RemoteInputTarget::leftExtension});
    EXPECT_EQ(pointer(), (Point{0, 0}));

    // Events reach the recorder some time after they are posted, so the log is complete only when
    // the final motion to (0, 0) is in it.
    const auto events = recorder.waitFor([](const auto &log) {
        return !log.empty() && log.back().kind == Kind::motion && log.back().x == 0 && log.back().y == 0;
    });
    ASSERT_FALSE(events.empty());
    // The extremes are taken over the whole log, so an overshoot along the way fails too, not just
    // a wrong end position.
    const auto [minX, maxX] = std::minmax_element(events.begin(), events.end(),
                                                  [](const auto &a, const auto &b) { return a.x < b.x; });
    EXPECT_EQ(minX->x, 0);
    EXPECT_EQ(maxX->x, 3839);
}

TEST_F(MacInputControllerX11Test, ClicksScrollKeysAndTextArriveAsAnApplicationSeesThem)
{
    controller.selectInputTarget(RemoteInputTarget::leftExtension);
    EXPECT_EQ(pointer(), (Point{960, 540}));
    controller.apply(event::Click{RemotePointerButton::left, 2});
    controller.apply(event::Click{RemotePointerButton::right, 1});
    controller.apply(event::Scroll{0, 80}); // two wheel clicks down
    controller.apply(event::Scroll{-40, 0}); // one to the left
    controller.apply(event::Key{RemoteKey::a, {RemoteModifier::command, RemoteModifier::shift}});
    controller.apply(event::Text{"héllo中"});

    const auto events = everythingSent();
    // X numbers the left button 1, the right 3, wheel down 5 and wheel left 6. The click count of
    // 2 gives two presses of 1.
    EXPECT_EQ(recorder.buttonPresses(), (std::vector<int>{1, 1, 3, 5, 5, 6}));
    const auto firstPress = std::find_if(events.begin(), events.end(), [](const auto &e) { return e.kind == Kind::buttonPress; });
    ASSERT_NE(firstPress, events.end());
    EXPECT_EQ(firstPress->x, 960);
    EXPECT_EQ(firstPress->y, 540);

    auto keys = recorder.keyLog();
    ASSERT_GE(keys.size(), 6u);
    // Only the first six entries belong to the shortcut, as the typed text adds more. Command
    // arrives as Super, and the modifiers come up in the reverse of the order they went down.
    EXPECT_EQ(std::vector<std::string>(keys.begin(), keys.begin() + 6),
              (std::vector<std::string>{"+Shift_L", "+Super_L", "+a", "-a", "-Super_L", "-Shift_L"}));
    const auto aPress = std::find_if(events.begin(), events.end(),
                                     [](const auto &e) { return e.kind == Kind::keyPress && e.keysym == 'a'; });
    ASSERT_NE(aPress, events.end());
    // The state of an X key event holds the modifiers from just before it, so both were down
    // before the a was pressed.
    EXPECT_EQ(aPress->state & (XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4), XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4);
    EXPECT_EQ(recorder.typedText(), "Ahéllo中"); // the shifted a, then the text
}

TEST_F(MacInputControllerX11Test, ReleaseAllLetsGoOfWhatThePeerLeftHeld)
{
    controller.apply(event::KeyDown{RemoteKey::b, {RemoteModifier::control}});
    controller.apply(event::Button{RemotePointerButton::left, true});
    controller.releaseAll();
    ASSERT_FALSE(everythingSent().empty());
    // The key is released before its modifier, so Control still covers the b until it is up.
    EXPECT_EQ(recorder.keyLog(), (std::vector<std::string>{"+Control_L", "+b", "-b", "-Control_L"}));
}
