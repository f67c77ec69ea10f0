#pragma once

#include "gantry/screen_layout.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::gantry {

// Moves the desktop's windows and the pointer along with a shift of the layout, so that nothing
// changes display when a display is added left of the others or the leftmost one goes.
class DesktopShifter {
public:
    using Point = std::pair<std::int32_t, std::int32_t>;

    DesktopShifter(xcb_connection_t *connection, xcb_window_t root);

    // Where the pointer is on the root window; none when the server does not say.
    std::optional<Point> pointer();

    // Moves every shown top-level window by `shift`, and the pointer from where it was before
    // the layout changed (the server moves a pointer that a change leaves off every CRTC).
    // Windows that a window manager manages are asked to move through it; the others are moved
    // directly. Waits a moment for the window manager to follow.
    void shift(Shift shift, std::optional<Point> pointerBefore);

private:
    using MoveAsked = std::pair<xcb_window_t, Point>;
    xcb_window_t topLevelAncestor(xcb_window_t window);
    void waitForWindows(const std::vector<MoveAsked> &asked);

    xcb_connection_t *connection_;
    xcb_window_t root_;
    xcb_atom_t clientListAtom_;
    xcb_atom_t moveResizeAtom_;
};

} // namespace quorvel::gantry
