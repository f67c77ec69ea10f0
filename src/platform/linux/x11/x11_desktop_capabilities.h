#pragma once

#include "platform/linux/consent_permission_probe.h"

#include <memory>
#include <string>

namespace quorvel::platform {

// The capabilities of one X display, checked on a connection of their own.
class X11DesktopCapabilities final : public DesktopCapabilities {
public:
    // An empty name means $DISPLAY. A display that cannot be reached has no capabilities.
    explicit X11DesktopCapabilities(const std::string &displayName = {});
    ~X11DesktopCapabilities() override;

    bool canCaptureScreen() override;
    bool canInjectInput() override;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};

} // namespace quorvel::platform
