// What every InputSink does alike: run against XTest on an Xorg-dummy server and against
// mutter's remote desktop session in a headless GNOME session, each with an application that
// logs what it receives.
#include "input_contract.h"

#include "desktop/input_controller.h"
#include "runtime/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

using namespace quorvel::platform;

constexpr KeySymbol shiftSymbol = 0xffe1, controlSymbol = 0xffe3;

std::string joined(const std::vector<std::string> &log)
{
    std::string text;
    for (const auto &entry : log)
        text += entry + " ";
    return text;
}

// Names still held at the end of a log of "+name" and "-name", and releases of nothing held.
std::vector<std::string> unbalanced(const std::vector<std::string> &log)
{
    std::map<std::string, int> held;
    std::vector<std::string> wrong;
    for (const auto &entry : log) {
        const std::string name = entry.substr(1);
        if (entry[0] == '+')
            ++held[name];
        else if (held[name]-- <= 0)
            wrong.push_back("released while up: " + name);
    }
    for (const auto &[name, count] : held)
        if (count > 0)
            wrong.push_back("still down: " + name);
    return wrong;
}

class InputSinkContract : public ::testing::Test {
protected:
    std::unique_ptr<quorvel::testing::InputSubject> subject = quorvel::testing::makeInputSubject();
    InputSink &sink = subject->sink();

    // Puts the pointer there as the desktop's input controller would: by a step from where it
    // is for a sink that moves it relatively (from the top-left corner, where a step far up and
    // left takes it first), else straight.
    void pointTo(Point target)
    {
        if (!sink.movesPointerRelatively()) {
            sink.movePointer(target);
            return;
        }
        sink.movePointerBy({-100000, -100000});
        sink.movePointerBy(target);
    }
};

// Each binary names the suite after its backend, so that the test names differ.
using INPUT_CONTRACT = InputSinkContract;

// A peer that vanishes leaves nothing held: every key and button down, modifiers among them, is
// released once, and a second releaseAll() has nothing left to release.
TEST_F(INPUT_CONTRACT, ReleaseAllLetsGoOfEveryKeyAndButtonStillDownOnce)
{
    subject->openRecorder();
    pointTo({600, 400});
    sink.key(shiftSymbol, true);
    sink.key(controlSymbol, true);
    sink.key('a', true);
    sink.button(MouseButton::left, true);
    sink.button(MouseButton::right, true);
    sink.key(controlSymbol, false); // let go before: not released again
    sink.button(MouseButton::right, false);
    sink.releaseAll();
    const auto log = subject->received();
    EXPECT_TRUE(unbalanced(log).empty()) << joined(unbalanced(log)) << "in " << joined(log);
    for (const std::string name : {"Shift_L", "Control_L", "a", "left", "right"})
        EXPECT_EQ(std::count(log.begin(), log.end(), "-" + name), 1) << name << " in " << joined(log);

    sink.releaseAll();
    EXPECT_EQ(subject->received(), log) << "nothing was down";
}

// Buttons go down and up as sent, at the pointer, and a scroll goes the way it was sent: positive
// `up` up, positive `left` left.
TEST_F(INPUT_CONTRACT, ButtonsAndScrollsArriveAsSent)
{
    subject->openRecorder();
    pointTo({500, 400});
    sink.button(MouseButton::left, true);
    sink.button(MouseButton::left, false);
    sink.button(MouseButton::right, true);
    sink.button(MouseButton::right, false);
    constexpr std::int32_t click = 40; // a wheel's click in pixels
    const struct {
        std::int32_t up, left;
        const char *arrives;
    } scrolls[] = {
        {click, 0, "scroll up"}, {-click, 0, "scroll down"}, {0, click, "scroll left"}, {0, -click, "scroll right"}};
    std::vector<std::string> expected{"+left", "-left", "+right", "-right"};
    for (const auto &s : scrolls) {
        sink.scroll(s.up, s.left);
        expected.push_back(s.arrives);
    }
    EXPECT_EQ(subject->received(), expected);
}

// A modifier applies to the keys pressed while it is down, and to none after its release, also
// the release that releaseAll() makes.
TEST_F(INPUT_CONTRACT, ModifiersApplyWhileDownAndNotAfterTheirRelease)
{
    subject->openTextField();
    const auto tap = [&](KeySymbol symbol) {
        sink.key(symbol, true);
        sink.key(symbol, false);
    };
    sink.key(shiftSymbol, true);
    tap('a');
    sink.key(shiftSymbol, false);
    tap('b');
    sink.key(shiftSymbol, true);
    tap('c');
    sink.releaseAll();
    tap('d');
    EXPECT_EQ(subject->textShown("AbCd"), "AbCd");
}

// Each text arrives whole and in order, whatever its characters: keys the keyboard has, accented
// letters, Chinese and an emoji that it lacks.
TEST_F(INPUT_CONTRACT, TextsArriveWholeAndInOrder)
{
    subject->openTextField();
    const std::string texts[] = {"Hello, world! 42", " héllo wörld", " 中文😀 mixed", " ~`|{}\\\"'"};
    std::string whole;
    for (const auto &text : texts) {
        sink.typeText(text);
        whole += text;
    }
    EXPECT_EQ(subject->textShown(whole), whole);
}

// The input controller cuts one text at its bound; what it hands on, the longest text there is,
// still arrives whole through the sink, typed or pasted.
TEST_F(INPUT_CONTRACT, TheLongestTextTheControllerHandsOnArrivesWhole)
{
    subject->openTextField();
    quorvel::desktop::MacInputController controller(sink, subject->displays(), quorvel::runtime::Clock::system(),
                                                    [] { return true; });
    constexpr auto limit = quorvel::desktop::MacInputController::maximumTextCharacters;
    std::string keys;
    for (std::size_t i = 0; i < limit; ++i)
        keys += char('a' + i % 26);
    const struct {
        const char *name;
        std::string text;
        std::string arrives;
    } cases[] = {
        {"keys only, past the bound", keys + "OVER", keys},
        {"with a character no key types", keys.substr(0, limit - 1) + "中OVER", keys.substr(0, limit - 1) + "中"},
    };
    std::string whole;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        controller.apply(quorvel::transport::remote_input_event::Text{c.text});
        whole += c.arrives;
        const std::string shown = subject->textShown(whole);
        EXPECT_TRUE(shown == whole) << "shown " << shown.size() << " bytes of " << whole.size();
    }
}

// The pointer goes where it is put on the display, and never off it: past an edge it stays on
// the edge's last pixel.
TEST_F(INPUT_CONTRACT, ThePointerGoesWhereItIsPutAndStaysOnTheDisplay)
{
    subject->openRecorder();
    const struct {
        const char *name;
        Point target;
        Point seen;
    } cases[] = {
        {"inside", {300, 200}, {300, 200}},
        {"past the right and bottom edges", {1e5, 1e5}, {1919, 1079}},
        {"past the left and top edges", {-1e5, -1e5}, {0, 0}},
        {"past the right edge only", {1e5, 500}, {1919, 500}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        pointTo(c.target);
        EXPECT_TRUE(subject->pointerComesTo({c.seen.x, c.seen.y, 1, 1}));
    }
}

} // namespace
