#pragma once

#include "platform/window_system.h"

#include <memory>
#include <string>

namespace quorvel::platform {

// WindowSystem on EWMH and ICCCM through XCB. One thread per instance.
class EwmhWindowSystem final : public WindowSystem {
public:
    // An empty name means $DISPLAY. Throws std::runtime_error when the server cannot be reached.
    explicit EwmhWindowSystem(const std::string &displayName = {});
    ~EwmhWindowSystem() override;

    std::vector<WindowId> windows() override;
    std::vector<WindowIdentity> identities() override;
    std::optional<WindowId> activeWindow() override;
    std::optional<Rect> frame(WindowId window) override;
    bool setPosition(WindowId window, Point topLeft) override;
    bool setSize(WindowId window, Size size) override;
    void activate(WindowId window) override;
    bool isMinimized(WindowId window) override;
    void unminimize(WindowId window) override;

private:
    struct Ewmh;
    struct Extents {
        double left = 0, right = 0, top = 0, bottom = 0;
        bool operator==(const Extents &) const = default;
    };
    bool exists(WindowId window);
    Extents frameExtents(WindowId window);
    void leaveMaximized(WindowId window);
    std::vector<std::uint32_t> states(WindowId window);

    std::unique_ptr<Ewmh> ewmh_;
};

} // namespace quorvel::platform
