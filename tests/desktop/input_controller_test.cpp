/*
 * Checks how remote input events become moves, buttons, keys, scrolls and text, which a recording
 * sink logs as strings. The pointer rules are tested first on plain numbers; the fixture then
 * drives a controller over a fake list of displays, a virtual clock and a permission flag. A
 * gesture must be started before its deltas count, and deltas need rising sequence numbers. take()
 * returns the log and empties it, so tests call it after their setup to leave just the lines they
 * compare. What a delta returns, the target it crossed onto, is checked beside the log.
 */
#include "desktop/input_controller.h"
#include "desktop/remote_key_symbols.h"
#include "support/fake_display_directory.h"
#include "support/recording_input_sink.h"
#include "support/virtual_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace quorvel;
using desktop::MacInputController;
using platform::DisplayInfo;
using platform::Point;
using platform::Rect;
using transport::RemoteInputTarget;
using transport::RemoteKey;
using transport::RemoteModifier;
using transport::RemotePointerButton;
using transport::RemoteSystemKey;
using Log = std::vector<std::string>;
namespace event = transport::remote_input_event;
namespace rules = desktop::pointer_rules;

namespace quorvel::platform {
// It has to be in Point's own namespace, where GoogleTest finds it by argument-dependent lookup;
// otherwise a failure would show the raw bytes of the point.
void PrintTo(const Point &p, std::ostream *out)
{
    *out << "(" << p.x << ", " << p.y << ")";
}
} // namespace quorvel::platform

namespace {

// [left][main][right] in one row, as the helper lays them out.
const DisplayInfo mainDisplay{101, {1920, 0, 1920, 1080}, 0x1234, 7, true, "DUMMY0"};
// Covers x from 0 to 1919, so it touches the main display, which starts at 1920, without a gap.
const DisplayInfo leftDisplay{102, {0, 0, 1920, 1080}, 0x5156, 1, false, "DUMMY1"};
// Starts at 3840, where the main display ends, and is smaller: its last column is 5119 and its
// last row 719.
const DisplayInfo rightDisplay{103, {3840, 0, 1280, 720}, 0x5156, 2, false, "DUMMY2"};

// The controller takes the sink, displays and clock and calls a lambda that reads the permission
// flag, so all four are declared before it. Members are built in this order and destroyed in
// reverse; moving the controller up would let it refer to members not yet built.
class MacInputControllerTest : public ::testing::Test {
protected:
    // With the main display alone, the desktop runs from x = 1920 to 3839, not from 0.
    MacInputControllerTest() { displays.displays = {mainDisplay}; }

    void startGesture(std::uint64_t id = 1, Point at = {2000, 500})
    {
        // The position must be set before the gesture begins, because the gesture's moves are
        // counted from there.
        sink.location = at;
        controller.apply(event::PointerGesture{id, true});
        // Sequences start afresh with each gesture, so the counter goes back as well.
        sequence = 0;
    }
    std::optional<RemoteInputTarget> move(double dx, double dy, std::uint64_t gesture = 1)
    {
        // The counter rises before use, so the first delta carries 1; a sequence of 0 would be
        // dropped. The result is the target the pointer crossed onto, or nothing if it stayed.
        return controller.apply(event::PointerDelta{gesture, dx, dy, ++sequence});
    }
    // Needs a sink with a known position; a test that resets the location can't call it.
    Point cursor() const { return *sink.location; }

    quorvel::testing::RecordingInputSink sink;
    quorvel::testing::FakeDisplayDirectory displays;
    runtime::VirtualClock clock;
    bool allowed = true;
    MacInputController controller{sink, displays, clock, [this] { return allowed; }};
    std::uint64_t sequence = 0;
};

} // namespace

TEST(PointerRules, GainGrowsWithSpeedBetweenItsBounds)
{
    // Speed is the length of the delta, so (3, 4) counts as 5. Below 2 the gain is 0.85; from 2 it
    // is 0.9 + speed / 32, which jumps to 0.9625 at 2 and reaches the upper bound 1.8 at 28.8.
    const struct {
        double dx, dy, gain;
    } cases[] = {{0, 0, 0.85}, {1, 0, 0.85}, {1.99, 0, 0.85}, {2, 0, 0.9625}, {0, -2, 0.9625},
                 {3, 4, 0.9 + 5.0 / 32}, {28.8, 0, 1.8}, {100, 100, 1.8}};
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(rules::gain(c.dx, c.dy), c.gain) << c.dx << "," << c.dy;
}

TEST(PointerRules, ScaledDeltasAreBoundedPerAxisAndDefinedForAnyDouble)
{
    // The gain comes from both axes, then each axis is cut to 120: (-200, 10) has gain 1.8 and
    // gives -360, cut to -120, and 18. A NaN axis counts as 0 and leaves the other one working, so
    // (nan, 5) has speed 5. Infinity ends at the bound.
    const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double dx, dy;
        Point expected;
    } cases[] = {
        {200, 0, {120, 0}},  {-200, 10, {-120, 18}}, {1, 1, {0.85, 0.85}}, {inf, -inf, {120, -120}},
        {nan, 5, {0, 5 * (0.9 + 5.0 / 32)}}, {nan, nan, {0, 0}}, {1e308, 1e308, {120, 120}},
    };
    for (const auto &c : cases) {
        const Point got = rules::scaledDelta(c.dx, c.dy);
        EXPECT_NEAR(got.x, c.expected.x, 1e-9) << c.dx << "," << c.dy;
        EXPECT_NEAR(got.y, c.expected.y, 1e-9) << c.dx << "," << c.dy;
    }
}

TEST(PointerRules, PointsOffTheDesktopGoToTheNearestDisplayTheFirstOnATie)
{
    // Two displays with a 100-pixel gap, the second lower.
    const std::vector<Rect> rects{{0, 0, 1000, 800}, {1100, 200, 1000, 800}};
    const struct {
        Point p, expected;
    } cases[] = {
        {{500, 400}, {500, 400}},     // inside: unchanged
        {{1000, 400}, {999, 400}},    // on a right edge, in the gap's first column: nearer to the first
        {{1040, 400}, {999, 400}},    // in the gap, nearer the first
        {{1060, 400}, {1100, 400}},   // in the gap, nearer the second
        {{1050, 400}, {999, 400}},    // in the middle of the gap: the first wins the tie
        {{-50, -50}, {0, 0}},         // past the top-left corner
        {{5000, 5000}, {2099, 999}},  // far beyond the second: its last pixel, not its edge
        {{1050, 100}, {999, 100}},    // beside the first only
    };
    for (const auto &c : cases)
        EXPECT_EQ(rules::constrain(c.p, rects), c.expected) << c.p.x << "," << c.p.y;
    // Without displays there is nothing to hold the pointer to, so the point comes back unchanged.
    EXPECT_EQ(rules::constrain({-5, 1e9}, {}), (Point{-5, 1e9}));
}

TEST_F(MacInputControllerTest, OnlyRisingDeltasOfTheRunningGestureMove)
{
    const struct {
        const char *name;
        std::optional<std::uint64_t> gesture; // started before the delta
        std::uint64_t deltaGesture;
        std::uint64_t sequence;
        bool moves;
    } cases[] = {
        {"no gesture", std::nullopt, 1, 1, false},
        {"another gesture", 1, 2, 1, false},
        {"sequence zero", 1, 1, 0, false},
        {"first sequence", 1, 1, 1, true},
        {"largest sequence", 1, 1, std::numeric_limits<std::uint64_t>::max(), true},
    };
    for (const auto &c : cases) {
        // A new controller for each case keeps the gesture of one case from making the next one
        // move. The sink is shared, so its log is emptied before the delta is sent.
        MacInputController fresh(sink, displays, clock, [] { return true; });
        if (c.gesture) {
            sink.location = {2000, 500};
            fresh.apply(event::PointerGesture{*c.gesture, true});
        }
        sink.take();
        fresh.apply(event::PointerDelta{c.deltaGesture, 10, 0, c.sequence});
        EXPECT_EQ(!sink.log.empty(), c.moves) << c.name;
    }

    // Within a gesture: an equal or lower sequence is dropped, the end of another gesture too.
    startGesture(7);
    // One unit has gain 0.85. Sequence 5 moves to 2000.85; the second 5 and the 4 are dropped.
    // Ending gesture 8 doesn't stop gesture 7, so 6 moves to 2001.7. After 7 has ended, its next
    // delta does nothing although its number is higher.
    sink.take();
    controller.apply(event::PointerDelta{7, 1, 0, 5});
    controller.apply(event::PointerDelta{7, 1, 0, 5});
    controller.apply(event::PointerDelta{7, 1, 0, 4});
    controller.apply(event::PointerGesture{8, false});
    controller.apply(event::PointerDelta{7, 1, 0, 6});
    controller.apply(event::PointerGesture{7, false});
    controller.apply(event::PointerDelta{7, 1, 0, 7});
    EXPECT_EQ(sink.take(), (Log{"move 2000.85,500", "move 2001.7,500"}));
}

TEST_F(MacInputControllerTest, MovesAccumulateFromTheGestureStartAndStopAtTheDesktopEdge)
{
    startGesture(1, {3800, 500});
    move(200, 0); // at most 120 pixels: 3920, past the only display's right edge
    EXPECT_EQ(cursor(), (Point{3839, 500}));
    move(0, -1000);
    EXPECT_EQ(cursor(), (Point{3839, 380}));
    move(-10, 0);
    // The way back starts at once from 3839, the point where the pointer stopped. The 81 pixels
    // pushed past the edge are not saved up, or the pointer would seem stuck until they were
    // undone.
    EXPECT_DOUBLE_EQ(cursor().x, 3839 - 10 * (0.9 + 10.0 / 32));
}

TEST_F(MacInputControllerTest, CrossingOntoAnotherDisplayIsReportedOnce)
{
    displays.displays = {mainDisplay, leftDisplay, rightDisplay};
    // A delta of 20 has gain 0.9 + 20 / 32 = 1.525 and goes 30.5 pixels: from 1930 to 1899.5, left
    // of the border at 1920. The second one ends at 1869, still on the left display, so nothing is
    // reported.
    startGesture(1, {1930, 500});
    EXPECT_EQ(move(-20, 0), RemoteInputTarget::leftExtension);
    EXPECT_EQ(move(-20, 0), std::nullopt);
    EXPECT_EQ(controller.inputTarget(), RemoteInputTarget::leftExtension);
    EXPECT_EQ(move(100, 0), RemoteInputTarget::mainDisplay);

    // The target is the main display again at this point, so the crossing from 3830 to 3860.5 is a
    // change and is reported.
    startGesture(2, {3830, 500});
    EXPECT_EQ(move(20, 0, 2), RemoteInputTarget::rightExtension);
    // Pushed past the right display's outer edge, the pointer stays on it, and so does input.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(move(100, 0, 2), std::nullopt);
    // Twenty moves of 120 pixels would go far beyond the desktop; the pointer is held at the right
    // display's last column, 3840 + 1280 - 1.
    EXPECT_EQ(cursor(), (Point{5119, 500}));
    // Below the shorter right display lies no display: the pointer stops on its bottom row.
    EXPECT_EQ(move(0, 500, 2), std::nullopt);
    EXPECT_EQ(cursor(), (Point{5119, 620}));
}

TEST_F(MacInputControllerTest, DisplayBoundsAreReadForEveryEvent)
{
    startGesture(1, {3830, 500});
    move(20, 0);
    // The move would reach 3860.5, but with no display there it stops at the last column.
    EXPECT_EQ(cursor().x, 3839);
    displays.displays = {mainDisplay, rightDisplay}; // the helper adds a right display
    // The same controller now accepts 3869.5, because it reads the display list again for this
    // event. A list kept from the gesture's start would still hold the pointer at 3839.
    EXPECT_EQ(move(20, 0), RemoteInputTarget::rightExtension);
    // The main display keeps its id but moves to x = 0, so the pointer at about 3870 is suddenly
    // outside. The next delta, however small, brings it to the nearest pixel, 1919, and reports
    // the change of target.
    displays.displays = {{mainDisplay.id, {0, 0, 1920, 1080}, 0, 0, true, "DUMMY0"}}; // and takes it away again
    EXPECT_EQ(move(1, 0), RemoteInputTarget::mainDisplay);
    EXPECT_EQ(cursor(), (Point{1919, 500}));
}

TEST_F(MacInputControllerTest, SelectingATargetCentresThePointerOnItsDisplayOrTheMainOne)
{
    displays.displays = {mainDisplay, rightDisplay};
    controller.selectInputTarget(RemoteInputTarget::rightExtension);
    // The centre of the right display: 3840 + 1280 / 2 and 720 / 2.
    EXPECT_EQ(sink.take(), (Log{"move 4480,360"}));

    controller.selectInputTarget(RemoteInputTarget::leftExtension); // there is no left display
    // The pointer falls back to the main display's centre, 1920 + 960 and 540, while the chosen
    // target stays the left extension. Target and pointer may therefore disagree until a movement
    // settles it.
    EXPECT_EQ(sink.take(), (Log{"move 2880,540"}));
    EXPECT_EQ(controller.inputTarget(), RemoteInputTarget::leftExtension);
    // The old gesture no longer runs; a movement that lands on a display sets the target again.
    EXPECT_EQ(move(10, 0), std::nullopt);
    startGesture(5, {2880, 540});
    // The pointer doesn't leave the main display here. The move is still reported, because the
    // target was the left extension and the display under the pointer is compared with that.
    EXPECT_EQ(move(10, 0, 5), RemoteInputTarget::mainDisplay);

    displays.displays.clear();
    sink.take();
    controller.selectInputTarget(RemoteInputTarget::mainDisplay); // no display at all: nothing to centre on
    EXPECT_EQ(sink.take(), Log{});
}

// A click event asks for a count, but the desktop counts the pairs it receives. The controller
// therefore posts just those missing from the running series, at least one and with the request
// capped at 3: a triple after a single posts 3 - 1 = 2. A new series begins with another button,
// after more than 400 ms, or 6 pixels or more away, and then the full count is posted.
TEST_F(MacInputControllerTest, ClickRunsCountLikeTheDesktopAndPostThePairsThatMakeTheCount)
{
    using namespace std::chrono_literals;
    struct Click {
        RemotePointerButton button;
        std::int64_t requested;
        std::chrono::milliseconds after; // since the previous click
        Point at;
        // Down and up pairs that this one click must add, not the count the desktop ends up with.
        int pairs;
    };
    const auto left = RemotePointerButton::left, right = RemotePointerButton::right;
    const struct {
        const char *name;
        std::vector<Click> clicks;
    } runs[] = {
        {"three quick clicks in place count 1, 2, 2", {{left, 1, 0ms, {10, 10}, 1}, {left, 1, 100ms, {10, 10}, 1},
                                                        {left, 1, 100ms, {10, 10}, 1}}},
        {"a requested count is honoured", {{left, 3, 0ms, {10, 10}, 3}}},
        {"a double after a single adds one", {{left, 1, 0ms, {10, 10}, 1}, {left, 2, 100ms, {10, 10}, 1}}},
        {"a triple after a single adds two", {{left, 1, 0ms, {10, 10}, 1}, {left, 3, 100ms, {10, 10}, 2}}},
        {"at the interval the run goes on", {{left, 1, 0ms, {10, 10}, 1}, {left, 2, 400ms, {10, 10}, 1}}},
        {"after the interval a new run", {{left, 1, 0ms, {10, 10}, 1}, {left, 2, 401ms, {10, 10}, 2}}},
        {"just inside the radius", {{left, 1, 0ms, {10, 10}, 1}, {left, 2, 10ms, {15.9, 10}, 1}}},
        {"6 pixels away a new run", {{left, 1, 0ms, {10, 10}, 1}, {left, 2, 10ms, {16, 10}, 2}}},
        {"the other button a new run", {{left, 1, 0ms, {10, 10}, 1}, {right, 2, 10ms, {10, 10}, 2}}},
        {"zero and negative counts click once", {{left, 0, 0ms, {10, 10}, 1}, {right, -5, 1s, {10, 10}, 1},
                                                 {left, std::numeric_limits<std::int64_t>::min(), 1s, {10, 10}, 1}}},
        {"hostile counts are capped", {{left, std::numeric_limits<std::int64_t>::max(), 0ms, {10, 10}, 3},
                                       {left, std::numeric_limits<std::int64_t>::max(), 10ms, {10, 10}, 1},
                                       {right, 1'000'000, 1s, {10, 10}, 3}}},
    };
    for (const auto &run : runs) {
        // Starting with a new controller means no clicks of the previous run are counted. Sink and
        // clock are shared, so the clock keeps running on.
        MacInputController fresh(sink, displays, clock, [] { return true; });
        clock.advance(1h);
        for (const auto &click : run.clicks) {
            clock.advance(click.after);
            // The pointer is placed before the click, since the controller reads it to decide
            // whether the click belongs to the series. The log is emptied next to count this click
            // alone.
            sink.location = click.at;
            sink.take();
            fresh.apply(event::Click{click.button, click.requested});
            // The log is taken once and kept, because a second take() would return nothing.
            const auto log = sink.take();
            const std::string down = click.button == left ? "left down" : "right down";
            EXPECT_EQ(std::count(log.begin(), log.end(), down), click.pairs) << run.name;
            // The size also catches what the count of downs can't: a missing up, or a second move.
            EXPECT_EQ(log.size(), std::size_t(1 + 2 * click.pairs)) << run.name; // a move, then the pairs
        }
    }
}

TEST_F(MacInputControllerTest, ButtonsGoDownAndUpWhereTheControllerPutThePointer)
{
    startGesture(1, {2000, 500});
    move(10, 0);
    // The buttons must ignore this position. Each is preceded by a move to the controller's own
    // point, 2000 + 10 * 1.2125 = 2012.125, logged as 2012.12, so a press lands where the remote
    // user put the pointer.
    sink.location = {0, 0}; // the local mouse moved meanwhile
    sink.take();
    controller.apply(event::Button{RemotePointerButton::right, true});
    controller.apply(event::Button{RemotePointerButton::right, false});
    EXPECT_EQ(sink.take(), (Log{"move 2012.12,500", "right down", "move 2012.12,500", "right up"}));
}

TEST_F(MacInputControllerTest, KeysPressTheirModifiersInOrderAndReleaseThemInReverse)
{
    // The order is fixed and doesn't follow the event: command is listed first here, yet Shift
    // goes down before Super. Releasing in reverse keeps the modifiers around the key for its
    // whole stroke.
    controller.apply(event::Key{RemoteKey::a, {RemoteModifier::command, RemoteModifier::shift}});
    EXPECT_EQ(sink.take(), (Log{"+Shift_L", "+Super_L", "+a", "-a", "-Super_L", "-Shift_L"}));

    // All five modifiers, listed out of order, show the full sequence Control, Alt, Shift, Super.
    // The function modifier posts nothing.
    controller.apply(event::Key{RemoteKey::return_,
                                {RemoteModifier::function, RemoteModifier::command, RemoteModifier::shift,
                                 RemoteModifier::option, RemoteModifier::control}});
    EXPECT_EQ(sink.take(), (Log{"+Control_L", "+Alt_L", "+Shift_L", "+Super_L", "+Return", "-Return", "-Super_L",
                                "-Shift_L", "-Alt_L", "-Control_L"}));

    // fn has no key here: its stroke posts only the modifiers around it.
    controller.apply(event::Key{RemoteKey::fn, {RemoteModifier::option}});
    EXPECT_EQ(sink.take(), (Log{"+Alt_L", "-Alt_L"}));
}

TEST_F(MacInputControllerTest, HeldKeysAreReleasedWithTheModifiersTheyWerePressedWith)
{
    // The controller remembers which modifiers went down with the key. The key-up names option,
    // but control is released, because releasing what the event says would leave control stuck
    // down. The second key-down is ignored, so its shift is not pressed either.
    controller.apply(event::KeyDown{RemoteKey::delete_, {RemoteModifier::control}});
    controller.apply(event::KeyDown{RemoteKey::delete_, {RemoteModifier::shift}}); // already held: nothing
    controller.apply(event::KeyUp{RemoteKey::delete_, {RemoteModifier::option}});  // releases control
    EXPECT_EQ(sink.take(), (Log{"+Control_L", "+BackSpace", "-BackSpace", "-Control_L"}));

    // Not held: the key-up and the event's own modifier releases.
    controller.apply(event::KeyUp{RemoteKey::escape, {RemoteModifier::shift, RemoteModifier::control}});
    EXPECT_EQ(sink.take(), (Log{"-Escape", "-Shift_L", "-Control_L"}));

    // Held again after its release.
    controller.apply(event::KeyDown{RemoteKey::delete_, {}});
    // The earlier key-up removed the key from the held ones, so this press is not taken for a
    // repeat. It has no modifiers, and none of the earlier ones come back.
    EXPECT_EQ(sink.take(), (Log{"+BackSpace"}));
}

TEST_F(MacInputControllerTest, ReleaseAllLetsGoOfEverythingAndForgetsHeldKeys)
{
    controller.apply(event::KeyDown{RemoteKey::space, {RemoteModifier::shift}});
    controller.apply(event::Button{RemotePointerButton::left, true});
    sink.take();
    controller.releaseAll();
    // One call to the sink covers keys and buttons alike; the controller posts no single releases
    // for the shift, space and left button that are down.
    EXPECT_EQ(sink.take(), (Log{"releaseAll"}));
    controller.apply(event::KeyDown{RemoteKey::space, {}});
    // If space were still remembered as held, this press would be dropped as a repeat and the log
    // would be empty.
    EXPECT_EQ(sink.take(), (Log{"+space"}));
}

TEST_F(MacInputControllerTest, ScrollDistancesAreNegatedTruncatedAndBounded)
{
    // The log has the vertical distance first: dy = 10 becomes "-10,0" and dx = -3 becomes "0,3".
    // Fractions are cut towards zero, so 2.9 gives 2 and not 3. Values too large for 32 bits,
    // infinity included, stop at plus or minus the largest one, since converting them directly
    // would be undefined. NaN scrolls by 0.
    const double inf = std::numeric_limits<double>::infinity();
    constexpr std::int32_t most = std::numeric_limits<std::int32_t>::max();
    const struct {
        double dx, dy;
        std::string expected;
    } cases[] = {
        {0, 10, "scroll -10,0"},
        {-3, 0, "scroll 0,3"},
        {2.9, -2.9, "scroll 2,-2"},
        {1e300, -1e300, "scroll " + std::to_string(most) + "," + std::to_string(-most)},
        {-inf, inf, "scroll " + std::to_string(-most) + "," + std::to_string(most)},
        {std::nan(""), std::nan(""), "scroll 0,0"},
    };
    for (const auto &c : cases) {
        controller.apply(event::Scroll{c.dx, c.dy});
        EXPECT_EQ(sink.take(), Log{c.expected}) << c.dx << "," << c.dy;
    }
}

TEST_F(MacInputControllerTest, OneTextTypesAtMostItsLimitOfCharacters)
{
    // Builds the text by whole characters, so the count means characters even where each takes
    // several bytes.
    const auto repeat = [](const std::string &character, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += character;
        return text;
    };
    // The limit counts characters, not bytes: "中" has three bytes in UTF-8 and still counts as
    // one. The emoji case puts the last allowed character on a four-byte sequence, which must come
    // through whole. Cutting by bytes would type fewer characters or leave a broken one at the
    // end.
    constexpr auto limit = MacInputController::maximumTextCharacters;
    const struct {
        const char *name;
        std::string text;
        std::string typed;
    } cases[] = {
        {"exactly the limit", repeat("a", limit), repeat("a", limit)},
        {"one over", repeat("a", limit + 1), repeat("a", limit)},
        {"Chinese, three bytes each", repeat("中", 3 * limit), repeat("中", limit)},
        {"an emoji straddling the limit", repeat("a", limit - 1) + "😀😀", repeat("a", limit - 1) + "😀"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        controller.apply(event::Text{c.text});
        EXPECT_EQ(sink.take(), (Log{"text " + c.typed}));
    }
}

TEST_F(MacInputControllerTest, TextSystemKeysAndTheMissingPermission)
{
    // Empty text posts nothing, so the log holds a single entry for the two events.
    controller.apply(event::Text{""});
    controller.apply(event::Text{"héllo中"});
    EXPECT_EQ(sink.take(), (Log{"text héllo中"}));

    // These keys are tapped, going down and straight up, with no modifiers. All eight are listed
    // because a wrong name would press a different media key.
    const std::pair<RemoteSystemKey, std::string> systemKeys[] = {
        {RemoteSystemKey::brightnessDown, "XF86MonBrightnessDown"}, {RemoteSystemKey::brightnessUp, "XF86MonBrightnessUp"},
        {RemoteSystemKey::previousTrack, "XF86AudioPrev"},          {RemoteSystemKey::playPause, "XF86AudioPlay"},
        {RemoteSystemKey::nextTrack, "XF86AudioNext"},              {RemoteSystemKey::mute, "XF86AudioMute"},
        {RemoteSystemKey::volumeDown, "XF86AudioLowerVolume"},      {RemoteSystemKey::volumeUp, "XF86AudioRaiseVolume"},
    };
    for (const auto &[key, name] : systemKeys) {
        controller.apply(event::SystemKey{key});
        EXPECT_EQ(sink.take(), (Log{"+" + name, "-" + name}));
    }

    // The flag is asked again for each event, so the same controller stops at once. The delta of
    // -50 would go 90 pixels left, from 1930 to 1840 on the left display; without permission it
    // neither moves the pointer nor reports a target. The key is dropped as well.
    allowed = false;
    displays.displays = {mainDisplay, leftDisplay};
    startGesture(1, {1930, 500});
    EXPECT_EQ(move(-50, 0), std::nullopt);
    controller.apply(event::Key{RemoteKey::a, {}});
    EXPECT_EQ(sink.take(), Log{});
    controller.selectInputTarget(RemoteInputTarget::leftExtension); // needs no permission
    // The centre of the left display, 1920 / 2 and 1080 / 2.
    EXPECT_EQ(sink.take(), (Log{"move 960,540"}));
}

TEST(RemoteKeySymbols, FollowTheKeysOfAUsLayout)
{
    // Printable keys have the code of their unshifted character, so hyphen is '-' and q is a
    // lower-case letter. The others have X keysyms of 0xff00 and up. Left shift and right shift
    // stay apart, and fn has no symbol, which is why its stroke posts nothing for the key itself.
    const struct {
        RemoteKey key;
        std::optional<platform::KeySymbol> symbol;
    } cases[] = {
        {RemoteKey::escape, 0xff1b}, {RemoteKey::function1, 0xffbe}, {RemoteKey::function12, 0xffc9},
        {RemoteKey::grave, '`'},     {RemoteKey::zero, '0'},         {RemoteKey::hyphen, '-'},
        {RemoteKey::q, 'q'},         {RemoteKey::backslash, '\\'},   {RemoteKey::capsLock, 0xffe5},
        {RemoteKey::quote, '\''},    {RemoteKey::leftShift, 0xffe1}, {RemoteKey::rightShift, 0xffe2},
        {RemoteKey::slash, '/'},     {RemoteKey::fn, std::nullopt},  {RemoteKey::control, 0xffe3},
        {RemoteKey::option, 0xffe9}, {RemoteKey::command, 0xffeb},   {RemoteKey::space, ' '},
        {RemoteKey::leftArrow, 0xff51}, {RemoteKey::downArrow, 0xff54}, {RemoteKey::upArrow, 0xff52},
        {RemoteKey::rightArrow, 0xff53}, {RemoteKey::delete_, 0xff08}, {RemoteKey::return_, 0xff0d},
    };
    // The names are indexed by the enum's value, so a failure prints the key's name and not a
    // number.
    for (const auto &c : cases)
        EXPECT_EQ(desktop::keySymbol(c.key), c.symbol) << transport::EnumNames<RemoteKey>::names[std::size_t(c.key)];
}

// A sink that cannot read the pointer gets each delta as a step from where the pointer really
// is, never an absolute position from the controller's own account; that account still keeps
// the pointer on the displays and finds the display it crosses onto. A click leaves the pointer
// where it is.
TEST_F(MacInputControllerTest, ASinkThatCannotReadThePointerMovesItByStepsAndClicksWhereItIs)
{
    displays.displays = {mainDisplay, leftDisplay};
    sink.relative = true;
    // No position can be read from now on, so the controller has to rely on its own account.
    // Selecting the main display gives that account its start at the centre.
    sink.location.reset();
    controller.selectInputTarget(RemoteInputTarget::mainDisplay); // the centre: (2880, 540)
    sink.take();
    controller.apply(event::PointerGesture{1, true});
    EXPECT_EQ(move(10, 5), std::nullopt);
    EXPECT_EQ(move(-100, 0), std::nullopt);
    controller.apply(event::Click{RemotePointerButton::left, 1});
    // The delta (10, 5) has length 11.18 and gain about 1.249, giving 12.49 and 6.25; the second
    // is cut at 120. The click has no move before it, unlike with a sink that takes positions.
    EXPECT_EQ(sink.take(), (Log{"by 12.49,6.25", "by -120.00,0.00", "left down", "left up"}));
    // Eight steps of 120 from about 2772 cross onto the left display once.
    std::vector<std::optional<RemoteInputTarget>> crossings;
    // From 2772.49, seven steps of 120 reach 1932.49, still on the main display, and the eighth
    // reaches 1812.49. Counting the reports shows that the crossing is announced once.
    for (int i = 0; i < 8; ++i)
        crossings.push_back(move(-200, 0));
    EXPECT_EQ(std::count(crossings.begin(), crossings.end(), RemoteInputTarget::leftExtension), 1);
    EXPECT_EQ(controller.inputTarget(), RemoteInputTarget::leftExtension);
}

// Deltas count points: on a monitor whose layout counts physical pixels at scale 2, a delta goes
// twice as many of the layout's units, so that the pointer goes as far as at scale 1. The steps
// a relative sink gets stay in points, since its compositor scales them itself.
TEST_F(MacInputControllerTest, OnAScaledMonitorOfAPhysicalLayoutADeltaGoesAsFarInPoints)
{
    DisplayInfo scaled = mainDisplay;
    scaled.unitsPerPoint = 2;
    displays.displays = {scaled, leftDisplay};
    for (const bool relative : {false, true}) {
        sink.relative = relative;
        // Puts the controller's own account back at the centre for both kinds of sink. The
        // location set next is where a sink that can be read starts its gesture.
        controller.selectInputTarget(RemoteInputTarget::mainDisplay); // (2880, 540)
        sink.location = Point{2880, 540};
        // The two passes share one controller, so each uses its own gesture number and starts its
        // sequence again.
        controller.apply(event::PointerGesture{relative ? 3u : 2u, true});
        sink.take();
        sequence = 0;
        for (int i = 0; i < 10; ++i)
            controller.apply(event::PointerDelta{relative ? 3u : 2u, 10, 5, ++sequence});
        const Log log = sink.take();
        // One line per delta. The last one is a position in the absolute pass, 2880 + 10 * 12.494
        // * 2 = 3129.88, but a single step in the relative pass, where nothing is doubled.
        ASSERT_EQ(log.size(), 10u);
        EXPECT_EQ(log.back(), relative ? "by 12.49,6.25" : "move 3129.88,664.939")
            << relative; // ten steps of 12.494, 6.247 points
        // Back to the left edge of the scaled display: 1920 units are 960 points there.
        if (!relative) {
            // The pointer is about 1210 units from the left display. Twenty deltas cover that with
            // room to spare: even 120 units each would make 2400.
            sequence = 0;
            controller.apply(event::PointerGesture{4, true});
            for (int i = 0; i < 20; ++i)
                controller.apply(event::PointerDelta{4, -200, 0, ++sequence});
            EXPECT_EQ(controller.inputTarget(), RemoteInputTarget::leftExtension);
        }
    }
}
