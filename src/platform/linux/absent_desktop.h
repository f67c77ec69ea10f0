#pragma once

#include "platform/display_directory.h"
#include "platform/input_sink.h"
#include "platform/window_system.h"

namespace quorvel::platform {

// A window system that shows no windows: mutter tells no client about another client's
// windows, and a Wayland session without XWayland has no X windows to place.
class NoWindowSystem final : public WindowSystem {
public:
    std::vector<WindowId> windows() override { return {}; }
    std::vector<WindowIdentity> identities() override { return {}; }
    std::optional<WindowId> activeWindow() override { return std::nullopt; }
    std::optional<Rect> frame(WindowId) override { return std::nullopt; }
    bool setPosition(WindowId, Point) override { return false; }
    bool setSize(WindowId, Size) override { return false; }
    void activate(WindowId) override {}
    bool isMinimized(WindowId) override { return false; }
    void unminimize(WindowId) override {}
};

// No display and no input, for a session whose compositor offers neither to this app.
class NoDisplays final : public DisplayDirectory {
public:
    std::vector<DisplayInfo> onlineDisplays() override { return {}; }
    std::optional<DisplayInfo> mainDisplay() override { return std::nullopt; }
    std::optional<DisplayInfo> display(std::uint32_t) override { return std::nullopt; }
};

class NoInput final : public InputSink {
public:
    std::optional<Point> pointerLocation() override { return std::nullopt; }
    void movePointer(Point) override {}
    void button(MouseButton, bool) override {}
    void scroll(std::int32_t, std::int32_t) override {}
    void key(KeySymbol, bool) override {}
    void typeText(std::string_view) override {}
    void releaseAll() override {}
};

} // namespace quorvel::platform
