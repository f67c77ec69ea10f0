#pragma once

#include "platform/desktop_sharing.h"
#include "platform/display_directory.h"
#include "platform/input_sink.h"
#include "platform/linux/consent_permission_probe.h"
#include "platform/screen_capture_stream.h"
#include "platform/window_system.h"

namespace quorvel::platform {

// What the app takes from the desktop session it runs in. Each session kind has a bundle that
// gives these (X11Desktop, gnome::GnomeDesktop); a third desktop would add one more.
struct DesktopBackends {
    DesktopCapabilities &capabilities;
    DisplayDirectory &displays;
    ScreenCaptureSystem &screenCapture;
    WindowSystem &windows;
    InputSink &inputSink;
    // The desktop's own way of stopping the sharing (GNOME's top bar); absent where it has none.
    DesktopSharing *sharing = nullptr;
};

// One desktop's backends, made together and living as long as the bundle.
class DesktopBundle {
public:
    virtual ~DesktopBundle() = default;
    virtual DesktopBackends backends() = 0;
};

} // namespace quorvel::platform
