#pragma once

#include "platform/geometry.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace quorvel::platform {

using WindowId = std::uint32_t;

// Other applications' top-level windows, as the window manager manages them. Frames are outer
// frames (decorations included) in desktop coordinates.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // Every managed window, in the window manager's list order.
    virtual std::vector<WindowId> windows() = 0;
    virtual std::vector<WindowId> windowsOfProcess(std::int64_t pid) = 0;
    // The focused window, when it belongs to the process.
    virtual std::optional<WindowId> focusedWindowOfProcess(std::int64_t pid) = 0;

    // Absent when the window is gone or has no area.
    virtual std::optional<Rect> frame(WindowId window) = 0;
    // Each leaves maximized state first, since window managers ignore moves of maximized
    // windows. False when the request could not be made (the window is gone).
    virtual bool setPosition(WindowId window, Point topLeft) = 0;
    virtual bool setSize(WindowId window, Size size) = 0;

    // Raises and focuses.
    virtual void activate(WindowId window) = 0;
    virtual bool isMinimized(WindowId window) = 0;
    virtual void unminimize(WindowId window) = 0;
};

} // namespace quorvel::platform
