#pragma once

#include "platform/linux/desktop_bundle.h"
#include "platform/linux/x11/ewmh_window_system.h"
#include "platform/linux/x11/randr_display_directory.h"
#include "platform/linux/x11/x11_desktop_capabilities.h"
#include "platform/linux/x11/x11_screen_capture.h"
#include "platform/linux/x11/xtest_input_sink.h"

#include <string>

namespace quorvel::platform {

// The X11 backends of one X display, each on a connection of its own. Throws when the display
// cannot be reached.
struct X11Desktop final : DesktopBundle {
    // An empty name means $DISPLAY.
    explicit X11Desktop(const std::string &displayName);

    DesktopBackends backends() override;

    X11DesktopCapabilities capabilities;
    RandrDisplayDirectory displays;
    X11ScreenCaptureSystem screenCapture;
    EwmhWindowSystem windows;
    XTestInputSink inputSink;
};

} // namespace quorvel::platform
