#pragma once

#include "platform/linux/consent_permission_probe.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_input_sink.h"
#include "platform/linux/gnome/mutter_remote_desktop.h"
#include "platform/linux/gnome/mutter_screen_capture.h"
#include "platform/window_system.h"

#include <chrono>
#include <optional>

namespace quorvel::platform::gnome {

// What mutter lets this app do: Screen Recording once a screen cast of the main monitor
// yielded a frame, Accessibility once a remote desktop session started.
class MutterDesktopCapabilities final : public DesktopCapabilities {
public:
    MutterDesktopCapabilities(MutterScreenCaptureSystem &capture, MutterRemoteDesktop &remoteDesktop)
        : capture_(capture), remoteDesktop_(remoteDesktop)
    {
    }
    // Probes at most every few seconds until a probe succeeded; a success holds.
    bool canCaptureScreen() override;
    bool canInjectInput() override { return remoteDesktop_.ensureStarted(); }

private:
    MutterScreenCaptureSystem &capture_;
    MutterRemoteDesktop &remoteDesktop_;
    bool captureWorks_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastFailedProbe_;
};

// Mutter shows no client another client's windows, so there are none to place.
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

// The GNOME-on-Wayland backends of one desktop, on one bus connection.
struct GnomeDesktop {
    MutterBus bus;
    MutterDisplayDirectory displays{bus};
    MutterRemoteDesktop remoteDesktop{bus, displays};
    MutterScreenCaptureSystem screenCapture{bus, displays};
    MutterInputSink inputSink{remoteDesktop};
    MutterDesktopCapabilities capabilities{screenCapture, remoteDesktop};
    NoWindowSystem windows;
};

} // namespace quorvel::platform::gnome
