#pragma once

#include "platform/input_sink.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::platform {

using Keycode = std::uint8_t;

// A copy of the server's core keyboard mapping: for each keycode, its keysyms by column
// (column 0 unshifted, column 1 with Shift, in the first group).
class Keymap {
public:
    Keymap() = default;
    Keymap(Keycode firstKeycode, int symbolsPerKeycode, std::vector<KeySymbol> symbols);

    struct Location {
        Keycode keycode;
        bool shifted;
        bool operator==(const Location &) const = default;
    };
    // An unshifted match on any keycode wins over a shifted one; the lowest keycode wins a tie.
    std::optional<Location> find(KeySymbol symbol) const;
    std::optional<Keycode> findUnshifted(KeySymbol symbol) const;
    // Keycodes without any symbol, highest first.
    std::vector<Keycode> emptyKeycodes() const;
    // The symbols a keycode takes when bound to one symbol (both Shift columns), as the
    // server is told them.
    std::vector<KeySymbol> bindingOf(KeySymbol symbol) const;
    void set(Keycode keycode, KeySymbol symbol);
    KeySymbol symbol(Keycode keycode, int column) const;
    int symbolsPerKeycode() const { return perKeycode_; }

private:
    Keycode first_ = 0;
    int perKeycode_ = 0;
    std::vector<KeySymbol> symbols_;
};

// The key symbol that types a code point: Return and Tab for line breaks and tabs, the Latin-1
// symbols for Latin-1, the Unicode symbols (0x01000000 | code point) for the rest. Absent for
// control characters.
std::optional<KeySymbol> keySymbolForCodePoint(char32_t codePoint);
KeySymbol unicodeKeySymbol(char32_t codePoint);

// Turns scroll pixels into wheel clicks, carrying the remainder to the next scroll.
class WheelAccumulator {
public:
    // How far one wheel click scrolls, in pixels.
    static constexpr std::int64_t pixelsPerClick = 40;
    // A bound on the clicks of one scroll, so no single event can flood the server.
    static constexpr std::int64_t maximumClicksPerScroll = 50;

    // Clicks to post now: positive in the direction of positive pixels.
    std::int64_t add(std::int32_t pixels);

private:
    std::int64_t remainder_ = 0;
};

} // namespace quorvel::platform
