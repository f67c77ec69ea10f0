/*
 * Checks how a keymap finds, binds and clears key symbols, how code points turn into key symbols,
 * and how scrolled pixels turn into wheel clicks. Most tests run a table of inputs and expected
 * results. The wheel table is ordered, since its steps share one accumulator and each depends on
 * the remainder left by those before it.
 */
#include "platform/linux/keymap.h"

#include <gtest/gtest.h>

using namespace quorvel::platform;

namespace {

// Keycodes 10..13 with two columns: a/A, 1/!, empty, Shift_L.
Keymap smallKeymap()
{
    return Keymap(10, 2, {'a', 'A', '1', '!', 0, 0, 0xffe1, 0});
}

} // namespace

TEST(Keymap, FindsUnshiftedBeforeShiftedAndKnowsItsEmptyKeycodes)
{
    const Keymap keymap = smallKeymap();
    struct Case {
        KeySymbol symbol;
        std::optional<Keymap::Location> expected;
    };
    const Case cases[] = {
        {'a', Keymap::Location{10, false}},
        {'A', Keymap::Location{10, true}},
        {'!', Keymap::Location{11, true}},
        {0xffe1, Keymap::Location{13, false}},
        {'z', std::nullopt},
        {0, std::nullopt}, // NoSymbol never matches an empty column
    };
    for (const auto &c : cases)
        EXPECT_EQ(keymap.find(c.symbol), c.expected) << std::hex << c.symbol;
    // Keycode 13 has an empty second column but is not listed: a keycode counts as empty only when
    // all its columns are.
    EXPECT_EQ(keymap.emptyKeycodes(), std::vector<Keycode>{12});
}

TEST(Keymap, ABoundKeycodeCarriesTheSymbolInBothShiftColumnsUntilCleared)
{
    // Eight zero symbols at four per keycode make two empty keycodes, 10 and 11, listed from the
    // highest down.
    Keymap keymap(10, 4, std::vector<KeySymbol>(8, 0));
    EXPECT_EQ(keymap.emptyKeycodes(), (std::vector<Keycode>{11, 10}));
    keymap.set(11, 0x1004e2d);
    EXPECT_EQ(keymap.bindingOf(0x1004e2d), (std::vector<KeySymbol>{0x1004e2d, 0x1004e2d, 0, 0}));
    // Both shift columns hold the symbol, and the unshifted one wins, so no Shift is needed to
    // type it.
    EXPECT_EQ(keymap.find(0x1004e2d), (Keymap::Location{11, false}));
    EXPECT_EQ(keymap.emptyKeycodes(), std::vector<Keycode>{10});
    keymap.set(11, 0);
    EXPECT_FALSE(keymap.find(0x1004e2d));
    keymap.set(200, 'x'); // outside the map: ignored
    EXPECT_EQ(keymap.emptyKeycodes().size(), 2u);
}

TEST(KeySymbolForCodePoint, MapsLineBreaksLatin1AndTheRestOfUnicode)
{
    struct Case {
        char32_t codePoint;
        std::optional<KeySymbol> expected;
    };
    // Printable Latin-1 maps to itself, and higher code points get 0x1000000 added: U+4E2D becomes
    // 0x1004e2d. Both line breaks share one symbol. Other control characters, surrogates and
    // values past U+10FFFF have none.
    const Case cases[] = {
        {U'a', 'a'},           {U' ', ' '},          {U'~', '~'},
        {U'é', 0xe9},          {U'\u00a0', 0xa0},    {U'中', 0x1004e2d},
        {U'€', 0x10020ac},     {U'😀', 0x101f600},   {U'\n', 0xff0d},
        {U'\r', 0xff0d},       {U'\t', 0xff09},      {U'\x01', std::nullopt},
        {U'\x7f', std::nullopt}, {U'\x85', std::nullopt}, {char32_t(0xd800), std::nullopt},
        {char32_t(0x110000), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(keySymbolForCodePoint(c.codePoint), c.expected) << std::hex << std::uint32_t(c.codePoint);
}

TEST(WheelAccumulator, CarriesTheRemainderAcrossScrollsInBothDirections)
{
    constexpr std::int32_t click = std::int32_t(WheelAccumulator::pixelsPerClick);
    WheelAccumulator wheel;
    struct Step {
        std::int32_t pixels;
        std::int64_t clicks;
    };
    // After the reversal the remainder is minus half a click: half a click forward less a whole
    // one back. The two extreme inputs check that the result is capped in each direction.
    const Step steps[] = {
        {click / 2, 0}, {click / 2, 1},                  // two halves make a click
        {click * 3 + 1, 3}, {click - 1, 1},              // the leftover pixel completes the next
        {-click / 2, 0}, {-click / 2, -1},               // the other way
        {click / 2, 0}, {-click, 0},                    // a reversal eats the remainder first
        {std::numeric_limits<std::int32_t>::max(), WheelAccumulator::maximumClicksPerScroll},
        {std::numeric_limits<std::int32_t>::min(), -WheelAccumulator::maximumClicksPerScroll},
    };
    int index = 0;
    for (const auto &step : steps)
        EXPECT_EQ(wheel.add(step.pixels), step.clicks) << "step " << index++;
}
