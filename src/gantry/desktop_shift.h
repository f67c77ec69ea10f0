#pragma once

#include "gantry/screen_layout.h"

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace quorvel::gantry {

// Moves the desktop's windows and the pointer along with a change of the layout, so that nothing
// changes display when a display is added left of the others, displays give way to one, or
// such a display goes.
class DesktopShifter {
public:
    using Point = std::pair<std::int32_t, std::int32_t>;

    DesktopShifter(xcb_connection_t *connection, xcb_window_t root);

    // Where the pointer is on the root window; none when the server does not say.
    std::optional<Point> pointer();

    // Moves every shown top-level window as `change` moves the place of its centre, so that it
    // stays on its display. Windows that a window manager manages are asked to move their frame
    // through it; the others are moved directly. Waits a moment for the window manager to follow.
    void shiftWindows(const LayoutChange &change);
    // Puts the pointer at `before` moved as `change` moves that place. Call it once the layout
    // has changed: the server keeps the pointer on the CRTCs, and moves one that a change leaves
    // off them.
    void shiftPointer(const LayoutChange &change, std::optional<Point> before);

private:
    using MoveAsked = std::pair<xcb_window_t, Point>;
    xcb_window_t topLevelAncestor(xcb_window_t window);
    std::optional<Point> frameOffset(xcb_window_t window);
    void waitForWindowManager();
    void waitForWindows(const std::vector<MoveAsked> &asked);

    xcb_connection_t *connection_;
    xcb_window_t root_;
    xcb_atom_t clientListAtom_;
    xcb_atom_t moveResizeAtom_;
    xcb_atom_t frameExtentsAtom_;
    xcb_atom_t requestFrameExtentsAtom_;
    xcb_window_t probe_; // an unmapped window of ours, for waitForWindowManager
};

} // namespace quorvel::gantry
