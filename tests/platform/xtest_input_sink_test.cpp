#include "platform/linux/x11/xtest_input_sink.h"
#include "platform/x_input_recorder.h"
#include "support/wait.h"
#include "support/x_server.h"

#include <xcb/xcb.h>

#include <QString>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

using namespace quorvel::platform;
using quorvel::testing::eventually;
using quorvel::testing::XInputRecorder;
using quorvel::testing::XorgDummyServer;
using Kind = XInputRecorder::Event::Kind;

namespace {

constexpr KeySymbol shiftL = 0xffe1;

class XTestInputSinkTest : public ::testing::Test {
protected:
    XorgDummyServer server;
    XInputRecorder recorder{server.display()};
    XTestInputSink sink{server.display()};

    // The log of everything the sink sent so far, once it has all arrived.
    std::vector<XInputRecorder::Event> everythingSent()
    {
        sink.movePointer({markerX, markerY});
        return recorder.upToMarker(markerX, markerY);
    }
    static constexpr int markerX = 7, markerY = 9; // where no test moves the pointer

    static auto count(Kind kind, std::size_t n)
    {
        return [=](const std::vector<XInputRecorder::Event> &events) {
            return std::size_t(
                       std::count_if(events.begin(), events.end(), [&](const auto &e) { return e.kind == kind; }))
                   >= n;
        };
    }
};

} // namespace

TEST_F(XTestInputSinkTest, MovesThePointerToAbsoluteRootCoordinates)
{
    const Point targets[] = {{100, 200}, {1919.9, 1079.2}, {0, 0}};
    for (const Point &target : targets) {
        sink.movePointer(target);
        EXPECT_EQ(sink.pointerLocation(), (Point{std::floor(target.x), std::floor(target.y)}));
    }
    // Coordinates beyond X's 16-bit range are clamped, and the server keeps the pointer on screen.
    sink.movePointer({1e12, -1e12});
    EXPECT_EQ(sink.pointerLocation(), (Point{1919, 0}));

    const auto &events = recorder.waitFor(count(Kind::motion, 2));
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].x, 100);
    EXPECT_EQ(events[0].y, 200);
    EXPECT_EQ(events[1].x, 1919);
}

TEST_F(XTestInputSinkTest, ButtonsAndWheelClicksArriveAsCoreButtons)
{
    sink.movePointer({50, 60});
    sink.button(MouseButton::left, true);
    sink.button(MouseButton::left, false);
    sink.button(MouseButton::right, true);
    sink.button(MouseButton::right, false);
    constexpr auto click = std::int32_t(WheelAccumulator::pixelsPerClick);
    sink.scroll(2 * click, 0);          // two up
    sink.scroll(-click - click / 2, 0); // one down, half a click left over
    sink.scroll(-click / 2, 0);         // completes a second down
    sink.scroll(0, click);              // left
    sink.scroll(0, -click);             // right
    recorder.waitFor(count(Kind::buttonPress, 8));
    EXPECT_EQ(recorder.buttonPresses(), (std::vector<int>{1, 3, 4, 4, 5, 5, 6, 7}));
    const auto events = everythingSent();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().x, 50);
}

TEST_F(XTestInputSinkTest, KeysGoThroughTheKeymapAndMissingSymbolsThroughSpareKeycodes)
{
    const KeySymbol play = 0x1008ff14, han = 0x1004e2d;
    sink.key(shiftL, true);
    sink.key('a', true);
    sink.key('a', false);
    sink.key(shiftL, false);
    sink.key(play, true);
    sink.key(play, false);
    sink.key(han, true); // not in any keymap: a spare keycode carries it
    sink.key(han, false);
    recorder.waitFor(count(Kind::keyRelease, 4));
    EXPECT_EQ(recorder.keyLog(), (std::vector<std::string>{"+Shift_L", "+a", "-a", "-Shift_L", "+XF86AudioPlay",
                                                           "-XF86AudioPlay", "+0x1004e2d", "-0x1004e2d"}));
    EXPECT_EQ(recorder.typedText(), "A中");
}

TEST_F(XTestInputSinkTest, TextOutsideTheKeymapIsTypedThroughSpareKeycodes)
{
    // Foreign characters, repeated, and more distinct ones than there are spare keycodes.
    std::string text = "Héllo, 中文 ñ€ß😀\tΩ→ 中文 done\n";
    for (char32_t c = U'一'; c < U'一' + XTestInputSink::spareKeycodeLimit; ++c)
        text += QString::fromUcs4(&c, 1).toStdString();
    sink.typeText(text);
    // Each spare keycode is a keymap change the recorder must see first: slow on a loaded machine.
    ASSERT_FALSE(everythingSent().empty());
    std::string expected = text;
    expected.erase(std::remove(expected.begin(), expected.end(), '\t'), expected.end());
    expected.erase(std::remove(expected.begin(), expected.end(), '\n'), expected.end());
    EXPECT_EQ(recorder.typedText(), expected);
    const auto log = recorder.keyLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "+Return"), log.end());
}

TEST_F(XTestInputSinkTest, TypingThatMustWaitForSpareKeycodesDoesNotHoldTheCallerAndKeepsTheOrder)
{
    // More distinct foreign characters than spares: each past the first round of spares must
    // wait for a binding to age, which the sink's own thread does.
    constexpr std::size_t extra = 20;
    std::string text;
    for (char32_t c = U'一'; c < U'一' + XTestInputSink::spareKeycodeLimit + extra; ++c)
        text += QString::fromUcs4(&c, 1).toStdString();
    const auto started = std::chrono::steady_clock::now();
    sink.typeText(text);
    sink.key('z', true);
    sink.key('z', false);
    const auto held = std::chrono::steady_clock::now() - started;
    EXPECT_LT(held, extra * XTestInputSink::minimumBindingLifetime) << "the caller waited out the bindings";

    const auto presses = XTestInputSink::spareKeycodeLimit + extra + 1;
    recorder.waitFor(count(Kind::keyRelease, presses), std::chrono::seconds(60));
    const auto log = recorder.keyLog();
    ASSERT_EQ(log.size(), 2 * presses);
    EXPECT_EQ(log[log.size() - 2], "+z") << "what was sent after the text comes after it";
    EXPECT_EQ(log.back(), "-z");
}

// Input that comes while typing waits for a spare keycode queues up to a bound and past it is
// dropped; a release is never dropped, so no key or button stays held.
TEST_F(XTestInputSinkTest, PastTheQueueBoundInputIsDroppedButReleasesAreKept)
{
    std::string text; // its last character waits for a spare binding to age
    for (char32_t c = U'一'; c <= U'一' + XTestInputSink::spareKeycodeLimit; ++c)
        text += QString::fromUcs4(&c, 1).toStdString();
    sink.typeText(text);
    sink.key('z', true);
    sink.button(MouseButton::left, true);
    for (std::size_t i = 0; i < 2 * InputSink::maximumQueuedInput; ++i)
        sink.movePointer({100.0 + double(i % 400), 100});
    sink.key('z', false);
    sink.button(MouseButton::left, false);

    const auto events = recorder.waitFor(
        [](const std::vector<XInputRecorder::Event> &seen) {
            return std::any_of(seen.begin(), seen.end(), [](const auto &e) { return e.kind == Kind::buttonRelease; });
        },
        std::chrono::seconds(60));
    const auto log = recorder.keyLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "+z");
    EXPECT_EQ(log.back(), "-z") << "the key's release was dropped with the rest";
    const auto motions =
        std::count_if(events.begin(), events.end(), [](const auto &e) { return e.kind == Kind::motion; });
    EXPECT_LT(std::size_t(motions), 2 * InputSink::maximumQueuedInput);
}

TEST_F(XTestInputSinkTest, ReleaseAllLetsGoOfHeldKeysAndButtons)
{
    sink.key(shiftL, true);
    sink.key(0x1004e2d, true);
    sink.button(MouseButton::left, true);
    sink.releaseAll();
    const auto events = everythingSent();
    EXPECT_EQ(recorder.keyLog(), (std::vector<std::string>{"+Shift_L", "+0x1004e2d", "-0x1004e2d", "-Shift_L"}));
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().kind, Kind::buttonRelease);
    EXPECT_EQ(events.back().button, 1);
}

TEST(XTestInputSink, RestoresItsSpareKeycodesWhenDestroyed)
{
    XorgDummyServer server;
    xcb_connection_t *c = xcb_connect(server.display().c_str(), nullptr);
    const auto emptyKeycodes = [&] {
        const xcb_setup_t *setup = xcb_get_setup(c);
        auto *reply = xcb_get_keyboard_mapping_reply(
            c, xcb_get_keyboard_mapping(c, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1), nullptr);
        const Keymap keymap(setup->min_keycode, reply->keysyms_per_keycode,
                            {xcb_get_keyboard_mapping_keysyms(reply),
                             xcb_get_keyboard_mapping_keysyms(reply) + xcb_get_keyboard_mapping_keysyms_length(reply)});
        std::free(reply);
        return keymap.emptyKeycodes();
    };
    // The sink's requests reach the server on its own connection, so look until they have.
    const auto settlesAt = [&](auto expected) {
        eventually([&] { return emptyKeycodes() == expected; });
        return emptyKeycodes();
    };
    const auto before = emptyKeycodes();
    ASSERT_GE(before.size(), 2u);
    {
        XTestInputSink sink(server.display());
        sink.typeText("中文");
        const std::vector<Keycode> bound(before.begin() + 2, before.end());
        EXPECT_EQ(settlesAt(bound), bound);
    }
    EXPECT_EQ(settlesAt(before), before);
    xcb_disconnect(c);
}
