#pragma once

#include "platform/geometry.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::platform {

// Keys are named by their key symbol: the X keysym numbers, which XKB (and so Wayland) share.
using KeySymbol = std::uint32_t;

enum class MouseButton { left, right };

// Posts input as if it came from the local mouse and keyboard. Coordinates are desktop
// coordinates. Every press is remembered until its release, so releaseAll() can let go of
// whatever a vanished peer left held.
class InputSink {
public:
    virtual ~InputSink() = default;

    // Where the pointer is now; absent when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;
    virtual void movePointer(Point to) = 0;
    // Whether pointer deltas go to movePointerBy() rather than movePointer(): for a sink that
    // cannot read the pointer's location, where a position remembered instead would be stale as
    // soon as anything else moved the pointer.
    virtual bool movesPointerRelatively() const { return false; }
    // Moves the pointer by `step` points from wherever it really is; the compositor keeps it on
    // its displays.
    virtual void movePointerBy(Point step) { (void)step; }
    // At the pointer's current location.
    virtual void button(MouseButton button, bool isDown) = 0;
    // Scroll-wheel pixels: positive `up` scrolls up, positive `left` scrolls left.
    virtual void scroll(std::int32_t up, std::int32_t left) = 0;
    virtual void key(KeySymbol symbol, bool isDown) = 0;
    // Types UTF-8 text as a whole, whatever the keyboard layout.
    virtual void typeText(std::string_view utf8) = 0;
    // Releases every key and button still down.
    virtual void releaseAll() = 0;

    // Input a sink holds back behind slow work, at most; more is dropped until it has caught up,
    // so that the lag behind the peer stays bounded.
    static constexpr std::size_t maximumQueuedInput = 256;
};

} // namespace quorvel::platform
