/*
 * Looks up and edits a local copy of a keyboard mapping, and turns text and scroll distances into
 * key symbols and wheel clicks. The mapping is one flat array with a row of perKeycode_ symbols
 * for each keycode, starting at first_, and 0 marks an empty place. Changing the copy sends
 * nothing to the server.
 */
#include "platform/linux/keymap.h"

#include <algorithm>

namespace quorvel::platform {

Keymap::Keymap(Keycode firstKeycode, int symbolsPerKeycode, std::vector<KeySymbol> symbols)
    : first_(firstKeycode), perKeycode_(symbolsPerKeycode), symbols_(std::move(symbols))
{
}

KeySymbol Keymap::symbol(Keycode keycode, int column) const
{
    if (perKeycode_ <= 0 || keycode < first_ || column >= perKeycode_)
        return 0;
    // With first_ 8 and 4 symbols per keycode, keycode 10 column 1 is at 2 * 4 + 1 = 9. Places
    // past the end read as empty.
    const std::size_t index = std::size_t(keycode - first_) * std::size_t(perKeycode_) + std::size_t(column);
    return index < symbols_.size() ? symbols_[index] : 0;
}

std::optional<Keycode> Keymap::findUnshifted(KeySymbol wanted) const
{
    // 0 would match empty places, so it is never searched for.
    if (wanted == 0 || perKeycode_ <= 0)
        return std::nullopt;
    const std::size_t keycodes = symbols_.size() / std::size_t(perKeycode_);
    for (std::size_t k = 0; k < keycodes; ++k)
        if (symbols_[k * std::size_t(perKeycode_)] == wanted)
            return Keycode(first_ + k);
    return std::nullopt;
}

std::optional<Keymap::Location> Keymap::find(KeySymbol wanted) const
{
    if (const auto keycode = findUnshifted(wanted))
        return Location{*keycode, false};
    // Column 1 exists only when rows have at least two symbols.
    if (wanted == 0 || perKeycode_ < 2)
        return std::nullopt;
    const std::size_t keycodes = symbols_.size() / std::size_t(perKeycode_);
    for (std::size_t k = 0; k < keycodes; ++k)
        if (symbols_[k * std::size_t(perKeycode_) + 1] == wanted)
            return Location{Keycode(first_ + k), true};
    return std::nullopt;
}

std::vector<Keycode> Keymap::emptyKeycodes() const
{
    std::vector<Keycode> empty;
    if (perKeycode_ <= 0)
        return empty;
    const std::size_t keycodes = symbols_.size() / std::size_t(perKeycode_);
    // Counts down on an unsigned index: the test comes before the decrement, so row 0 is visited
    // and the loop then ends.
    for (std::size_t k = keycodes; k-- > 0;) {
        const auto begin = symbols_.begin() + std::ptrdiff_t(k * std::size_t(perKeycode_));
        if (std::all_of(begin, begin + perKeycode_, [](KeySymbol s) { return s == 0; }))
            empty.push_back(Keycode(first_ + k));
    }
    return empty;
}

std::vector<KeySymbol> Keymap::bindingOf(KeySymbol bound) const
{
    // With 4 symbols per keycode the row is {bound, bound, 0, 0}; with one it is {bound}. Filling
    // both columns gives the same symbol whether or not Shift is held.
    std::vector<KeySymbol> binding(std::size_t(std::max(perKeycode_, 0)), 0);
    for (std::size_t column = 0; column < std::min<std::size_t>(2, binding.size()); ++column)
        binding[column] = bound;
    return binding;
}

void Keymap::set(Keycode keycode, KeySymbol bound)
{
    if (perKeycode_ <= 0 || keycode < first_)
        return;
    // The whole row is replaced, and a keycode without a full row is ignored. Binding 0 empties
    // the row, so emptyKeycodes lists it again.
    const std::size_t begin = std::size_t(keycode - first_) * std::size_t(perKeycode_);
    if (begin + std::size_t(perKeycode_) > symbols_.size())
        return;
    const auto binding = bindingOf(bound);
    std::copy(binding.begin(), binding.end(), symbols_.begin() + std::ptrdiff_t(begin));
}

KeySymbol unicodeKeySymbol(char32_t codePoint)
{
    return 0x01000000u | KeySymbol(codePoint);
}

std::optional<KeySymbol> keySymbolForCodePoint(char32_t codePoint)
{
    constexpr KeySymbol returnKey = 0xff0d, tabKey = 0xff09;
    if (codePoint == U'\n' || codePoint == U'\r')
        return returnKey;
    if (codePoint == U'\t')
        return tabKey;
    // Also refuses surrogates and values above U+10FFFF, which are not characters. Of the rest,
    // U+00E9 stays 0xe9 and U+20AC becomes 0x010020ac.
    if (codePoint < 0x20 || (codePoint >= 0x7f && codePoint < 0xa0) || codePoint > 0x10ffff
        || (codePoint >= 0xd800 && codePoint < 0xe000))
        return std::nullopt;
    if (codePoint < 0x100)
        return KeySymbol(codePoint);
    return unicodeKeySymbol(codePoint);
}

std::int64_t WheelAccumulator::add(std::int32_t pixels)
{
    remainder_ += pixels;
    const std::int64_t clicks = remainder_ / pixelsPerClick; // toward zero: the rest waits
    remainder_ -= clicks * pixelsPerClick;
    // Two scrolls of 30 pixels give 0 clicks, then 1 with 20 left over. The limit applies after
    // the remainder is taken, so clicks beyond it are dropped, not carried: 4000 pixels give 50
    // clicks and leave nothing.
    return std::clamp(clicks, -maximumClicksPerScroll, maximumClicksPerScroll);
}

} // namespace quorvel::platform
