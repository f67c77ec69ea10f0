#pragma once

#include "platform/linux/absent_desktop.h"
#include "platform/linux/consent_permission_probe.h"
#include "platform/linux/gnome/mutter_bus.h"
#include "platform/linux/gnome/mutter_display_directory.h"
#include "platform/linux/gnome/mutter_input_sink.h"
#include "platform/linux/gnome/mutter_remote_desktop.h"
#include "platform/linux/gnome/mutter_screen_capture.h"
#include "platform/linux/gnome/shell_window_system.h"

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
    // Probes (blocking, up to a few seconds) at most every half minute until a probe
    // succeeded; a success holds.
    bool canCaptureScreen() override;
    bool canInjectInput() override { return remoteDesktop_.ensureStarted(); }

private:
    MutterScreenCaptureSystem &capture_;
    MutterRemoteDesktop &remoteDesktop_;
    bool captureWorks_ = false;
    std::optional<std::chrono::steady_clock::time_point> lastFailedProbe_;
};

// The GNOME-on-Wayland backends of one desktop, on one bus connection.
struct GnomeDesktop {
    MutterBus bus;
    MutterDisplayDirectory displays{bus};
    MutterRemoteDesktop remoteDesktop{bus, displays};
    MutterScreenCaptureSystem screenCapture{bus, displays};
    MutterInputSink inputSink{remoteDesktop};
    MutterDesktopCapabilities capabilities{screenCapture, remoteDesktop};
    ShellWindowSystem windows{QUORVEL_SHELL_EXTENSION_UUID};
};

} // namespace quorvel::platform::gnome
