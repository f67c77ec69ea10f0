#pragma once

#include "platform/window_system.h"

#include <cstdint>
#include <memory>

namespace quorvel::testing {

// A desktop whose window manager manages the test window client, and the window system over it,
// for the rules every WindowSystem keeps alike; each test binary makes its own backend's. Every
// window it opens has the class "quorvel-test-window".
class WindowSubject {
public:
    virtual ~WindowSubject() = default;

    virtual platform::WindowSystem &windows() = 0;

    enum class Shown { normal, maximized, minimized };
    // Opens a window of a process of its own, shown so (from the start where the window manager
    // takes that, else as soon as the window is listed); returns the process's id once the window
    // is up (the window system may list it a moment later).
    virtual std::int64_t openWindow(Shown shown = Shown::normal) = 0;
    // Ends that process, and with it its window.
    virtual void closeWindow(std::int64_t pid) = 0;
};

std::unique_ptr<WindowSubject> makeWindowSubject();

} // namespace quorvel::testing
